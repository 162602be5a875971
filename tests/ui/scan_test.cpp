/*
 * Runs the scan page against a fake camera and checks its result, its texts and how often it
 * starts and stops the camera. open() registers a scanner factory, shows a window with a navigator
 * and pushes the page, keeping the push task. Tests then send camera reports, keys or application
 * state changes, and read the outcome from the task, the page and the shared counters. The factory
 * has to be registered before the page is made, and the window has to go before the services are
 * cleared.
 */
#include "support/fake_services.h"
#include "support/wait.h"
#include "ui/navigator.h"
#include "ui/scan.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace veltrin;

namespace {

const QString kNotSetup = QStringLiteral("That QR code isn't a two-factor setup code.");

// The scan page pushed on a navigator, with a fake camera that fails at start when asked to.
class ScanScreenTest : public testing::Test {
protected:
    std::unique_ptr<QWidget> window;
    Navigator* navigator = nullptr;
    // Turns null when the page is deleted, so a test can tell whether the page is still there.
    QPointer<ScanScreen> page;
    // Set by the factory in open(), which gives the scanner itself away. It turns null once the
    // scanner's owner has deleted it.
    QPointer<test::FakeScanner> scanner;
    // Shared with the fake so the counts can still be read after the scanner is gone. open()
    // doesn't reset them: they add up over several calls unless a test puts in a new object first.
    std::shared_ptr<test::FakeScanner::Counters> counters = std::make_shared<test::FakeScanner::Counters>();
    std::optional<QCoro::Task<QVariant>> pushed;
    int pops = 0;

    // May be called again within one test, which replaces the window and its contents. A failed
    // ASSERT in here only leaves open(), not the calling test.
    void open(std::optional<ScannerError> failure = {}) {
        Services::instance().clear();
        Services::instance().setScannerFactory([this, failure] {
            auto made = std::make_unique<test::FakeScanner>(counters, failure);
            scanner = made.get();
            return made;
        });
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        navigator = new Navigator(new QWidget, window.get());
        layout->addWidget(navigator);
        QObject::connect(navigator, &Navigator::popped, [this] { ++pops; });
        window->resize(400, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        page = new ScanScreen;
        pushed.emplace(navigator->push(page));
    }
    // The window goes first, so the widgets are destroyed while the services they were opened with
    // are still registered.
    void TearDown() override {
        window.reset();
        Services::instance().clear();
    }
    // Moves the task out, so call it at most once after each open(), and only when the page is
    // expected to close.
    QVariant result() { return test::wait(std::move(*pushed)); }
};

TEST_F(ScanScreenTest, ReportsAreReadInOrderUntilOneIsTaken) {
    const QString link = QStringLiteral("otpauth://totp/A?secret=JBSWY3DP");
    const QString transfer = QStringLiteral("otpauth-migration://offline?data=AA");
    struct Case {
        const char* name;
        // Each inner list goes out as one detected signal, so codes in the same list arrive
        // together and separate lists arrive one after the other.
        QList<QStringList> reports;
        QVariant result; // invalid: the page stays
        bool notice;
    };
    // The prefix is matched exactly: capitals or a leading space earn the notice although the rest
    // is a valid link. Empty reports and empty texts neither raise the notice nor clear it. In the
    // first row "hello" is passed over and the link behind it in the same report is still taken.
    const Case cases[] = {
        {"unsuitable then suitable", {{QStringLiteral("hello"), link}}, link, true},
        {"a code without text is skipped", {{QString(), transfer}}, transfer, false},
        {"two suitable: the first", {{transfer, link}}, transfer, false},
        {"capitals", {{QStringLiteral("OTPAUTH://totp/A?secret=JBSWY3DP")}}, {}, true},
        {"leading space", {{u' ' + link}}, {}, true},
        {"notice stays after an empty report", {{QStringLiteral("x")}, {}, {QString()}}, {}, true},
        {"reports after the first taken", {{link}, {transfer}, {QStringLiteral("x")}}, link, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        // Set back after open(), so that only pops caused by this row's reports are counted.
        pops = 0;
        // As the camera reports them; once the page has taken a code, the camera is off and reports
        // nothing more.
        for (const QStringList& report : c.reports)
            if (scanner)
                Q_EMIT scanner->detected(report);
        if (c.result.isValid()) {
            EXPECT_EQ(result(), c.result);
            EXPECT_EQ(pops, 1);
            // The counters run on through the whole table, so this also covers the pages that
            // stayed and were closed by the next open(). With one start per open(), the seventh
            // row needs at least 7 stops; extra stops do no harm.
            EXPECT_GE(counters->stops, counters->starts);
        } else {
            ASSERT_TRUE(page);
            EXPECT_EQ(navigator->top(), page);
            EXPECT_FALSE(page->done());
            EXPECT_EQ(page->message(), c.notice ? std::optional<QString>(kNotSetup) : std::nullopt);
        }
    }
}

TEST_F(ScanScreenTest, BackGivesNoResultAndReleasesTheCamera) {
    open();
    EXPECT_EQ(counters->starts, 1);
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_FALSE(result().isValid());
    // The camera has to stop as part of going back, before the scanner object is deleted.
    EXPECT_EQ(counters->stops, 1);
    QTest::qWait(0);
    // An object given to deleteLater() goes only when its DeferredDelete event is delivered, so
    // deliver those now, before checking the pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(scanner);
}

TEST_F(ScanScreenTest, CameraFollowsTheAppsState) {
    open();
    // The signal is sent by hand, so the test doesn't depend on the desktop really switching
    // applications. open() accounts for the first start; coming back makes the second.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(counters->stops, 1);
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(counters->starts, 2);
}

TEST_F(ScanScreenTest, CameraErrorsReplaceThePicture) {
    // A refusal has a text of its own that points to the Settings. The other kinds share one
    // sentence with the name of the error in brackets.
    const std::pair<ScannerError, QString> cases[] = {
        {ScannerError::permissionDenied,
         QStringLiteral(
             "Veltrin Auth isn't allowed to use the camera. Turn on camera access for Veltrin Auth in "
             "your device's Settings, or go back and use a picture or the setup key instead.")},
        {ScannerError::noCamera,
         QStringLiteral("The camera couldn't start (noCamera). Go back and use a picture "
                        "or the setup key instead.")},
        {ScannerError::genericError,
         QStringLiteral("The camera couldn't start (genericError). Go back and use a "
                        "picture or the setup key instead.")},
    };
    for (const auto& [kind, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        // New counters for each row, put in before open() because the factory hands them to the
        // scanner when it makes it.
        counters = std::make_shared<test::FakeScanner::Counters>();
        open(kind);
        EXPECT_EQ(page->errorText(), text);
        // Coming back to the app tries again, unless the camera was refused.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        EXPECT_EQ(counters->starts, kind == ScannerError::permissionDenied ? 1 : 2);
        // The fake fails on the second start too, so the same text has to be there after the
        // retry.
        EXPECT_EQ(page->errorText(), text);
    }
}

// Screen readers speak an alert as it comes into view (the widget's show, "showing" to AT-SPI): the
// error comes into view once, as it replaces the picture.
TEST_F(ScanScreenTest, TheCameraErrorIsAnnouncedOnce) {
    // Filters the events of the whole application, because the error widget doesn't exist yet when
    // the filter is installed. Hides are counted as well, so a widget that flickers is noticed.
    struct Counter final : QObject {
        int shows = 0, hides = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (watched->objectName() == QLatin1String("cameraError")) {
                shows += event->type() == QEvent::Show;
                hides += event->type() == QEvent::Hide;
            }
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    open(ScannerError::noCamera);
    // Leaves time for a late second show or a hide to arrive before the counts are read.
    QTest::qWait(50);
    qApp->removeEventFilter(&counter);
    EXPECT_FALSE(page->errorText().isEmpty());
    EXPECT_EQ(counter.shows, 1);
    EXPECT_EQ(counter.hides, 0);
}

TEST_F(ScanScreenTest, SeveralCamerasAreOfferedInTheTitleBar) {
    open(ScannerError::genericError);
    auto* picker = page->findChild<QComboBox*>(QStringLiteral("cameraPicker"));
    ASSERT_TRUE(picker);
    // The list is changed after the page is open, so the picker has to follow the scanner's
    // cameras as they come and go.
    scanner->setCameras({QStringLiteral("Front")});
    EXPECT_FALSE(picker->isVisible()) << "one camera, nothing to choose";

    scanner->setCameras({QStringLiteral("Front"), QStringLiteral("Desk")});
    ASSERT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Front"));
    // The first camera failed; picking the other starts it.
    EXPECT_EQ(counters->starts, 1);
    picker->setFocus();
    // Down moves the choice from Front to Desk. Listing the cameras caused no start, so the second
    // one comes from this choice alone.
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(scanner->camera(), QStringLiteral("Desk"));
    EXPECT_EQ(counters->starts, 2);
}

TEST_F(ScanScreenTest, ARefusedCameraOffersNoChoice) {
    open(ScannerError::permissionDenied);
    // The same two cameras bring up the picker after a generic error, but after a refusal it stays
    // hidden.
    scanner->setCameras({QStringLiteral("Front"), QStringLiteral("Desk")});
    EXPECT_FALSE(page->findChild<QComboBox*>(QStringLiteral("cameraPicker"))->isVisible());
}

TEST_F(ScanScreenTest, WithoutACameraServiceThePageSaysSo) {
    // open() can't be used here, since it registers a scanner factory and this test needs there to
    // be none.
    Services::instance().clear();
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    navigator = new Navigator(new QWidget, window.get());
    layout->addWidget(navigator);
    window->show();
    page = new ScanScreen;
    pushed.emplace(navigator->push(page));
    EXPECT_EQ(
        page->errorText(),
        QStringLiteral("The camera couldn't start (unsupported). Go back and use a picture or the setup key "
                       "instead."));
}

} // namespace
