#include "ui/switch.h"

#include "ui/accessible_click.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace veltrin {
namespace {

constexpr qreal trackWidth = 40;
constexpr qreal trackHeight = 22;
// Room around the track for the keyboard-focus ring.
constexpr qreal focusMargin = 3;
// The thumb grows when on, as the toolkit's switches do, so the state reads without colour too.
constexpr qreal thumbInsetOn = 3;
constexpr qreal thumbInsetOff = 5;

} // namespace

Switch::Switch(QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    makeClickAccessible(this, QAccessible::CheckBox);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const {
    return QSize(int(trackWidth + 2 * focusMargin), int(trackHeight + 2 * focusMargin));
}

QSize Switch::minimumSizeHint() const {
    return sizeHint();
}

QRectF Switch::trackRect() const {
    // Keeps the track's proportions when a layout hands the switch more or less room than it asked for.
    const QRectF area = QRectF(rect()).adjusted(focusMargin, focusMargin, -focusMargin, -focusMargin);
    const qreal scale = std::max<qreal>(0, std::min(area.width() / trackWidth, area.height() / trackHeight));
    QRectF track(0, 0, trackWidth * scale, trackHeight * scale);
    track.moveCenter(area.center());
    return track;
}

QRectF Switch::thumbRect() const {
    const QRectF track = trackRect();
    const qreal scale = track.height() / trackHeight;
    const qreal inset = (isChecked() ? thumbInsetOn : thumbInsetOff) * scale;
    const qreal diameter = std::max<qreal>(0, track.height() - 2 * inset);
    const qreal capCentre = track.height() / 2;
    const qreal centreX = isChecked() ? track.right() - capCentre : track.left() + capCentre;
    return QRectF(centreX - diameter / 2, track.center().y() - diameter / 2, diameter, diameter);
}

void Switch::paintEvent(QPaintEvent*) {
    const AppPalette& colours = Palette::current();
    const bool on = isChecked();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.38);

    const QRectF track = trackRect();
    const qreal radius = track.height() / 2;
    if (hasFocus()) {
        painter.setPen(QPen(colours.accent, 2));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = track.adjusted(-2, -2, 2, 2);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }

    painter.setPen(QPen(colours.lineBright, 1));
    painter.setBrush(on ? colours.accent : colours.line);
    // Half a pixel in, so the 1-pixel outline lands on whole pixels inside the track.
    const QRectF outline = track.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(outline, radius - 0.5, radius - 0.5);

    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? QColor(Qt::white) : colours.muted);
    painter.drawEllipse(thumbRect());
}

bool Switch::hitButton(const QPoint& pos) const {
    // The whole widget, focus margin included, so a click just beside the track still toggles.
    return rect().contains(pos);
}

} // namespace veltrin
