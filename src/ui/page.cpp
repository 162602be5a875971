/*
 * Lays out a page as a top bar over a body, and sends the back button and the back keys alike
 * through finish(), which asks the enclosing navigator to pop the page. The page keeps no open
 * flag: isOpen() reads the navigator's stack, so it turns false once the page is taken out, even
 * before it is deleted. Outside a navigator, finish() does nothing.
 */
#include "ui/page.h"

#include "ui/pieces.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrin {

Page::Page(const QString& title, QWidget* parent)
    : QWidget(parent) {
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* row = m_bar = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 20, 8);
    row->setSpacing(8);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setIconSize(QSize(22, 22));
    m_back->setToolTip(QStringLiteral("Back"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    m_back->setCursor(Qt::PointingHandCursor);
    // The lambda drops the signal's bool, which would otherwise convert to a QVariant and become
    // the page's result.
    connect(m_back, &QToolButton::clicked, this, [this] { finish(); });
    row->addWidget(m_back);
    auto* heading = new QLabel(title, bar);
    heading->setObjectName(QStringLiteral("topBarTitle"));
    heading->setFont(pixelFont(22, QFont::Bold));
    // The title takes the spare width, which pushes what addToBar() appends to the right edge.
    row->addWidget(heading, 1);
    column->addWidget(bar);

    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    column->addLayout(m_body, 1);
    refreshIcons();
}

void Page::setScrollingColumn(QWidget* column, const QMargins& margins) {
    auto* scroll = new QScrollArea(this);
    // Not a Tab stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* contents = new QWidget(scroll);
    auto* row = new QHBoxLayout(contents);
    row->setContentsMargins(margins);
    row->setSpacing(0);
    column->setParent(contents);
    // Vertical alignment only: with a horizontal one the column would shrink to its size hint
    // instead of filling the row up to its maximum width.
    row->addWidget(column, 1, Qt::AlignTop);
    scroll->setWidget(contents);
    m_body->addWidget(scroll, 1);
}

void Page::addToBar(QWidget* control) {
    m_bar->addWidget(control);
}

void Page::finish(const QVariant& result) {
    if (!isOpen())
        return;
    // Not null here: isOpen() has just found it.
    Navigator* navigator = Navigator::of(this);
    // Only the page on top closes; one buried under another page waits for the user to come back to it.
    if (navigator->top() == this)
        navigator->pop(result);
}

// A popped page stays a child of the navigator until it is deleted, so finding one is not enough.
// indexOf() is then -1, and it is 0 for the root, which never closes.
bool Page::isOpen() const {
    const Navigator* navigator = Navigator::of(this);
    return navigator && navigator->indexOf(const_cast<Page*>(this)) > 0;
}

void Page::keyPressEvent(QKeyEvent* event) {
    const bool back = event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back ||
                      (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier);
    if (back) {
        finish();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Page::changeEvent(QEvent* event) {
    // The icon is drawn in the theme's text colour, so a new style or palette needs a new icon.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        refreshIcons();
    QWidget::changeEvent(event);
}

void Page::refreshIcons() {
    m_back->setIcon(makeIcon(Icon::arrowBack, Palette::text(), 22));
}

} // namespace veltrin
