#include "app/app_root.h"
#include "host/main_window.h"
#include "host/register_generated_plugins.h"

#include <QApplication>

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

    veltrin::MainWindow window(new veltrin::VeltrinAuthApp);
    veltrin::installWindowChannel(&window);
    window.show();
    // Closing the window ends the program: QApplication quits when its last window closes.
    return QApplication::exec();
}
