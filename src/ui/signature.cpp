#include "ui/signature.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>
#include <QPen>
#include <QRegularExpression>

#include <cmath>

namespace veltrin {

namespace {

// Written with the letters upright; signatureTransform gives them their slant. The lead-in is the
// Q's tail, drawn a little lighter as a quick flick of the pen. The main stroke is the Q's bowl from
// its bottom, its exit into the u, then u, e, s, s and a, and a trailing sweep.
constexpr char16_t kLeadIn[] = u"M 62 80 C 68 87 74 92 84 95";
constexpr char16_t kMain[] =
    u"M 42 90 C 58 91 72 84 76 66 C 79 46 68 30 50 29 C 32 28 18 42 17 58 C 16 76 28 90 42 90 "
    u"C 56 90 68 93 78 91 C 86 89 90 76 92 60 "
    u"C 87 71 89.6 86 101.8 86 C 109 86 114 73 116.4 58 C 115 71 116.4 86 128.6 83.8 "
    u"C 136 81.7 148 73 150.6 62 C 151.8 54.7 138.4 55.8 135.9 68.7 C 133.5 83.8 148 90.3 160.3 81.7 "
    u"C 165 77.4 170 66.6 173.7 58 C 178 64 183 71 182 78 C 181 85 172 88 167 85 C 163 82 166 79 169 82 "
    u"C 173 86 182 88 190 81.7 "
    u"C 194.5 77.4 199.4 66.6 203 58 C 207 64 212 71 211 78 C 210 85 201 88 196 85 C 192 82 195 79 198 82 "
    u"C 204 88 214 87 222 79.5 "
    u"C 228.6 73 238.4 62.2 248.2 61.2 C 238.4 55.8 223.8 64.4 223.8 77.4 C 223.8 90.3 243.3 88.2 248.2 62.2 "
    u"C 245.7 77.4 248.2 88.2 262.8 81.7 "
    u"C 274 77 284 71 294 68 C 300 66 305 65.5 310 66";

// Both angles in radians, as the drawing was made with them: the forward slant (-8 degrees) and the
// rise to the right (-4 degrees).
constexpr double kShearAngle = -0.13962634015954636;
constexpr double kTurnAngle = -0.06981317007977318;
constexpr QPointF kTurnCentre{160, 66};

const QString kAccessibleName = QStringLiteral("Signed, Quessa");

// Screen readers see the signature as one picture rather than as an unnamed pane.
QAccessibleInterface* signatureAccessible(const QString& className, QObject* object) {
    if (className != QLatin1StringView(Signature::staticMetaObject.className()))
        return nullptr;
    auto* widget = qobject_cast<Signature*>(object);
    return widget ? new QAccessibleWidget(widget, QAccessible::Graphic) : nullptr;
}

void installAccessibleFactory() {
    // Qt keeps one of each factory however often it is installed.
    QAccessible::installFactory(signatureAccessible);
}

} // namespace

const std::array<SignatureStroke, 2>& signatureStrokes() {
    static const std::array<SignatureStroke, 2> strokes{
        SignatureStroke{QStringView(kLeadIn), 0.85},
        SignatureStroke{QStringView(kMain), 1.0},
    };
    return strokes;
}

QPointF signatureDot() {
    return {316, 82};
}

QPainterPath parseSignaturePath(QStringView text) {
    static const QRegularExpression number(QStringLiteral("-?\\d+(\\.\\d+)?"));
    QList<double> n;
    for (auto it = number.globalMatch(text); it.hasNext();)
        n.append(it.next().capturedView().toDouble());
    QPainterPath path;
    if (n.size() < 2)
        return path;
    path.moveTo(n[0], n[1]);
    for (qsizetype i = 2; i + 5 < n.size(); i += 6)
        path.cubicTo(n[i], n[i + 1], n[i + 2], n[i + 3], n[i + 4], n[i + 5]);
    return path;
}

QMatrix4x4 signatureTransform() {
    QMatrix4x4 shear;
    shear(0, 1) = float(std::tan(kShearAngle));
    const float c = float(std::cos(kTurnAngle));
    const float s = float(std::sin(kTurnAngle));
    const QMatrix4x4 turn(c, -s, 0, 0, //
                          s, c, 0, 0,  //
                          0, 0, 1, 0,  //
                          0, 0, 0, 1);
    QMatrix4x4 m;
    m.translate(float(kTurnCentre.x()), float(kTurnCentre.y()));
    m *= turn;
    m.translate(float(-kTurnCentre.x()), float(-kTurnCentre.y()));
    m *= shear;
    return m;
}

void SignaturePainter::paint(QPainter& painter, const QSizeF& size) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal scale = size.width() / kSignatureBoxWidth;
    painter.scale(scale, scale);
    painter.setTransform(signatureTransform().toTransform(), true);
    painter.setBrush(Qt::NoBrush);
    for (const SignatureStroke& stroke : signatureStrokes()) {
        QColor ink = m_color;
        ink.setAlphaF(float(stroke.opacity));
        QPen pen(ink, kSignatureLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawPath(parseSignaturePath(stroke.path));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(signatureDot(), kSignatureDotRadius, kSignatureDotRadius);
    painter.restore();
}

Signature::Signature(qreal width, Role color, QWidget* parent)
    : Signature(width, color(), parent) {
    m_role = color;
}

Signature::Signature(qreal width, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_width(width)
    , m_painter(color) {
    installAccessibleFactory();
    setAccessibleName(kAccessibleName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSizeF Signature::boxFor(qreal width) {
    return {width, width * kSignatureBoxHeight / kSignatureBoxWidth};
}

void Signature::setColor(const QColor& color) {
    SignaturePainter next(color);
    const bool changed = next.shouldRepaint(m_painter);
    m_painter = next;
    if (changed)
        update();
}

QSize Signature::sizeHint() const {
    const QSizeF size = box();
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

void Signature::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_painter.paint(painter, box());
}

void Signature::changeEvent(QEvent* event) {
    // A new theme arrives as a new application palette and style sheet; Palette::current() is already
    // the new one by then.
    if (m_role && (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange))
        setColor(m_role());
    QWidget::changeEvent(event);
}

} // namespace veltrin
