/*
 * Formats codes, names and paths for display, and draws three small widgets by hand. CapsLabel and
 * Pill keep their drawing in static functions, so other code can paint the same look into a box
 * without creating a widget; their own paintEvent() goes through the same function. Size hints
 * measure with the font that painting uses, so the two must change together. Colours are looked up
 * at each paint, not stored, so a repaint is enough to show a new theme.
 */
#include "ui/pieces.h"

#include "ui/theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace veltrin {

// Grouping twice changes nothing more: "123456" becomes "123 456", which has seven characters and
// so comes back as it is.
QString groupCode(const QString& code) {
    if (code.size() == 6)
        return code.left(3) + u' ' + code.mid(3);
    if (code.size() == 8)
        return code.left(4) + u' ' + code.mid(4);
    return code;
}

QString accountTitle(const Account& account) {
    return account.issuer.isEmpty() ? account.label : account.issuer;
}

QString spokenCode(const QString& code) {
    QString spoken;
    // Room for a space between characters: six of them need 11 places, and 12 are reserved.
    spoken.reserve(code.size() * 2);
    for (const QChar c : code) {
        if (!spoken.isEmpty())
            spoken += u' ';
        spoken += c;
    }
    return spoken;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // QLabel would otherwise guess the format, and a text that looks like HTML would lose its
    // tags.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The result holds invisible characters and no longer names the file: "a/b.c" comes back with
// seven characters, not five. Keep the original path for opening or copying.
QString breakablePath(const QString& path) {
    QString text;
    text.reserve(path.size() * 5 / 4);
    for (const QChar c : path) {
        text.append(c);
        if (c == u'/' || c == u'\\' || c == u'-' || c == u'.' || c == u'_')
            text.append(QChar(0x200B));
    }
    return text;
}

QFont pixelFont(qreal pixels, int weight) {
    QFont font = QGuiApplication::font();
    // setPixelSize() takes whole numbers only, so 10.5 would be cut to 10.
    if (pixels == std::floor(pixels)) {
        font.setPixelSize(int(pixels));
    } else {
        // Fractional pixel sizes only exist as point sizes.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        // A point is 1/72 inch: at 96 dpi, 10.5 pixels become 10.5 * 72 / 96 = 7.875 points.
        font.setPointSizeF(pixels * 72.0 / dpi);
    }
    font.setWeight(QFont::Weight(weight));
    return font;
}

// --- CapsLabel ---

CapsLabel::CapsLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    // This font() is the class's own static one, which hides QWidget::font(). The size hint and
    // paint() use it too, so a font set on the label from outside does not change its look.
    setFont(font());
    setTextFormat(Qt::PlainText);
}

QFont CapsLabel::font() {
    QFont f = pixelFont(10.5, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    return f;
}

// Measures the capitals, since those are what paint() draws, and rounds up so that a label given
// its full hint is not cut.
QSize CapsLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(text().toUpper()))),
                 int(std::ceil(metrics.height())));
}

// A width of zero lets a layout squeeze the label; paint() then shortens the text with an
// ellipsis.
QSize CapsLabel::minimumSizeHint() const {
    return QSize(0, sizeHint().height());
}

void CapsLabel::paint(QPainter& painter, const QRectF& box, const QString& text) {
    const QFont f = font();
    painter.save();
    painter.setFont(f);
    painter.setPen(Palette::muted());
    const QString shown =
        QFontMetricsF(f).elidedText(text.toUpper(), Qt::ElideRight, std::max<qreal>(0, box.width()));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, shown);
    painter.restore();
}

void CapsLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    paint(p, QRectF(contentsRect()), text());
}

// --- Pill ---

namespace {
constexpr qreal kPillPadX = 8;
constexpr qreal kPillPadY = 3;
} // namespace

Pill::Pill(const QString& text, Role color, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_color(color) {
    setAccessibleName(text);
    // The pill may become narrower than its hint but not wider, and its height is fixed.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void Pill::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // The width follows the text, so the layout has to ask for the size hint again.
    updateGeometry();
    update();
}

QFont Pill::font() {
    return pixelFont(12, QFont::DemiBold);
}

// One pixel wider than text and padding: a text 40 wide asks for 40 + 16 + 1 = 57, which leaves 41
// between the paddings.
QSizeF Pill::sizeFor(const QString& text) {
    const QFontMetricsF metrics(font());
    return {metrics.horizontalAdvance(text) + 2 * kPillPadX + 1, metrics.height() + 2 * kPillPadY};
}

QSize Pill::sizeHint() const {
    const QSizeF size = sizeFor(m_text);
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

// At its narrowest the pill keeps its padding and room for a lone ellipsis.
QSize Pill::minimumSizeHint() const {
    return QSize(int(2 * kPillPadX + QFontMetricsF(font()).horizontalAdvance(QStringLiteral("…"))),
                 sizeHint().height());
}

void Pill::paint(QPainter& painter, const QRectF& box, const QString& text, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = color;
    fill.setAlphaF(0.10f);
    QColor border = color;
    border.setAlphaF(0.55f);
    // A one-pixel pen straddles the path, so moving in by half a pixel keeps the whole border
    // inside the box.
    const QRectF shape = box.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    const qreal radius = shape.height() / 2;
    painter.drawRoundedRect(shape, radius, radius);
    const QFont f = font();
    painter.setFont(f);
    painter.setPen(Palette::text());
    const QRectF inner = box.adjusted(kPillPadX, 0, -kPillPadX, 0);
    // The extra pixel keeps rounding from cutting a text that fits. In a box narrower than its
    // padding the width goes negative, hence the floor of zero.
    painter.drawText(
        inner, Qt::AlignCenter,
        QFontMetricsF(f).elidedText(text, Qt::ElideRight, std::max<qreal>(0, inner.width() + 1)));
    painter.restore();
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_text, m_color());
}

// --- CountBadge ---

namespace {
constexpr int kBadgePadX = 7;
constexpr int kBadgePadY = 2;
} // namespace

CountBadge::CountBadge(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("countBadge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Has to match the initial m_value: setValue(0) on a new badge returns early and would not set
    // the name.
    setAccessibleName(QStringLiteral("0 accounts"));
}

void CountBadge::setValue(int value) {
    if (value == m_value)
        return;
    m_value = value;
    // Screen readers get the number with its noun, while only the bare number is painted.
    setAccessibleName(value == 1 ? QStringLiteral("1 account") : QStringLiteral("%1 accounts").arg(value));
    updateGeometry();
    update();
}

QSize CountBadge::sizeHint() const {
    // The same font as in paintEvent(); if only one of them changes, the number no longer fits its
    // box.
    const QFontMetricsF metrics(pixelFont(12));
    return QSize(int(std::ceil(metrics.horizontalAdvance(QString::number(m_value)))) + 2 * kBadgePadX,
                 int(std::ceil(metrics.height())) + 2 * kBadgePadY + 2);
}

void CountBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Palette::lineBright(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setFont(pixelFont(12));
    p.setPen(Palette::muted());
    p.drawText(rect(), Qt::AlignCenter, QString::number(m_value));
}

} // namespace veltrin
