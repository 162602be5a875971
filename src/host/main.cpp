#include "app/app_root.h"
#include "host/main_window.h"
#include "host/register_generated_plugins.h"

#include "host/single_instance.h"

#include <QApplication>
#include <QStandardPaths>

#include <cstdio>

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace {
// Another process of the same user must not read the keys out of this one's memory: no ptrace attach, no
// /proc/<pid>/mem, and no core file written on a crash.
void keepMemoryPrivate() {
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#endif
}
} // namespace

int main(int argc, char* argv[]) {
    keepMemoryPrivate();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrin"));
    QApplication::setApplicationName(QStringLiteral("Veltrin Auth"));
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrin Auth"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QGuiApplication::setDesktopFileName(QStringLiteral("veltrin-auth"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // One copy per vault: a second start brings the running one to the front (as the browser bridge
    // does) and ends.
    veltrin::SingleInstance single(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    if (!single.claim([] { veltrin::bringToFront(); })) {
        if (single.handOver())
            return 0;
        std::fputs("Veltrin Auth is already running but did not answer.\n", stderr);
        return 1;
    }

    veltrin::RegisterGeneratedPlugins(veltrin::Services::instance());
    veltrin::registerAppServices();

    veltrin::MainWindow window(new veltrin::VeltrinAuthApp);
    veltrin::installWindowChannel(&window);
    window.show();
    // Closing the window ends the program: QApplication quits when its last window closes.
    return QApplication::exec();
}
