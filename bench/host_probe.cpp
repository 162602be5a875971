// The program itself, started line for line as src/host/main.cpp starts it (real keychain, real data
// directory, the host's native services and window), with one addition: it prints the monotonic clock and
// its resident memory when the home screen first paints, the moment the user first sees codes. It keeps
// running afterwards, like the program; stop it with SIGTERM.
//
// With VELTRIN_PROBE_CAMERA set it also reports what the camera measurements (scripts/bench_camera.py)
// time and count, each line with the same clock in nanoseconds:
//   scan shown <ns> / scan hidden <ns>   the scan page shows or hides
//   dialog <ns>                          the first frame with the "Add this account?" dialog on it has
//                                        been handed to the display
//   dialog closed <ns>                   that dialog hides
// and answers orders on standard input, one a line:
//   where <name>   "at <x> <y>": the screen centre of the visible control with that accessible name or
//                  button text, for a click from outside ("at none" without one)
//   count          "count <paints> <ns> <width>x<height>": how often a camera picture has been painted,
//                  and the size of the last one in device pixels
#include "app/app_root.h"
#include "host/main_window.h"
#include "host/register_generated_plugins.h"
#include "host/single_instance.h"
#include "host/start_up.h"
#include "ui/home.h"
#include "ui/scan.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <ctime>

#include <unistd.h>

namespace {
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

long long monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// Reports once, after the frame that first painted the home screen has been handed to the display.
class FirstHomePaint final : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!m_done && e->type() == QEvent::Paint && qobject_cast<veltrin::HomeScreen*>(o)) {
            m_done = true;
            QTimer::singleShot(0, [] {
                std::printf("painted %lld %ld\n", monotonicNs(), residentKb());
                std::fflush(stdout);
            });
        }
        return false;
    }

private:
    bool m_done = false;
};

const QString kAddDialog = QStringLiteral("Add this account?");
const QString kCameraPicture = QStringLiteral("Camera picture");

class CameraProbe final : public QObject {
public:
    CameraProbe()
        : m_input(STDIN_FILENO, QSocketNotifier::Read) {
        connect(&m_input, &QSocketNotifier::activated, this, &CameraProbe::readOrders);
    }

    bool eventFilter(QObject* o, QEvent* e) override {
        if (!o->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(o);
        switch (e->type()) {
        case QEvent::Paint:
            // The camera view is a plain QWidget subclass without a meta-object of its own.
            if (o->metaObject() == &QWidget::staticMetaObject && widget->accessibleName() == kCameraPicture) {
                ++m_cameraPaints;
                m_pictureSize = widget->size() * widget->devicePixelRatioF();
            } else if (widget == m_dialog) {
                m_dialog = nullptr;
                // The paint is done once this turn of the event loop has flushed the window.
                QTimer::singleShot(0, [] { say("dialog %lld", monotonicNs()); });
            }
            break;
        case QEvent::Show:
            if (qobject_cast<veltrin::ScanScreen*>(o))
                say("scan shown %lld", monotonicNs());
            else if (isAddDialog(widget))
                m_dialog = widget;
            break;
        case QEvent::Hide:
            if (qobject_cast<veltrin::ScanScreen*>(o))
                say("scan hidden %lld", monotonicNs());
            else if (isAddDialog(widget))
                say("dialog closed %lld", monotonicNs());
            break;
        default:
            break;
        }
        return false;
    }

private:
    template <typename... Args> static void say(const char* format, Args... args) {
        std::printf(format, args...);
        std::putchar('\n');
        std::fflush(stdout);
    }

    static bool isAddDialog(const QWidget* widget) {
        return widget->accessibleName() == kAddDialog || widget->windowTitle() == kAddDialog;
    }

    void readOrders() {
        char chunk[512];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            m_input.setEnabled(false);
            return;
        }
        m_pending.append(chunk, n);
        for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0;) {
            const QString order = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            if (order.startsWith(QLatin1String("where ")))
                where(order.mid(6));
            else if (order == QLatin1String("count"))
                say("count %lld %lld %dx%d", m_cameraPaints, monotonicNs(), m_pictureSize.width(),
                    m_pictureSize.height());
        }
    }

    void where(const QString& name) {
        for (QWidget* w : QApplication::allWidgets()) {
            const auto* button = qobject_cast<QAbstractButton*>(w);
            if (!w->isVisible() || !w->isEnabled() || w->visibleRegion().isEmpty() ||
                (w->accessibleName() != name && !(button && button->text() == name)))
                continue;
            const QPoint centre = w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2));
            say("at %d %d", centre.x(), centre.y());
            return;
        }
        say("at none");
    }

    QSocketNotifier m_input;
    QByteArray m_pending;
    QPointer<QWidget> m_dialog;
    long long m_cameraPaints = 0;
    QSize m_pictureSize;
};

} // namespace

int main(int argc, char* argv[]) {
    veltrin::keepMemoryPrivate();
    QApplication::setOrganizationName(QStringLiteral("Veltrin"));
    QApplication::setApplicationName(QStringLiteral("Veltrin Auth"));
    QApplication::setApplicationVersion(QStringLiteral(VELTRIN_VERSION));
    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("A two-factor authenticator: shows the one-time login codes of your accounts."));
    options.addHelpOption();
    options.addVersionOption();
    veltrin::answerFromTerminal(options, argc, argv);

    // Window pixels go to the X server as image requests, not shared memory, as in the program.
    const bool shmChosen = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (!shmChosen)
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    if (!shmChosen)
        qunsetenv("QT_XCB_NO_MITSHM");
    options.process(app);
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrin Auth"));
    QGuiApplication::setDesktopFileName(QStringLiteral("veltrin-auth"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    veltrin::SingleInstance single(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    if (!single.claim([](const QString&) { veltrin::bringToFront(); })) {
        if (single.handOver())
            return 0;
        std::fputs("Veltrin Auth is already running but did not answer.\n", stderr);
        return 1;
    }

    veltrin::RegisterGeneratedPlugins(veltrin::Services::instance());
    veltrin::registerAppServices();

    FirstHomePaint watcher;
    app.installEventFilter(&watcher);
    std::unique_ptr<CameraProbe> cameraProbe;
    if (qEnvironmentVariableIsSet("VELTRIN_PROBE_CAMERA")) {
        cameraProbe = std::make_unique<CameraProbe>();
        app.installEventFilter(cameraProbe.get());
    }
    veltrin::MainWindow window(new veltrin::VeltrinAuthApp,
                               veltrin::fileBesideVault(QStringLiteral(".window")));
    veltrin::installWindowChannel(&window);
    window.show();
    return QApplication::exec();
}
