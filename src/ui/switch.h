#pragma once

#include <QAbstractButton>
#include <QRectF>

namespace veltrin {

// An on/off switch: a rounded track with a round thumb at its right end when on and at its left end when
// off. It is a checkable button, so toggled(bool), Space on the keyboard and the accessible checked state
// come from QAbstractButton; give it an accessible name with setAccessibleName. Its colours are read from
// Palette::current() every time it paints, so a theme change shows at the next repaint.
class Switch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where the track and the thumb are drawn in the present size and state.
    QRectF trackRect() const;
    QRectF thumbRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

} // namespace veltrin
