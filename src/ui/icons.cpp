/*
 * Paints icons as characters of an icon font, except for one drawn by hand. Both ways of using an
 * icon end in paintIcon, which takes its ink from the painter's pen, so callers set the pen first.
 * IconView asks its colour function again at each paint, while makeIcon paints once into a pixmap
 * that keeps the colour it was given.
 */
#include "ui/icons.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

namespace veltrin {

QFont iconFont(int pixelSize) {
    // The font is registered on the first call only. If that fails the family list is empty, and
    // the font is looked up by name among the installed ones.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
    }();
    QFont font(family);
    font.setPixelSize(pixelSize);
    // A character the font lacks is not borrowed from another font.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QString glyph(Icon icon) {
    return QString(QChar(static_cast<char16_t>(icon)));
}

void paintIcon(QPainter& painter, Icon icon, const QRectF& box, int pixelSize) {
    if (icon != Icon::keyboard) {
        // This font stays set on the caller's painter; only the drawn branch below saves and
        // restores its state.
        painter.setFont(iconFont(pixelSize));
        painter.drawText(box, Qt::AlignCenter, glyph(icon));
        return;
    }
    // An outlined keyboard on the font's 24-unit grid: the case, two rows of keys and the space bar.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = pixelSize / 24.0;
    // Puts grid point (12, 12) on the centre of the box: at pixelSize 48 a unit is 2 pixels, so
    // the origin lies 24 pixels left of and above the centre.
    painter.translate(box.center() - QPointF(12 * unit, 12 * unit));
    painter.scale(unit, unit);
    const QColor ink = painter.pen().color();
    // The ink was read before this pen replaces it. The width of 2 is in grid units and scales
    // with the icon.
    painter.setPen(QPen(ink, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    // The keys span x from 5.5 to 18.3 (5.5 + 4 * 2.8 + 1.6), inside the case that runs from 3 to
    // 21.
    for (int row = 0; row < 2; ++row)
        for (int key = 0; key < 5; ++key)
            painter.drawRect(QRectF(5.5 + key * 2.8, 8.5 + row * 2.6, 1.6, 1.6));
    painter.drawRect(QRectF(8.5, 14, 7, 1.6));
    painter.restore();
}

IconView::IconView(Icon icon, int pixelSize, Role color, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_size(pixelSize)
    , m_color(color) {
    setFixedSize(pixelSize, pixelSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(m_color());
    paintIcon(p, m_icon, rect(), m_size);
}

QIcon makeIcon(Icon icon, const QColor& color, int pixelSize) {
    // Twice the pixels at a ratio of 2: a 24-pixel icon gets a 48 by 48 pixmap but is still
    // painted in coordinates from 0 to 24.
    QPixmap pixmap(pixelSize * 2, pixelSize * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(color);
    paintIcon(painter, icon, QRect(0, 0, pixelSize, pixelSize), pixelSize);
    return QIcon(pixmap);
}

} // namespace veltrin
