#include "host/main_window.h"

#include "core/file_io.h"

#include <QCloseEvent>
#include <QFile>

namespace veltrin {

MainWindow::MainWindow(QWidget* root, QString placeFile)
    : m_placeFile(std::move(placeFile)) {
    setWindowTitle(QStringLiteral("Veltrin Auth"));
    setCentralWidget(root);
    root->setMinimumSize(360, 480);
    resize(420, 640);
    // Saved a moment after the window stops moving, not only on close: a session that ends the program
    // by a signal never closes the window.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(1000);
    connect(&m_saveTimer, &QTimer::timeout, this, &MainWindow::savePlace);
    restorePlace();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (!m_placeFile.isEmpty())
        m_saveTimer.start();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (!m_placeFile.isEmpty())
        m_saveTimer.start();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!m_placeFile.isEmpty())
        savePlace();
    QMainWindow::closeEvent(event);
}

void MainWindow::restorePlace() {
    if (m_placeFile.isEmpty())
        return;
    QFile file(m_placeFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Qt checks the saved place against the screens there are now: one that is off all of them (a
    // monitor since unplugged) moves onto the primary screen, and one larger than it is shrunk. An
    // unreadable file leaves the default size.
    restoreGeometry(file.readAll());
}

void MainWindow::savePlace() {
    m_saveTimer.stop();
    try {
        writeFileWhole(m_placeFile, saveGeometry());
    } catch (const FileError&) {
        // The place is a convenience: a folder that cannot be written costs the next start its size.
    }
}

} // namespace veltrin
