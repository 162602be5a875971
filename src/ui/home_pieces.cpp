// The home screen's small pieces: the code and title helpers, the caps label, pill and count badge, and
// the sidebar.
#include "ui/home.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace veltrin {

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
    spoken.reserve(code.size() * 2);
    for (const QChar c : code) {
        if (!spoken.isEmpty())
            spoken += u' ';
        spoken += c;
    }
    return spoken;
}

QFont pixelFont(qreal pixels, int weight) {
    QFont font = QGuiApplication::font();
    if (pixels == std::floor(pixels)) {
        font.setPixelSize(int(pixels));
    } else {
        // Fractional pixel sizes only exist as point sizes.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        font.setPointSizeF(pixels * 72.0 / dpi);
    }
    font.setWeight(QFont::Weight(weight));
    return font;
}

// --- CapsLabel ---

CapsLabel::CapsLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    setFont(font());
    setTextFormat(Qt::PlainText);
}

QFont CapsLabel::font() {
    QFont f = pixelFont(10.5, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    return f;
}

QSize CapsLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(text().toUpper()))),
                 int(std::ceil(metrics.height())));
}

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
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void Pill::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QFont Pill::font() {
    return pixelFont(12, QFont::DemiBold);
}

QSizeF Pill::sizeFor(const QString& text) {
    const QFontMetricsF metrics(font());
    return {metrics.horizontalAdvance(text) + 2 * kPillPadX + 1, metrics.height() + 2 * kPillPadY};
}

QSize Pill::sizeHint() const {
    const QSizeF size = sizeFor(m_text);
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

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
    const QRectF shape = box.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    const qreal radius = shape.height() / 2;
    painter.drawRoundedRect(shape, radius, radius);
    const QFont f = font();
    painter.setFont(f);
    painter.setPen(Palette::text());
    const QRectF inner = box.adjusted(kPillPadX, 0, -kPillPadX, 0);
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
    setAccessibleName(QStringLiteral("0 accounts"));
}

void CountBadge::setValue(int value) {
    if (value == m_value)
        return;
    m_value = value;
    setAccessibleName(value == 1 ? QStringLiteral("1 account") : QStringLiteral("%1 accounts").arg(value));
    updateGeometry();
    update();
}

QSize CountBadge::sizeHint() const {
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

// --- Sidebar ---

namespace {
// One entry of the sidebar: an icon and a label, on a card when it is where the user is.
class SidebarItem final : public QAbstractButton {
public:
    SidebarItem(Icon icon, const QString& label, bool active, QWidget* parent)
        : QAbstractButton(parent)
        , m_icon(icon)
        , m_active(active) {
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_fade.setDuration(200);
        m_fade.setStartValue(0.0);
        m_fade.setEndValue(1.0);
        connect(&m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

    QSize sizeHint() const override { return {180, 42}; }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) {
            m_fade.setDirection(e->type() == QEvent::HoverEnter ? QAbstractAnimation::Forward
                                                                : QAbstractAnimation::Backward);
            if (m_fade.state() != QAbstractAnimation::Running)
                m_fade.start();
        }
        return QAbstractButton::event(e);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal hover = m_fade.state() == QAbstractAnimation::Running || underMouse()
                                ? m_fade.currentValue().toReal()
                                : 0.0;
        if (m_active) {
            p.setPen(QPen(hasFocus() ? Palette::accent() : Palette::line(), 1));
            p.setBrush(Palette::card());
            p.drawRoundedRect(box, 8, 8);
        } else {
            QColor tint = Palette::line();
            tint.setAlphaF(float(0.6 * hover));
            p.setPen(hasFocus() ? QPen(Palette::accent(), 1) : Qt::NoPen);
            p.setBrush(tint);
            p.drawRoundedRect(box, 8, 8);
        }
        const QColor ink = m_active ? Palette::text() : Palette::muted();
        p.setPen(ink);
        const QRect iconBox(12, (height() - 20) / 2, 20, 20);
        paintIcon(p, m_icon, iconBox, 20);
        p.setFont(pixelFont(14, QFont::DemiBold));
        p.drawText(QRect(iconBox.right() + 13, 0, width() - iconBox.right() - 20, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    Icon m_icon;
    bool m_active;
    QVariantAnimation m_fade;
};
} // namespace

Sidebar::Sidebar(std::function<void()> openAdd, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(220);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 22, 14, 16);
    column->setSpacing(6);

    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(6, 0, 0, 0);
    brand->setSpacing(10);
    brand->addWidget(new IconView(Icon::shield, 38, &Palette::accent, this));
    auto* words = new QVBoxLayout;
    words->setSpacing(0);
    auto* name = new QLabel(QStringLiteral("VELTRIN"), this);
    QFont nameFont = pixelFont(17, QFont::ExtraBold);
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    name->setFont(nameFont);
    auto* kind = new QLabel(QStringLiteral("AUTH"), this);
    QFont kindFont = pixelFont(11);
    kindFont.setLetterSpacing(QFont::AbsoluteSpacing, 5);
    kind->setFont(kindFont);
    kind->setProperty("muted", true);
    words->addWidget(name);
    words->addWidget(kind);
    brand->addLayout(words);
    brand->addStretch(1);
    column->addLayout(brand);
    column->addSpacing(22);

    auto* accounts = new SidebarItem(Icon::key, QStringLiteral("Accounts"), true, this);
    accounts->setObjectName(QStringLiteral("sidebarAccounts"));
    auto* add = new SidebarItem(Icon::addCircleOutline, QStringLiteral("Add account"), false, this);
    add->setObjectName(QStringLiteral("sidebarAdd"));
    auto* settings = new SidebarItem(Icon::settings, QStringLiteral("Settings"), false, this);
    settings->setObjectName(QStringLiteral("sidebarSettings"));
    connect(add, &QAbstractButton::clicked, this, [run = std::move(openAdd)] { run(); });
    connect(settings, &QAbstractButton::clicked, this, [run = std::move(openSettings)] { run(); });
    for (QWidget* item :
         {static_cast<QWidget*>(accounts), static_cast<QWidget*>(add), static_cast<QWidget*>(settings)})
        column->addWidget(item);

    column->addStretch(1);
    auto* divider = new QFrame(this);
    divider->setProperty("divider", "true");
    column->addWidget(divider);
    column->addSpacing(8);
    auto* footer = new QLabel(QStringLiteral("v0.1.0 · stays on this device"), this);
    footer->setObjectName(QStringLiteral("sidebarFooter"));
    footer->setFont(pixelFont(11));
    footer->setProperty("muted", true);
    footer->setContentsMargins(6, 0, 0, 0);
    column->addWidget(footer);
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::panel());
}

} // namespace veltrin
