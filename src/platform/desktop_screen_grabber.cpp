#include "platform/desktop_screen_grabber.h"

#include "core/async.h"
#include "core/file_io.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#ifdef VELTRIN_DESKTOP_PORTAL
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QRandomGenerator>
#include <QVariantMap>

#include <QCoroSignal>

#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <optional>
#include <utility>
#endif

namespace veltrin {

namespace {

using Outcome = ScreenCapture::Outcome;

// Where reading the screens directly works: X11 lets any client read them (Wayland lets none).
bool canGrabDirectly() {
    const QString platform = QGuiApplication::platformName();
    return platform == u"xcb" || platform == u"windows" || platform == u"cocoa";
}

ScreenCapture grabScreens() {
    ScreenCapture capture{Outcome::taken, {}};
    for (QScreen* screen : QGuiApplication::screens()) {
        const QImage picture = screen->grabWindow(0).toImage();
        if (!picture.isNull())
            capture.pictures << picture;
    }
    if (capture.pictures.isEmpty())
        capture.outcome = Outcome::unavailable;
    return capture;
}

#ifdef VELTRIN_DESKTOP_PORTAL
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kResponse = QStringLiteral("Response");
// A whole-screen PNG of an 8K display is some tens of megabytes.
constexpr qsizetype kMaxScreenshotBytes = 256 * 1024 * 1024;
// The portal may first have to be started by the bus.
constexpr int kCallTimeoutMs = 30000;

struct PortalAnswer {
    enum class Kind { taken, cancelled, refused, noPortal };
    Kind kind;
    QString uri;
};

// Receives the request's Response signal and keeps it: it may come before the call's own reply, so
// before anyone waits for it. Lives in the waiting coroutine's frame.
class RequestListener final : public QObject {
    Q_OBJECT
public:
    std::optional<std::pair<uint, QVariantMap>> response;

public Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results) {
        if (response)
            return;
        response.emplace(code, results);
        Q_EMIT done();
    }

Q_SIGNALS:
    void done();
};

// xdg-desktop-portal identifies each caller through /proc/<pid>/root and refuses every request of one whose
// /proc it cannot read, which is ours: the process keeps itself from being dumpable (host/start_up.cpp), so
// that other processes cannot read its memory. It is made dumpable from sending a screenshot request until
// the portal's reply, by which time the portal has identified it; the portal is started beforehand, so
// that this lasts a round trip, not a start-up.
class IdentifiableWhileAsking final {
public:
    IdentifiableWhileAsking() {
#ifdef __linux__
        m_wasHidden = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
        if (m_wasHidden)
            ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
#endif
    }
    ~IdentifiableWhileAsking() {
        end();
    }
    IdentifiableWhileAsking(const IdentifiableWhileAsking&) = delete;
    IdentifiableWhileAsking& operator=(const IdentifiableWhileAsking&) = delete;

    void end() {
#ifdef __linux__
        if (m_wasHidden)
            ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
        m_wasHidden = false;
    }

private:
    bool m_wasHidden = false;
};

bool listen(QDBusConnection& bus, const QString& portal, const QString& path, RequestListener* listener,
            bool on) {
    const char* slot = SLOT(onResponse(uint, QVariantMap));
    return on ? bus.connect(portal, path, kRequest, kResponse, listener, slot)
              : bus.disconnect(portal, path, kRequest, kResponse, listener, slot);
}

// One Screenshot request: the call, then the Response of the request object it names.
QCoro::Task<PortalAnswer> requestScreenshot(QDBusConnection bus, QString portal, bool interactive,
                                            int timeoutMs) {
    const QString token =
        QStringLiteral("veltrin_%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    // The request's path follows from our unique name and the token: ":1.42" asking with token t is
    // answered on .../request/1_42/t.
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(u'.', u'_');
    QString handle = kPortalPath + QStringLiteral("/request/") + sender + u'/' + token;

    RequestListener listener;
    // Listening before asking: a quick portal can answer before its reply to the call arrives here.
    listen(bus, portal, handle, &listener, true);
    // Started first (the bus starts a portal on its first call; any answer will do), so that the request
    // below is answered at once.
    QDBusPendingCallWatcher started(bus.asyncCall(
        QDBusMessage::createMethodCall(portal, kPortalPath, QStringLiteral("org.freedesktop.DBus.Peer"),
                                       QStringLiteral("Ping")),
        kCallTimeoutMs));
    auto running = qCoro(&started, &QDBusPendingCallWatcher::finished);
    co_await running;

    QDBusMessage call =
        QDBusMessage::createMethodCall(portal, kPortalPath, kScreenshot, QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), interactive},
                        {QStringLiteral("modal"), true}};
    IdentifiableWhileAsking identifiable;
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, kCallTimeoutMs));
    auto replied = qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_await replied;
    identifiable.end();
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        listen(bus, portal, handle, &listener, false);
        // A portal that will not serve us, or else none on the bus, one without the screenshot service, or
        // one that did not start.
        co_return PortalAnswer{reply.errorName() == u"org.freedesktop.DBus.Error.AccessDenied"
                                   ? PortalAnswer::Kind::refused
                                   : PortalAnswer::Kind::noPortal,
                               {}};
    }
    const QString named = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    if (!named.isEmpty() && named != handle) {
        // Portals older than the handle_token option choose the path themselves.
        listen(bus, portal, handle, &listener, false);
        handle = named;
        listen(bus, portal, handle, &listener, true);
    }

    if (!listener.response) {
        QTimer quiet;
        quiet.setSingleShot(true);
        QObject::connect(&quiet, &QTimer::timeout, &listener, &RequestListener::done);
        if (!interactive)
            quiet.start(timeoutMs);
        auto answered = qCoro(&listener, &RequestListener::done);
        co_await answered;
    }
    listen(bus, portal, handle, &listener, false);
    if (!listener.response) {
        // Nothing came in time: the request is withdrawn, with any dialog it opened meanwhile.
        bus.asyncCall(QDBusMessage::createMethodCall(portal, handle, kRequest, QStringLiteral("Close")));
        co_return PortalAnswer{PortalAnswer::Kind::refused, {}};
    }
    const auto& [code, results] = *listener.response;
    // 0 taken, 1 cancelled by the user, 2 anything else.
    if (code == 0)
        co_return PortalAnswer{PortalAnswer::Kind::taken, results.value(QStringLiteral("uri")).toString()};
    co_return PortalAnswer{code == 1 ? PortalAnswer::Kind::cancelled : PortalAnswer::Kind::refused, {}};
}

// Reads the picture the portal saved. A screenshot holds whatever was on the screen, and the user asked
// for none to be kept, so the file is removed once read, but only when it is the one made for this
// request: a regular file (not a link to something else), the user's own, written since we asked. The
// portal chooses the place (GNOME's saves into the user's Pictures folder, wlroots' into /tmp), so
// nothing else there is touched, nor is a file the portal merely pointed at.
ScreenCapture readPortalFile(const QString& uri, const QDateTime& asked) {
    const QUrl url(uri);
    if (!url.isLocalFile())
        return {Outcome::unreadable, {}};
    const QString path = url.toLocalFile();
    const QByteArray native = QFile::encodeName(path);

    struct stat before {};
    const bool ours = ::lstat(native.constData(), &before) == 0 && S_ISREG(before.st_mode) &&
                      before.st_uid == ::getuid() &&
                      // Some file systems keep whole seconds only.
                      QDateTime::fromSecsSinceEpoch(before.st_mtim.tv_sec + 1) >= asked;
    QByteArray bytes;
    try {
        bytes = readFileBounded(path, kMaxScreenshotBytes);
    } catch (const ReadError&) {
        bytes.clear();
    }
    struct stat after {};
    if (ours && ::lstat(native.constData(), &after) == 0 && after.st_dev == before.st_dev &&
        after.st_ino == before.st_ino)
        ::unlink(native.constData());

    const QImage picture = QImage::fromData(bytes);
    if (picture.isNull())
        return {Outcome::unreadable, {}};
    return {Outcome::taken, {picture}};
}
#endif

} // namespace

DesktopScreenGrabber::DesktopScreenGrabber(QString portal, int quietTimeoutMs)
    : m_portal(std::move(portal))
    , m_quietTimeoutMs(quietTimeoutMs) {}

QCoro::Task<ScreenCapture> DesktopScreenGrabber::grab() {
    // Where the screens can be read directly, they are: the picture then exists only in memory, while a
    // portal writes it to a file, and a portal call needs the process dumpable for a moment.
    if (canGrabDirectly())
        co_return grabScreens();
#ifdef VELTRIN_DESKTOP_PORTAL
    // Taken now: the service may be replaced while the portal works.
    const QString portal = m_portal;
    const int quietTimeoutMs = m_quietTimeoutMs;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QDateTime asked = QDateTime::currentDateTimeUtc();
        auto quietly = requestScreenshot(bus, portal, false, quietTimeoutMs);
        PortalAnswer answer = co_await quietly;
        if (answer.kind == PortalAnswer::Kind::refused) {
            auto asking = requestScreenshot(bus, portal, true, quietTimeoutMs);
            answer = co_await asking;
        }
        switch (answer.kind) {
        case PortalAnswer::Kind::taken: {
            auto reading = onWorker([uri = answer.uri, asked] { return readPortalFile(uri, asked); });
            co_return co_await reading;
        }
        case PortalAnswer::Kind::cancelled:
            co_return ScreenCapture{Outcome::cancelled, {}};
        case PortalAnswer::Kind::refused:
            co_return ScreenCapture{Outcome::refused, {}};
        case PortalAnswer::Kind::noPortal:
            break;
        }
    }
#endif
    co_return ScreenCapture{Outcome::unavailable, {}};
}

} // namespace veltrin

#include "desktop_screen_grabber.moc"
