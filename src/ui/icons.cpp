#include "ui/icons.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

namespace veltrin {

QFont iconFont(int pixelSize) {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
    }();
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QString glyph(Icon icon) {
    return QString(QChar(static_cast<char16_t>(icon)));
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
    p.setFont(iconFont(m_size));
    p.drawText(rect(), Qt::AlignCenter, glyph(m_icon));
}

QIcon makeIcon(Icon icon, const QColor& color, int pixelSize) {
    QPixmap pixmap(pixelSize * 2, pixelSize * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(color);
    painter.setFont(iconFont(pixelSize));
    painter.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, glyph(icon));
    return QIcon(pixmap);
}

} // namespace veltrin
