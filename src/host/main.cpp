#include "app/app_root.h"
#include "host/main_window.h"
#include "host/register_generated_plugins.h"
#include "host/single_instance.h"
#include "host/start_up.h"
#include "platform/window_system.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QStandardPaths>

#include <cstdio>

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

    // On X11, the window's pixels go to the X server as image requests rather than through shared memory.
    // Before painting over a part of the window it already sent through shared memory, Qt waits for a
    // round trip to the server; the countdowns repaint the same spots every second, so that wait and the
    // two thread wake-ups around it were most of what the app cost while it sat on screen. Measured under
    // Xvfb with 200 accounts: idle CPU down by about a third; scrolling the whole list costs about a
    // tenth more (a full repaint of a 1100 × 800 window sends 3.5 MB). A choice made in the environment
    // wins; ours is cleared once Qt has read it, so programs started from here (the browser, the file
    // manager) keep their own.
    const bool shmChosen = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (!shmChosen)
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    if (!shmChosen)
        qunsetenv("QT_XCB_NO_MITSHM");
    // An option that neither Qt nor this program knows ends the start with a message.
    options.process(app);
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrin Auth"));
    // The window's own icon, for task switchers that do not go by the desktop entry.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/veltrin-auth-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("veltrin-auth"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // One copy per vault: a second start brings the running one to the front (as the browser bridge
    // does) and ends.
    // On Wayland a window comes forward only with an activation token from whatever the user just used:
    // the launcher's, handed to this start in XDG_ACTIVATION_TOKEN (or, from launchers that speak
    // startup notification only, DESKTOP_STARTUP_ID, which GNOME also takes as a token). It is passed to
    // the running copy, and Qt reads it, once, when the window asks to be activated. X11 needs none.
    veltrin::SingleInstance single(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const bool wayland = veltrin::onWayland();
    if (!single.claim([wayland](const QString& token) {
            const bool pass = wayland && !token.isEmpty();
            if (pass)
                qputenv("XDG_ACTIVATION_TOKEN", token.toLatin1());
            veltrin::bringToFront();
            if (pass)
                qunsetenv("XDG_ACTIVATION_TOKEN"); // never handed on to programs started later
        })) {
        QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
        if (token.isEmpty())
            token = qEnvironmentVariable("DESKTOP_STARTUP_ID");
        if (single.handOver(wayland ? token : QString()))
            return 0;
        std::fputs("Veltrin Auth is already running but did not answer.\n", stderr);
        return 1;
    }

    veltrin::RegisterGeneratedPlugins(veltrin::Services::instance());
    veltrin::registerAppServices();

    veltrin::MainWindow window(new veltrin::VeltrinAuthApp,
                               veltrin::fileBesideVault(QStringLiteral(".window")));
    veltrin::installWindowChannel(&window);
    window.show();
    // Closing the window ends the program: QApplication quits when its last window closes.
    return QApplication::exec();
}
