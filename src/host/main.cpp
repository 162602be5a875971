#include "app/veltrin_auth_app.h"
#include "host/main_window.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrin"));
    QApplication::setApplicationName(QStringLiteral("Veltrin Auth"));
    QApplication::setStyle(QStringLiteral("Fusion"));

    veltrin::MainWindow window(new veltrin::VeltrinAuthApp);
    window.show();
    // Closing the window ends the program: QApplication quits when its last window closes.
    return QApplication::exec();
}
