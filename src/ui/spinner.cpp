/*
 * A timer advances one angle while the widget is shown, and each repaint derives both the arc's
 * position and its length from it.
 */
#include "ui/spinner.h"

#include "ui/theme.h"

#include <QAccessible>
#include <QPainter>
#include <QTimerEvent>

namespace veltrin {

Spinner::Spinner(QWidget* parent, int diameter)
    : QWidget(parent)
    , m_diameter(diameter) {
    setFixedSize(diameter, diameter);
    setAccessibleName(tr("Loading"));
    setFocusPolicy(Qt::NoFocus);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = m_diameter / 9.0;
    // The pen straddles the arc's line, so without an inset its outer half would be clipped.
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QPen pen(Palette::accent(), stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // A quarter-to-three-quarter arc that breathes as it turns.
    const int span = 90 + static_cast<int>(180 * std::abs(((m_angle * 2) % 720) - 360) / 360.0);
    // Angles are in sixteenths of a degree, counter-clockwise; negating the start turns the arc
    // clockwise. The span is 270 degrees at angle 0 and 90 at 180.
    p.drawArc(box, -m_angle * 16, span * 16);
}

void Spinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId())
        return QWidget::timerEvent(event);
    // Sixty steps make a turn, roughly a second at 16 ms each.
    m_angle = (m_angle + 6) % 360;
    update();
}

void Spinner::showEvent(QShowEvent* event) {
    m_timer.start(16, this);
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
    m_timer.stop();
    QWidget::hideEvent(event);
}

} // namespace veltrin
