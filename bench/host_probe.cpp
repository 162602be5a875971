// The program itself, started line for line as src/host/main.cpp starts it (real keychain, real data
// directory, the host's native services and window), with one addition: it prints the monotonic clock and
// its resident memory when the home screen first paints, the moment the user first sees codes. It keeps
// running afterwards, like the program; stop it with SIGTERM.
#include "app/app_root.h"
#include "host/main_window.h"
#include "host/register_generated_plugins.h"
#include "ui/home.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Reports once, after the frame that first painted the home screen has been handed to the display.
class FirstHomePaint final : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!m_done && e->type() == QEvent::Paint && qobject_cast<veltrin::HomeScreen*>(o)) {
            m_done = true;
            QTimer::singleShot(0, [] {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                std::printf("painted %lld %ld\n",
                            static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec, residentKb());
                std::fflush(stdout);
            });
        }
        return false;
    }

private:
    bool m_done = false;
};
} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrin"));
    QApplication::setApplicationName(QStringLiteral("Veltrin Auth"));
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrin Auth"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QGuiApplication::setDesktopFileName(QStringLiteral("veltrin-auth"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    veltrin::RegisterGeneratedPlugins(veltrin::Services::instance());
    veltrin::registerAppServices();

    FirstHomePaint watcher;
    app.installEventFilter(&watcher);
    veltrin::MainWindow window(new veltrin::VeltrinAuthApp);
    veltrin::installWindowChannel(&window);
    window.show();
    return QApplication::exec();
}
