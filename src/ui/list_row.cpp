/*
 * Builds a list row as a single button whose disc and texts let the mouse through, so presses over
 * them land on the row. One flag, m_clickable, decides whether the row highlights, accepts
 * presses, takes the focus and offers a press action to screen readers. The title is held both as
 * the button's text and in a label, and the detail both in a label and as the accessible
 * description, so changes have to go through setTitle and setDetail to keep the copies in step.
 */
#include "ui/list_row.h"

#include "ui/pieces.h"
#include "ui/theme.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace veltrin {

namespace {
// The icon in a disc of its own colour, washed out.
class IconDisc final : public QWidget {
public:
    IconDisc(Icon icon, IconView::Role color, QWidget* parent)
        : QWidget(parent)
        , m_icon(icon)
        , m_color(color) {
        setFixedSize(40, 40);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The colour is asked for at each paint. The wash is a copy, so the glyph is still painted
        // in the full ink.
        const QColor ink = m_color();
        QColor wash = ink;
        wash.setAlphaF(0.14f);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawEllipse(QRectF(rect()));
        p.setPen(ink);
        paintIcon(p, m_icon, rect(), 22);
    }

private:
    Icon m_icon;
    IconView::Role m_color;
};

// A row with an action is a button to screen readers; one that only shows reads as text, with no action
// that would do nothing.
class RowAccessible final : public QAccessibleWidget {
public:
    explicit RowAccessible(ListRow* row)
        : QAccessibleWidget(row, QAccessible::Button) {}

    ListRow* row() const { return static_cast<ListRow*>(widget()); }
    // Worked out on each query, not fixed by the Button passed to the constructor, so it follows
    // later calls of setClickable.
    QAccessible::Role role() const override {
        return row()->clickable() ? QAccessible::Button : QAccessible::StaticText;
    }
    QStringList actionNames() const override {
        if (!row()->clickable())
            return {};
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (!row()->clickable())
            return;
        if (name == pressAction())
            row()->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* rowAccessibleFactory(const QString& className, QObject* object) {
    // The class name must match the namespace and class exactly; the cast below relies on it.
    // Returning null for other objects lets Qt go on to its other factories.
    if (className == QLatin1String("veltrin::ListRow") && object && object->isWidgetType())
        return new RowAccessible(static_cast<ListRow*>(object));
    return nullptr;
}
} // namespace

ListRow::ListRow(Icon icon, const QString& title, const QString& detail, QWidget* parent,
                 IconView::Role iconColor)
    : QAbstractButton(parent) {
    // Qt keeps one of each factory however often it is installed.
    QAccessible::installFactory(rowAccessibleFactory);
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(16, 12, 16, 12);
    m_row->setSpacing(16);
    // The accent is passed as a function, not as a colour, so the disc reads it afresh when it
    // paints.
    m_row->addWidget(new IconDisc(icon, iconColor ? iconColor : &Palette::accent, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setFont(pixelFont(15, QFont::DemiBold));
    m_title->setWordWrap(true);
    m_title->setTextFormat(Qt::PlainText);
    m_detail = new QLabel(detail, this);
    m_detail->setFont(pixelFont(13));
    m_detail->setProperty("muted", true);
    m_detail->setWordWrap(true);
    m_detail->setTextFormat(Qt::PlainText);
    // A hidden label takes no room in the layout, so a row without a detail has its title centred
    // beside the icon.
    m_detail->setVisible(!detail.isEmpty());
    for (QLabel* label : {m_title, m_detail})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    m_row->addLayout(texts, 1);
}

void ListRow::setTitle(const QString& title) {
    // The button's own text serves as the record of the current title; an unchanged one causes no
    // new layout.
    if (title == text())
        return;
    setText(title);
    setAccessibleName(title);
    m_title->setText(title);
}

void ListRow::setDetail(const QString& detail) {
    if (detail == m_detail->text())
        return;
    m_detail->setText(detail);
    // Visibility follows the text both ways: a row built without a detail gains its second line
    // here, and an empty text removes it.
    m_detail->setVisible(!detail.isEmpty());
    setAccessibleDescription(detail);
}

QString ListRow::detail() const {
    return m_detail->text();
}

void ListRow::setClickable(bool clickable) {
    m_clickable = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Without a focus policy the row is passed over by Tab, so the keyboard does not stop on a row
    // that does nothing.
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    update();
}

// The row becomes the parent and so deletes the widget with itself. Each call appends at the end;
// an earlier control is not replaced.
void ListRow::setTrailing(QWidget* widget) {
    widget->setParent(this);
    m_row->addWidget(widget, 0, Qt::AlignVCenter);
}

QSize ListRow::sizeHint() const {
    // The floor applies to each side by itself: a layout asking for 400 by 50 gives 400 by 64.
    return layout()->sizeHint().expandedTo({320, 64});
}

QSize ListRow::minimumSizeHint() const {
    // Leaves out the 320 by 64 floor, so a narrow parent can still squeeze the row and let its
    // texts wrap.
    return layout()->minimumSize();
}

void ListRow::paintEvent(QPaintEvent*) {
    if (!m_clickable)
        return;
    // A row pressed from the keyboard counts as hovered even when the mouse is elsewhere, so the
    // press shows.
    const bool hovered = underMouse() || isDown();
    if (!hovered && !hasFocus())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = Palette::line();
    // With the focus alone the fill is fully transparent and only the accent outline remains;
    // hovering gives 0.55 and pressing 0.9.
    tint.setAlphaF(!hovered ? 0.0f : isDown() ? 0.9f : 0.55f);
    p.setPen(hasFocus() ? QPen(Palette::accent(), 1) : Qt::NoPen);
    p.setBrush(tint);
    // The half pixels centre the 1-pixel outline on whole pixels: in a 320 by 64 row it runs from
    // (4.5, 2.5) to (315.5, 61.5).
    p.drawRoundedRect(QRectF(rect()).adjusted(4.5, 2.5, -4.5, -2.5), 8, 8);
}

bool ListRow::hitButton(const QPoint& pos) const {
    // On a miss QAbstractButton ignores the press, so a row without an action passes it on to its
    // parent.
    return m_clickable && QAbstractButton::hitButton(pos);
}

void ListRow::keyPressEvent(QKeyEvent* event) {
    // Return and Enter press the row as Space does.
    if (m_clickable && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Shows the pressed state briefly before the click is emitted, which a plain click() would
        // not let the user see.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace veltrin
