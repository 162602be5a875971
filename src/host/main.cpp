#include "app/app_root.h"
#include "host/main_window.h"
#include "host/register_generated_plugins.h"

#include "host/single_instance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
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

// --help and --version answer on the terminal before the window system, the vault or the keychain is
// reached, so they work without a display and leave the user's files alone.
void answerFromTerminal(QCommandLineParser& options, int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Qt's own options (-platform, -display) are unknown here; the full check runs once QApplication has
    // taken them out.
    options.parse(arguments);
    if (!options.isSet(QStringLiteral("help")) && !options.isSet(QStringLiteral("help-all")) &&
        !options.isSet(QStringLiteral("version")))
        return;
    QCoreApplication core(argc, argv);
    options.process(core); // prints the answer and ends the program
}

// The window's size and place are kept beside the vault's folder, not in it: that folder holds the vault
// alone.
QString windowPlaceFile() {
    const QFileInfo vaultFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    return vaultFolder.absolutePath() + u'/' + vaultFolder.fileName() + QStringLiteral(".window");
}
} // namespace

int main(int argc, char* argv[]) {
    keepMemoryPrivate();
    QApplication::setOrganizationName(QStringLiteral("Veltrin"));
    QApplication::setApplicationName(QStringLiteral("Veltrin Auth"));
    QApplication::setApplicationVersion(QStringLiteral(VELTRIN_VERSION));
    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("A two-factor authenticator: shows the one-time login codes of your accounts."));
    options.addHelpOption();
    options.addVersionOption();
    answerFromTerminal(options, argc, argv);

    QApplication app(argc, argv);
    // An option that neither Qt nor this program knows ends the start with a message.
    options.process(app);
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrin Auth"));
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

    veltrin::MainWindow window(new veltrin::VeltrinAuthApp, windowPlaceFile());
    veltrin::installWindowChannel(&window);
    window.show();
    // Closing the window ends the program: QApplication quits when its last window closes.
    return QApplication::exec();
}
