#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace veltrin {

// A circular progress indicator of unknown duration, in the accent colour. It only animates while shown.
class Spinner final : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr, int diameter = 36);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QBasicTimer m_timer;
    int m_diameter;
    int m_angle = 0;
};

} // namespace veltrin
