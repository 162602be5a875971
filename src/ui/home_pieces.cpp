// The sidebar of the home screen's wide layout.
#include "ui/home.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace veltrin {

// --- Sidebar ---

namespace {
// One entry of the sidebar: an icon and a label, on a card when it is where the user is.
class SidebarItem final : public QAbstractButton {
public:
    // Whether the item is active is fixed when it is made. The text serves both as the painted
    // label and as the name given to screen readers.
    SidebarItem(Icon icon, const QString& label, bool active, QWidget* parent)
        : QAbstractButton(parent)
        , m_icon(icon)
        , m_active(active) {
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt send the HoverEnter and HoverLeave events that drive the fade in event().
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The value is the share of the hover tint, 0 to 1, and each step of the animation
        // repaints the item.
        m_fade.setDuration(200);
        m_fade.setStartValue(0.0);
        m_fade.setEndValue(1.0);
        connect(&m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

    // The height is fixed at 42 by the size policy; the width is only a wish, as the item expands
    // to fill its column.
    QSize sizeHint() const override { return {180, 42}; }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) {
            // Turning the direction makes a running fade go back from where it is: a pointer that
            // leaves after 50 ms, at 0.25, fades out in another 50 ms. Only an idle fade has to be
            // started, from the end its direction begins at.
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
        // Once the fade rests, its value counts only while the pointer is over the item, so no
        // tint stays behind when the pointer is gone.
        const qreal hover = m_fade.state() == QAbstractAnimation::Running || underMouse()
                                ? m_fade.currentValue().toReal()
                                : 0.0;
        // The active item is drawn as a card and ignores the hover share; on both kinds the accent
        // outline marks the keyboard focus.
        if (m_active) {
            p.setPen(QPen(hasFocus() ? Palette::accent() : Palette::line(), 1));
            p.setBrush(Palette::card());
            p.drawRoundedRect(box, 8, 8);
        } else {
            QColor tint = Palette::line();
            // Replaces the line colour's alpha: full hover gives 0.6, a fade halfway 0.3, and no
            // hover an invisible fill.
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
        // QRect::right() is the last column inside the icon, 31, so the text starts at 44, 12
        // after the icon. In the sidebar, where an item is 220 - 28 = 192 wide, the text gets 141
        // and ends 7 before the edge.
        p.drawText(QRect(iconBox.right() + 13, 0, width() - iconBox.right() - 20, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    Icon m_icon;
    bool m_active;
    QVariantAnimation m_fade;
};
} // namespace

// Builds the column from top to bottom: brand, entries, a stretch, then the footer. Both functions
// are called without a test when their entry is clicked, so neither may be empty.
Sidebar::Sidebar(std::function<void()> openAdd, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(220);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 22, 14, 16);
    column->setSpacing(6);

    auto* brand = new QHBoxLayout;
    // With the column's margin of 14 this puts the brand 20 from the edge, in line with the footer
    // text, which has the same inset.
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
    // The function is moved into the connection, which keeps it as long as the sidebar and the
    // entry live.
    connect(add, &QAbstractButton::clicked, this, [run = std::move(openAdd)] { run(); });
    connect(settings, &QAbstractButton::clicked, this, [run = std::move(openSettings)] { run(); });
    for (QWidget* item :
         {static_cast<QWidget*>(accounts), static_cast<QWidget*>(add), static_cast<QWidget*>(settings)})
        column->addWidget(item);

    // Takes up the spare height, keeping the entries at the top and the footer at the bottom.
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
    // The colour is read at each paint, so a changed palette needs no more than a repaint here.
    p.fillRect(rect(), Palette::panel());
}

} // namespace veltrin
