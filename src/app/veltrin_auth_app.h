#pragma once

#include <QWidget>

namespace veltrin {

// The root of the app: everything the user sees lives inside it.
class VeltrinAuthApp final : public QWidget {
    Q_OBJECT
public:
    explicit VeltrinAuthApp(QWidget* parent = nullptr);
};

} // namespace veltrin
