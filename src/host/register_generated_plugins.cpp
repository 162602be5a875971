/*
 * Connects the app's service interfaces to their desktop implementations and handles requests to
 * bring the window forward. Three services are handed over as factories and the rest as ready
 * objects, all owned through unique_ptr. Local authentication is chosen at compile time, by
 * platform. The window channel is installed separately, once a window exists.
 */
#include "host/register_generated_plugins.h"

#include "host/main_window.h"
#include "platform/camera_scanner.h"
#include "platform/desktop_screen_grabber.h"
#include "platform/desktop_services.h"
#include "platform/method_channel.h"

#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#ifdef Q_OS_MACOS
#include "platform/mac_local_auth.h"
using SystemLocalAuth = veltrin::MacLocalAuth;
#else
#include "platform/pam_local_auth.h"
using SystemLocalAuth = veltrin::PamLocalAuth;
#endif

namespace veltrin {

void activateIgnoringOtherApps(); // host/activate_*.cpp/.mm

QString fileBesideVault(const QString& suffix) {
    // The folder path depends on the organization and application names, so both must be set
    // first. absolutePath() drops the last component and fileName() returns it:
    // "/d/Veltrin/Veltrin Auth" with ".camera" gives "/d/Veltrin/Veltrin Auth.camera".
    const QFileInfo vaultFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    return vaultFolder.absolutePath() + u'/' + vaultFolder.fileName() + suffix;
}

void RegisterGeneratedPlugins(Services& services) {
    services.setFilePanels(std::make_unique<QtFilePanels>());
    services.setKeyStoreFactory([](const QString& name) { return std::make_unique<SecureKeyStore>(name); });
    services.setLocalAuth(std::make_unique<SystemLocalAuth>());
    // The camera the user picked is remembered in "Veltrin Auth.camera".
    services.setScannerFactory(
        [] { return std::make_unique<CameraScanner>(fileBesideVault(QStringLiteral(".camera"))); });
    services.setScreenGrabber(std::make_unique<DesktopScreenGrabber>());
    services.setShareSheet(std::make_unique<ClipboardShareSheet>());
    services.setUrlOpener(std::make_unique<DesktopUrlOpener>());
}

void installWindowChannel(MainWindow* window) {
    // The handler holds the window weakly: a late call still activates the app and answers.
    QPointer<MainWindow> weak(window);
    MethodChannels::instance().setHandler(
        QStringLiteral("veltrin/window"),
        [weak](const QString& method, const QVariant&) -> QCoro::Task<QVariant> {
            // Inside a coroutine the exception is kept in the task and reaches the caller when it
            // awaits the result.
            if (method != u"focus")
                throw NotImplemented();
            activateIgnoringOtherApps();
            if (weak) {
                // Only the minimized bit is cleared, so a maximized window comes back maximized.
                weak->setWindowState((weak->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
                weak->show();
                weak->raise();
                weak->activateWindow();
            }
            co_return QVariant();
        });
}

} // namespace veltrin
