#pragma once

#include <QMainWindow>

namespace veltrin {

// The program's one window; App's root fills it.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* root);
};

} // namespace veltrin
