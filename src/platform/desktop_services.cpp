#include "platform/desktop_services.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

#include <QCoroSignal>

namespace veltrin {

namespace {
QCoro::Task<std::optional<QString>> runDialog(QFileDialog* dialog) {
    // The choice is taken as it is made: QCoro resumes from a queued call, when the dialog may be gone.
    std::optional<QString> chosen;
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [&chosen](const QStringList& files) {
        if (!files.isEmpty())
            chosen = files.first();
    });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
    co_return std::optional<QString>(chosen);
}
} // namespace

QCoro::Task<std::optional<QString>> QtFilePanels::openFile(QString title, QStringList filters) {
    auto* dialog = new QFileDialog(QApplication::activeWindow(), title, QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(filters);
    return runDialog(dialog);
}

QCoro::Task<std::optional<QString>> QtFilePanels::saveFile(QString title, QString suggestedName,
                                                           QStringList filters) {
    auto* dialog = new QFileDialog(QApplication::activeWindow(), title, QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(filters);
    dialog->selectFile(suggestedName);
    return runDialog(dialog);
}

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url) {
    co_return QDesktopServices::openUrl(url);
}

QCoro::Task<> ClipboardShareSheet::share(QString text) {
    QGuiApplication::clipboard()->setText(text);
    co_return;
}

} // namespace veltrin
