#include "host/main_window.h"

#include "core/file_io.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

#include <cstdlib>

namespace veltrin {

namespace {
constexpr QSize kDefaultSize(420, 640);
// Sizes beyond any screen there is are damage, not a place.
constexpr int kMaxSide = 1 << 15;

QScreen* screenAt(const std::optional<QPoint>& position) {
    QScreen* screen = position ? QGuiApplication::screenAt(*position) : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}
} // namespace

QByteArray WindowPlace::toJson() const {
    QJsonObject object{{QStringLiteral("width"), size.width()},
                       {QStringLiteral("height"), size.height()},
                       {QStringLiteral("maximized"), maximized}};
    if (position) {
        object.insert(QStringLiteral("x"), position->x());
        object.insert(QStringLiteral("y"), position->y());
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<WindowPlace> WindowPlace::fromJson(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto whole = [&](const char* key) -> std::optional<int> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isDouble() || value.toDouble() != double(value.toInt()))
            return std::nullopt;
        return value.toInt();
    };
    const std::optional<int> width = whole("width"), height = whole("height");
    if (!width || !height || *width <= 0 || *height <= 0 || *width > kMaxSide || *height > kMaxSide ||
        !object.value(QStringLiteral("maximized")).isBool())
        return std::nullopt;
    WindowPlace place{QSize(*width, *height), object.value(QStringLiteral("maximized")).toBool(), {}};
    const std::optional<int> x = whole("x"), y = whole("y");
    if (x && y && std::abs(*x) <= kMaxSide && std::abs(*y) <= kMaxSide)
        place.position = QPoint(*x, *y);
    return place;
}

MainWindow::MainWindow(QWidget* root, QString placeFile, bool keepPosition)
    : m_placeFile(std::move(placeFile))
    , m_keepPosition(keepPosition) {
    setWindowTitle(QStringLiteral("Veltrin Auth"));
    setCentralWidget(root);
    root->setMinimumSize(360, 480);
    resize(kDefaultSize);
    // Saved a moment after the window stops moving, not only on close: a session that ends the program
    // by a signal never closes the window.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(1000);
    connect(&m_saveTimer, &QTimer::timeout, this, &MainWindow::savePlace);
    restorePlace();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (!m_placeFile.isEmpty() && m_keepPosition)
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

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!m_fitted) {
        m_fitted = true;
        // The frame's size is known once the window is on screen.
        QTimer::singleShot(0, this, &MainWindow::fitOnScreen);
    }
}

void MainWindow::restorePlace() {
    if (m_placeFile.isEmpty())
        return;
    // A saved place is well under a kilobyte. Anything else at the path leaves the default size, as an
    // unreadable file does: a pipe would hold the start for good, and a link to a device such as /dev/zero
    // would be read until memory ran out.
    constexpr qsizetype kMaxPlaceBytes = 64 * 1024;
    QByteArray bytes;
    try {
        bytes = readFileBounded(m_placeFile, kMaxPlaceBytes);
    } catch (const ReadError&) {
        return;
    }
    const std::optional<WindowPlace> place = WindowPlace::fromJson(bytes);
    if (!place) {
        // Earlier versions kept Qt's own binary form; Qt checks it against the screens there are now.
        if (m_keepPosition)
            restoreGeometry(bytes);
        return;
    }
    m_savedPosition = place->position;
    const QRect available = screenAt(place->position)->availableGeometry();
    resize(place->size.boundedTo(available.size()));
    // A position is used only where the whole window lands on a screen there is now (not on a monitor
    // since unplugged); else the window manager places it.
    if (m_keepPosition && place->position && available.contains(QRect(*place->position, size())))
        move(*place->position);
    if (place->maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::fitOnScreen() {
    if (isMaximized() || isFullScreen())
        return;
    // A size kept from a larger screen, or a tile of a tiling desktop restored on a floating one, would
    // put the window's bottom out of reach: the frame, title bar included, fits the screen it opens on.
    const QScreen* on = screen();
    if (!on)
        return;
    const QSize frame = frameGeometry().size() - size();
    const QSize fits = (on->availableGeometry().size() - frame).expandedTo(minimumSizeHint());
    if (size().width() > fits.width() || size().height() > fits.height())
        resize(size().boundedTo(fits));
}

void MainWindow::savePlace() {
    m_saveTimer.stop();
    WindowPlace place;
    // A maximised window keeps the size it goes back to.
    place.size = isMaximized() || isFullScreen() ? normalGeometry().size() : size();
    if (place.size.isEmpty())
        place.size = size();
    place.maximized = isMaximized();
    if (m_keepPosition && !isMaximized() && !isFullScreen())
        m_savedPosition = pos();
    place.position = m_savedPosition;
    try {
        writeFileWhole(m_placeFile, place.toJson());
    } catch (const FileError&) {
        // The place is a convenience: a folder that cannot be written costs the next start its size.
    }
}

} // namespace veltrin
