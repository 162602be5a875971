#pragma once

#include "platform/window_system.h"

#include <QMainWindow>
#include <QPoint>
#include <QTimer>

#include <optional>

namespace veltrin {

// Where the window stood: its size, whether it was maximised and, where the window system lets a program
// place its window, its position. Stored as a small JSON object beside the vault.
struct WindowPlace {
    QSize size;
    bool maximized = false;
    std::optional<QPoint> position; // of the frame's top-left corner

    QByteArray toJson() const;
    // Nothing for anything but a whole, sane place (a damaged file, Qt's older binary form).
    static std::optional<WindowPlace> fromJson(const QByteArray& json);
};

// The program's one window; App's root fills it. It keeps its size and place in placeFile between runs;
// without one it starts at its default size wherever the window manager puts it. On a window system that
// keeps positions to itself (keepPosition false) only the size and the maximised state are kept, and a
// position saved by an earlier run elsewhere stays in the file for the next run there.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // keepPosition: false on Wayland, where a program never learns or chooses its window's position (the
    // position Qt reports there is made up).
    explicit MainWindow(QWidget* root, QString placeFile = {}, bool keepPosition = !onWayland());

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void restorePlace();
    void savePlace();
    void fitOnScreen();

    QString m_placeFile;
    bool m_keepPosition;
    std::optional<QPoint> m_savedPosition; // as read, kept when this run cannot know its own
    bool m_fitted = false;
    QTimer m_saveTimer;
};

} // namespace veltrin
