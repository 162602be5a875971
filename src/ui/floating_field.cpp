/*
 * Draws a line edit whose label glides between the text line and the top edge. Focus and text
 * changes lead to follow(), which picks 0 or 1 as the goal and runs m_motion towards it; each
 * animation step stores its value in m_floated and asks for a repaint. paintEvent() then blends
 * the label's size and position from m_floated, over what the base class drew.
 */
#include "ui/floating_field.h"

#include "ui/home.h"
#include "ui/theme.h"

#include <QPainter>

namespace veltrin {

namespace {
constexpr int kHeight = 52;
constexpr int kLabelTop = 6; // the floated label's top, inside the field
constexpr int kTextTop = 16; // room the floated label keeps above the text
constexpr qreal kRestingPixels = 14;
constexpr qreal kFloatedPixels = 11;
constexpr int kMotionMs = 150;
} // namespace

FloatingLabelField::FloatingLabelField(const QString& label, QWidget* parent)
    : QLineEdit(parent)
    , m_label(label) {
    setAccessibleName(label);
    setTextMargins(0, kTextTop / 2, 0, 0);
    m_motion.setDuration(kMotionMs);
    m_motion.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_motion, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_floated = value.toReal();
        update();
    });
    connect(this, &QLineEdit::textChanged, this, &FloatingLabelField::follow);
}

QSize FloatingLabelField::sizeHint() const {
    return {QLineEdit::sizeHint().width(), kHeight};
}

QSize FloatingLabelField::minimumSizeHint() const {
    return {QLineEdit::minimumSizeHint().width(), kHeight};
}

void FloatingLabelField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    follow();
}

void FloatingLabelField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    follow();
}

void FloatingLabelField::follow() {
    const qreal target = hasFocus() || !text().isEmpty() ? 1 : 0;
    // During a run m_floated is only a point on the way, so the run's goal is compared; otherwise
    // each keystroke would restart the motion.
    if ((m_motion.state() == QAbstractAnimation::Running ? m_motion.endValue().toReal() : m_floated) == target)
        return;
    m_motion.stop();
    // A field not on screen jumps to its end state, so text set before it is shown doesn't
    // animate.
    if (!isVisible()) {
        m_floated = target;
        update();
        return;
    }
    m_motion.setStartValue(m_floated);
    m_motion.setEndValue(target);
    m_motion.start();
}

void FloatingLabelField::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal pixels = kRestingPixels + (kFloatedPixels - kRestingPixels) * m_floated;
    const QFont font = pixelFont(pixels, m_floated > 0.5 ? QFont::Medium : QFont::Normal);
    p.setFont(font);
    p.setPen(hasFocus() ? Palette::accent() : Palette::muted());
    // Where the text starts: the style sheet's 1-pixel border and 10-pixel padding.
    const QRect inner = rect().adjusted(11, 0, -11, 0);
    const QFontMetricsF metrics(font);
    // From the middle of the field (where the text would be) up to its top edge.
    const qreal restingTop = (height() + kTextTop / 2 - metrics.height()) / 2;
    // At rest in a 52-pixel field, a font 18 high gives (52 + 8 - 18) / 2 = 21, centring the label
    // at 30, the middle of the room under the 8-pixel text margin.
    const qreal top = restingTop + (kLabelTop - restingTop) * m_floated;
    p.drawText(QRectF(inner.left(), top, inner.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(m_label, Qt::ElideRight, inner.width()));
}

} // namespace veltrin
