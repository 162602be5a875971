/*
 * Runs DesktopScreenGrabber against a portal object that the test process exports on the session
 * bus itself, and checks the outcome, the pictures and what becomes of the picture file. A test
 * fills the portal's steps, then calls grab(), whose waiting event loop serves both sides: the
 * grabber's call reaches Screenshot(), which records it and answers by the next step. Afterwards
 * the recorded calls and the files on disk are compared with a table row. The portal has to stay
 * alive until those calls are read, since it owns the request objects they point to.
 */
#include "platform/desktop_screen_grabber.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace veltrin;
using Outcome = ScreenCapture::Outcome;

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// A request object of the stand-in: only Close, which a client calls to withdraw its request.
class StandInRequest final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    // Read through Call::request once the grabber has answered, to tell whether the request was
    // withdrawn.
    bool closed = false;

public Q_SLOTS:
    // Exported by ExportAllSlots under its C++ name, so the capital letter is part of the D-Bus
    // interface.
    void Close() { closed = true; }
};

// A stand-in for xdg-desktop-portal's Screenshot interface (data/org.freedesktop.portal.Screenshot.xml and
// org.freedesktop.portal.Request.xml, 1.16) on a connection of its own to the session bus, under a bus
// name of its own: Screenshot(s parent_window, a{sv} options) -> o handle, the request's path being
// /org/freedesktop/portal/desktop/request/<caller's unique name without ':', '.' as '_'>/<handle_token>,
// where it then sends Response(u response, a{sv} results). Each call is answered by the next step.
class StandInPortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    // One scripted answer. Call n takes steps[n - 1]; a call beyond the script gets a default
    // Step, that is response 0 without a picture, sent before the reply.
    struct Step {
        // denied: the call fails as xdg-desktop-portal fails it for a caller it cannot identify.
        enum class When { beforeReply, afterReply, never, denied } when = When::beforeReply;
        // The rows below use 0 for a picture taken, 1 for a cancel and 2 for a decline.
        uint response = 0;
        // Left out of the results when empty, which is how an answer without a picture is
        // scripted.
        QString uri;
    };
    struct Call {
        QVariantMap options;
        QString handle;
        // Owned by the portal through its QObject parent, so it must not be read after the portal
        // is gone.
        StandInRequest* request;
    };

    // To be filled before the grabber calls, since each step is looked up when its call arrives.
    std::vector<Step> steps;
    std::vector<Call> calls;

    // Without screenshots, the service answers as a portal does whose desktop has no screenshot backend:
    // with an error.
    StandInPortal(const QString& name, bool screenshots)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {
        // The object is exported before the name is claimed, so a client that sees the name
        // already finds the object. Without the object the name still has an owner, but a call to
        // the path is answered with an error.
        if (screenshots)
            m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
        m_bus.registerService(name);
    }
    // One string serves as the connection's name within Qt and as the service name on the bus, so
    // this is also what the grabber has to be given.
    QString name() const { return m_bus.name(); }

    ~StandInPortal() override {
        const QString name = m_bus.name();
        m_bus.unregisterService(name);
        // Qt closes a named connection only when no QDBusConnection refers to it any more, so the
        // member lets go of it before the disconnect. The name was copied first because
        // m_bus.name() no longer gives it after this.
        m_bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }

public Q_SLOTS:
    // The last parameter is not part of the D-Bus signature: Qt fills it with the incoming
    // message, which tells the caller's name and allows an error as the reply.
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& options, const QDBusMessage& message) {
        QString caller = message.service();
        // A caller :1.42 becomes 1_42, so with the token abc its handle ends in /request/1_42/abc.
        caller.remove(0, 1).replace(u'.', u'_');
        const QString handle = kPath + QStringLiteral("/request/") + caller + u'/' +
                               options.value(QStringLiteral("handle_token")).toString();
        auto* request = new StandInRequest;
        request->setParent(this);
        // Exported before any answer goes out, so Close finds the object as soon as the caller
        // knows the handle.
        m_bus.registerObject(handle, request, QDBusConnection::ExportAllSlots);
        calls.push_back({options, handle, request});

        // This call is already in the list, so the first one sees a size of 1 and takes steps[0].
        const Step step = calls.size() <= steps.size() ? steps[calls.size() - 1] : Step{};
        if (step.when == Step::When::denied) {
            // Keeps Qt from sending the slot's return value as a second reply; the path returned
            // below goes nowhere.
            message.setDelayedReply(true);
            m_bus.send(message.createErrorReply(QDBusError::AccessDenied,
                                                QStringLiteral("Portal operation not allowed")));
            return {};
        }
        QDBusMessage response = QDBusMessage::createSignal(
            handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        QVariantMap results;
        if (!step.uri.isEmpty())
            results.insert(QStringLiteral("uri"), step.uri);
        // The order of the two arguments makes the signature ua{sv}, with the response code first.
        response << step.response << results;
        // A quick portal's answer overtakes its reply to the call.
        if (step.when == Step::When::beforeReply)
            m_bus.send(response);
        else if (step.when == Step::When::afterReply)
            QTimer::singleShot(50, this, [this, response] { m_bus.send(response); });
        // Qt replies when the slot returns, so a beforeReply response is already on its way by
        // now, while an afterReply one follows about 50 ms later. With never, the caller gets its
        // handle and then silence.
        return QDBusObjectPath(handle);
    }

private:
    QDBusConnection m_bus;
};

// The process id keeps test runs side by side apart, the counter the portals of one run: the first
// in process 4711 is org.veltrin.test.Portal4711_1.
QString uniqueName() {
    static int count = 0;
    return QStringLiteral("org.veltrin.test.Portal%1_%2")
        .arg(QCoreApplication::applicationPid())
        .arg(++count);
}

// A small picture with a pattern, so the one read back can be told from any other.
QImage pattern() {
    // The factors keep the colours within a byte: red ends at 39 * 6 = 234 and green at 29 * 8 =
    // 232, while blue alternates like a chessboard.
    QImage image(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 8, (x + y) % 2 ? 255 : 0));
    return image;
}

// The members are public because the table's functions reach them through a reference to this
// class, which protected access would not allow from a test body.
class DesktopScreenGrabberTest : public testing::Test {
public:
    QTemporaryDir dir;

    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
    }

    QString file(const QString& name) const { return dir.filePath(name); }
    QString uri(const QString& name) const { return QUrl::fromLocalFile(file(name)).toString(); }
    // A failed ASSERT leaves only this function, so the caller goes on and fails later for want of
    // the file.
    void writePicture(const QString& name) const { ASSERT_TRUE(pattern().save(file(name), "PNG")); }

    // What the grabber answered, or nothing when it still waits after 10 s (a request it never hears back
    // about waits for ever).
    static std::optional<ScreenCapture> grab(const QString& portal, int quietTimeoutMs = 5000) {
        // Shared with the coroutine, which may still hold it when the wait below has given up and
        // this function has returned.
        auto result = std::make_shared<std::optional<ScreenCapture>>();
        DesktopScreenGrabber grabber(portal, quietTimeoutMs);
        collect(grabber.grab(), result);
        // The portal lives on this same thread, so its slots and timers run only while this wait
        // turns the event loop.
        QTest::qWaitFor([&] { return result->has_value(); }, 10000);
        return *result;
    }

private:
    // Both parameters are taken by value, so they live in the coroutine's frame across the
    // suspension and not in the caller's.
    static QCoro::Task<> collect(QCoro::Task<ScreenCapture> grabbing,
                                 std::shared_ptr<std::optional<ScreenCapture>> into) {
        *into = co_await grabbing;
    }
};

using When = StandInPortal::Step::When;

TEST_F(DesktopScreenGrabberTest, AnswersOfThePortal) {
    // The length of interactive also fixes the number of requests: {false} allows the quiet one
    // only, {false, true} a quiet one followed by one with the dialog.
    const struct Row {
        const char* name;
        std::vector<StandInPortal::Step> steps;
        Outcome outcome;
        std::vector<bool> interactive; // of each call made
        bool picture;
        bool firstClosed;
    } rows[] = {
        {"taken, the answer before the reply",
         {{When::beforeReply, 0, "shot.png"}},
         Outcome::taken,
         {false},
         true,
         false},
        {"taken, the answer after the reply",
         {{When::afterReply, 0, "shot.png"}},
         Outcome::taken,
         {false},
         true,
         false},
        {"cancelled by the user: not asked again",
         {{When::beforeReply, 1, {}}},
         Outcome::cancelled,
         {false},
         false,
         false},
        {"declined quietly, then taken with the desktop's dialog",
         {{When::beforeReply, 2, {}}, {When::afterReply, 0, "shot.png"}},
         Outcome::taken,
         {false, true},
         true,
         false},
        {"declined, then cancelled in the dialog",
         {{When::beforeReply, 2, {}}, {When::afterReply, 1, {}}},
         Outcome::cancelled,
         {false, true},
         false,
         false},
        {"declined twice",
         {{When::beforeReply, 2, {}}, {When::beforeReply, 2, {}}},
         Outcome::refused,
         {false, true},
         false,
         false},
        {"no quiet answer in time: withdrawn, then asked with the dialog",
         {{When::never, 0, {}}, {When::afterReply, 0, "shot.png"}},
         Outcome::taken,
         {false, true},
         true,
         true},
        {"denied",
         {{When::denied, 0, {}}, {When::denied, 0, {}}},
         Outcome::refused,
         {false, true},
         false,
         false},
        {"taken, but no picture in the answer",
         {{When::beforeReply, 0, {}}},
         Outcome::unreadable,
         {false},
         false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written again for each row, because a row that takes the picture ends with the file
        // deleted.
        writePicture(QStringLiteral("shot.png"));
        StandInPortal portal(uniqueName(), true);
        for (StandInPortal::Step step : row.steps) {
            // The rows give a bare file name, as the temporary folder is known only at run time.
            // The loop works on a copy, so the row itself stays as written.
            if (!step.uri.isEmpty())
                step.uri = uri(step.uri);
            portal.steps.push_back(step);
        }
        // 300 ms leaves room for the 50 ms delay of afterReply, so only a step that never answers
        // should run into the limit.
        const std::optional<ScreenCapture> answered = grab(portal.name(), 300);
        ASSERT_TRUE(answered);
        const ScreenCapture& capture = *answered;
        EXPECT_EQ(capture.outcome, row.outcome);
        std::vector<bool> interactive;
        for (const StandInPortal::Call& call : portal.calls) {
            interactive.push_back(call.options.value(QStringLiteral("interactive")).toBool());
            EXPECT_EQ(call.options.value(QStringLiteral("modal")), QVariant(true));
        }
        EXPECT_EQ(interactive, row.interactive);
        // Has to stop the test on a mismatch, since pictures[0] is read next.
        ASSERT_EQ(capture.pictures.size(), row.picture ? 1 : 0);
        if (row.picture) {
            // Images of different formats compare unequal, so the one read from the PNG is brought
            // to the pattern's format first.
            EXPECT_EQ(capture.pictures[0].convertToFormat(QImage::Format_RGB32), pattern());
            // Made for this request, so gone once read.
            EXPECT_FALSE(QFile::exists(file(QStringLiteral("shot.png"))));
        }
        EXPECT_EQ(!portal.calls.empty() && portal.calls[0].request->closed, row.firstClosed);
    }
}

// The portal saves the screenshot where its desktop chooses (GNOME's in the user's Pictures folder); only
// the file made for the request is removed after reading, never one the answer merely points at.
TEST_F(DesktopScreenGrabberTest, OnlyTheFileMadeForTheRequestIsRemoved) {
    enum class Left { removed, kept };
    const struct Row {
        const char* name;
        // Called just before the request, so what it creates is new unless it sets the file's time
        // back itself.
        std::function<QString(DesktopScreenGrabberTest&)> make; // the answer's URI
        Outcome outcome;
        std::vector<std::pair<QString, Left>> files;
    } rows[] = {
        {"made for the request",
         [](DesktopScreenGrabberTest& t) {
             t.writePicture(QStringLiteral("Screenshot.png"));
             return t.uri(QStringLiteral("Screenshot.png"));
         },
         Outcome::taken,
         {{QStringLiteral("Screenshot.png"), Left::removed}}},
        {"there before the request",
         [](DesktopScreenGrabberTest& t) {
             t.writePicture(QStringLiteral("Holiday.png"));
             QFile old(t.file(QStringLiteral("Holiday.png")));
             // ReadWrite keeps the picture's content, which WriteOnly alone would truncate; the
             // file has to be open for its time to be set.
             EXPECT_TRUE(old.open(QIODevice::ReadWrite));
             // A whole hour back leaves no doubt about the order, however coarse the file system's
             // times are.
             EXPECT_TRUE(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                         QFileDevice::FileModificationTime));
             return t.uri(QStringLiteral("Holiday.png"));
         },
         Outcome::taken,
         {{QStringLiteral("Holiday.png"), Left::kept}}},
        {"a link to a new picture",
         [](DesktopScreenGrabberTest& t) {
             t.writePicture(QStringLiteral("target.png"));
             // The target is as new as a picture made for the request, so its age alone would not
             // spare it: both the link and its target have to stay.
             EXPECT_TRUE(
                 QFile::link(t.file(QStringLiteral("target.png")), t.file(QStringLiteral("link.png"))));
             return t.uri(QStringLiteral("link.png"));
         },
         Outcome::taken,
         {{QStringLiteral("target.png"), Left::kept}, {QStringLiteral("link.png"), Left::kept}}},
        {"made for the request, but no picture",
         [](DesktopScreenGrabberTest& t) {
             QFile text(t.file(QStringLiteral("shot.png")));
             EXPECT_TRUE(text.open(QIODevice::WriteOnly));
             // May sit in the file's buffer until text is destroyed on return, which is still
             // before the request goes out.
             text.write("not a picture");
             return t.uri(QStringLiteral("shot.png"));
         },
         Outcome::unreadable,
         {{QStringLiteral("shot.png"), Left::removed}}},
        {"a folder",
         [](DesktopScreenGrabberTest& t) {
             EXPECT_TRUE(QDir(t.dir.path()).mkdir(QStringLiteral("folder.png")));
             return t.uri(QStringLiteral("folder.png"));
         },
         Outcome::unreadable,
         {{QStringLiteral("folder.png"), Left::kept}}},
        {"gone",
         [](DesktopScreenGrabberTest& t) { return t.uri(QStringLiteral("gone.png")); },
         Outcome::unreadable,
         {}},
        {"not a local file",
         [](DesktopScreenGrabberTest&) { return QStringLiteral("https://example.com/a.png"); },
         Outcome::unreadable,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StandInPortal portal(uniqueName(), true);
        // The URI goes into the step as it comes, so a row can also name a missing file or a web
        // address.
        portal.steps.push_back({When::afterReply, 0, row.make(*this)});
        const std::optional<ScreenCapture> capture = grab(portal.name());
        ASSERT_TRUE(capture);
        EXPECT_EQ(capture->outcome, row.outcome);
        EXPECT_EQ(capture->pictures.size(), row.outcome == Outcome::taken ? 1 : 0);
        // exists() follows links and is false for one whose target is gone. Asking isSymLink() too
        // still counts link.png as kept in that case, so only target.png would be reported
        // missing.
        for (const auto& [name, left] : row.files)
            EXPECT_EQ(QFileInfo(file(name)).exists() || QFileInfo(file(name)).isSymLink(), left == Left::kept)
                << name.toStdString();
    }
}

// Without a portal that takes screenshots, only X11 can read the screens (these tests run offscreen).
TEST_F(DesktopScreenGrabberTest, NoPortalThatTakesScreenshots) {
    // Nobody owns this name. Should no answer come at all, value() throws and the test fails.
    EXPECT_EQ(grab(uniqueName()).value().outcome, Outcome::unavailable);
    // Here the name has an owner, but nothing is exported at the portal's path.
    StandInPortal settingsOnly(uniqueName(), false);
    EXPECT_EQ(grab(settingsOnly.name()).value().outcome, Outcome::unavailable);
}

} // namespace

#include "desktop_screen_grabber_test.moc"
