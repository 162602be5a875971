#include "host/main_window.h"

namespace veltrin {

MainWindow::MainWindow(QWidget* root) {
    setWindowTitle(QStringLiteral("Veltrin Auth"));
    setCentralWidget(root);
    root->setMinimumSize(360, 480);
    resize(420, 640);
}

} // namespace veltrin
