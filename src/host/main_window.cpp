#include "host/main_window.h"

#include "core/file_io.h"

#include <QCloseEvent>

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
    // A saved place is well under a kilobyte. Anything else at the path leaves the default size, as an
    // unreadable file does: a pipe would hold the start for good, and a link to a device such as /dev/zero
    // would be read until memory ran out.
    constexpr qsizetype kMaxPlaceBytes = 64 * 1024;
    QByteArray place;
    try {
        place = readFileBounded(m_placeFile, kMaxPlaceBytes);
    } catch (const ReadError&) {
        return;
    }
    // Qt checks the saved place against the screens there are now: one that is off all of them (a
    // monitor since unplugged) moves onto the primary screen, and one larger than it is shrunk.
    restoreGeometry(place);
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
