#include "platform/desktop_services.h"
#include "support/wait.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace veltrin;

namespace {
// The real panels are Qt's own file dialogs: these tests answer them as a person would and check that
// the waiting flow goes on with the answer, once, and that no panel is left behind.
QFileDialog* openPanel() {
    QFileDialog* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
            found = dialog;
    return found;
}

// As a person answers the panel: a path in its file-name field, then Return.
void typePathAndReturn(QFileDialog* panel, const QString& path) {
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setText(path);
    QTest::keyClick(field, Qt::Key_Return);
}

int panelsAlive() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int count = 0;
    for (QWidget* w : QApplication::allWidgets())
        count += qobject_cast<QFileDialog*>(w) != nullptr;
    return count;
}

struct PanelCase {
    const char* name;
    bool save;
    std::function<void(QFileDialog*, const QString& path)> answer;
    bool expectPath;
};
} // namespace

class QtFilePanelsTest : public testing::TestWithParam<PanelCase> {};

TEST_P(QtFilePanelsTest, TheAnswerReachesTheFlow) {
    const PanelCase& c = GetParam();
    QTemporaryDir dir;
    const QString path =
        dir.filePath(c.save ? QStringLiteral("new backup.veltrinauth") : QStringLiteral("code.png"));
    if (!c.save) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto window = std::make_unique<QWidget>();
    window->show();
    QApplication::setActiveWindow(window.get());

    QtFilePanels panels;
    auto task = c.save ? panels.saveFile(QStringLiteral("Save"), QStringLiteral("suggested.txt"), {})
                       : panels.openFile(QStringLiteral("Open"), {});
    QFileDialog* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    // Answered from the running event loop, as a person's key press or click is.
    QTimer::singleShot(0, panel, [&] {
        c.answer(panel, path);
        if (std::string(c.name) == "windowClosed")
            window.reset();
    });

    const std::optional<QString> chosen = test::wait(std::move(task));
    if (c.expectPath)
        EXPECT_EQ(chosen, std::optional<QString>(QDir::cleanPath(path)));
    else
        EXPECT_EQ(chosen, std::nullopt);
    EXPECT_EQ(panelsAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Panels, QtFilePanelsTest,
    testing::Values(PanelCase{"openChosen", false, typePathAndReturn, true},
                    PanelCase{"saveChosen", true, typePathAndReturn, true},
                    PanelCase{"openCancelled", false, [](QFileDialog* d, const QString&) { d->reject(); },
                              false},
                    PanelCase{"saveClosed", true, [](QFileDialog* d, const QString&) { d->close(); }, false},
                    PanelCase{"windowClosed", false, [](QFileDialog*, const QString&) {}, false}),
    [](const testing::TestParamInfo<PanelCase>& info) { return std::string(info.param.name); });
