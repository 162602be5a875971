#pragma once

#include <QMainWindow>
#include <QTimer>

namespace veltrin {

// The program's one window; App's root fills it. It keeps its size and place in placeFile between runs;
// without one it starts at its default size wherever the window manager puts it.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* root, QString placeFile = {});

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void restorePlace();
    void savePlace();

    QString m_placeFile;
    QTimer m_saveTimer;
};

} // namespace veltrin
