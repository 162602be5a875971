#include "ui/home_list.h"

#include "ui/pieces.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace veltrin {

namespace {
constexpr int kCardHeight = CardArea::kCardHeight;
constexpr int kGridPitch = kCardHeight + CardArea::kGridGap;
constexpr int kListPitch = kCardHeight + CardArea::kListGap;
constexpr int kEdgeScroll = 48; // pointer this close to an edge scrolls while dragging

} // namespace

CardArea::CardArea(Hooks hooks, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("accountArea"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(40);
    // Both layouts paint the page colour behind the cards.
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Accounts"));

    m_empty = new QLabel(viewport());
    m_empty->setObjectName(QStringLiteral("emptyText"));
    m_empty->setProperty("muted", true);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setFont(pixelFont(14));
    m_empty->hide();

    m_autoScroll.setInterval(16);
    connect(&m_autoScroll, &QTimer::timeout, this, &CardArea::autoScroll);
}

CardArea::~CardArea() {
    for (const QAccessible::Id id : m_items)
        QAccessible::deleteAccessibleInterface(id);
}

void CardArea::display(int count, Arrangement arrangement, const QString& emptyText) {
    if (m_drag && (arrangement != Arrangement::reorderableList || m_drag->from >= count || !m_drag->card)) {
        m_drag.reset();
        m_autoScroll.stop();
    }
    if (count < m_count && m_items.size() > size_t(count)) {
        for (size_t i = size_t(count); i < m_items.size(); ++i)
            QAccessible::deleteAccessibleInterface(m_items[i]);
        m_items.resize(size_t(count));
    }
    m_count = count;
    m_arrangement = arrangement;
    if (m_empty->text() != emptyText)
        m_empty->setText(emptyText);
    m_empty->setVisible(count == 0 && !emptyText.isEmpty());
    updateScrollRange();
    layoutCards();
}

QString CardArea::emptyText() const {
    return m_empty->isVisibleTo(this) ? m_empty->text() : QString();
}

int CardArea::columns() const {
    if (m_arrangement != Arrangement::grid)
        return 1;
    // As many tiles as fit at the width where the kind line and the website both read whole.
    const int inner = viewport()->width() - 2 * kGridMargin;
    return std::max(1, (inner + kGridGap) / (AccountCard::wholeTopRowWidth() + kGridGap));
}

QRect CardArea::slotRect(int position) const {
    const int width = viewport()->width();
    if (m_arrangement == Arrangement::grid) {
        const int cols = columns();
        const double inner = width - 2 * kGridMargin;
        const double tile = (inner - (cols - 1) * kGridGap) / cols;
        const int col = position % cols;
        const int row = position / cols;
        const double left = kGridMargin + col * (tile + kGridGap);
        const int x0 = int(std::lround(left));
        const int x1 = int(std::lround(left + tile));
        return {x0, kGridMargin + row * kGridPitch, x1 - x0, kCardHeight};
    }
    return {kListSide, kListTop + position * kListPitch, width - 2 * kListSide, kCardHeight};
}

int CardArea::contentHeight() const {
    if (m_count == 0)
        return 0;
    switch (m_arrangement) {
    case Arrangement::grid: {
        const int rows = (m_count + columns() - 1) / columns();
        return 2 * kGridMargin + rows * kCardHeight + (rows - 1) * kGridGap;
    }
    case Arrangement::list:
        return kListTop + m_count * kCardHeight + (m_count - 1) * kListGap + kListBottom;
    case Arrangement::reorderableList:
        // Every row is followed by its gap, the last one too.
        return kListTop + m_count * kListPitch + kListBottom;
    }
    return 0;
}

void CardArea::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

std::pair<int, int> CardArea::rangeInView() const {
    if (m_count == 0)
        return {0, 0};
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    int first = 0;
    int last = 0;
    if (m_arrangement == Arrangement::grid) {
        const int cols = columns();
        first = std::max(0, (top - kGridMargin) / kGridPitch) * cols;
        last = (std::max(0, bottom - kGridMargin) / kGridPitch + 1) * cols;
    } else {
        first = std::max(0, (top - kListTop) / kListPitch);
        last = std::max(0, bottom - kListTop) / kListPitch + 1;
    }
    if (m_drag) {
        // Rows shift by one place around a dragged row.
        first -= 1;
        last += 1;
    }
    return {std::clamp(first, 0, m_count), std::clamp(last, 0, m_count)};
}

int CardArea::shownSlot(int position) const {
    if (!m_drag)
        return position;
    const int from = m_drag->from;
    const int to = m_drag->target;
    if (from < to && position > from && position <= to)
        return position - 1;
    if (to < from && position >= to && position < from)
        return position + 1;
    return position;
}

AccountCard* CardArea::takeCard() {
    if (!m_spare.empty()) {
        AccountCard* card = m_spare.back();
        m_spare.pop_back();
        return card;
    }
    auto* card = new AccountCard(viewport());
    card->setFocusProxy(this);
    card->moreButton()->installEventFilter(this);
    card->nextButton()->installEventFilter(this);
    DragHandle* handle = card->dragHandle();
    connect(handle, &DragHandle::dragStarted, this, [this, card](QPointF at) { beginDrag(card, at); });
    connect(handle, &DragHandle::dragMoved, this, &CardArea::dragTo);
    connect(handle, &DragHandle::dragEnded, this, &CardArea::endDrag);
    return card;
}

void CardArea::layoutCards() {
    auto [first, last] = rangeInView();
    // The list may have shrunk since display(); the next redraw sets the range right.
    const int live = m_hooks.count ? m_hooks.count() : m_count;
    last = std::min(last, live);
    first = std::min(first, last);
    std::vector<CardModel> models;
    models.reserve(std::max(0, last - first));
    for (int position = first; position < last; ++position)
        models.push_back(m_hooks.makeCard(position));

    // A card stays with its account while that account is in view.
    QHash<const Account*, AccountCard*> current;
    for (AccountCard* card : m_inView)
        current.insert(card->account().get(), card);
    if (m_drag && m_drag->card)
        current.insert(m_drag->card->account().get(), m_drag->card);
    std::vector<AccountCard*> cards(models.size(), nullptr);
    for (size_t i = 0; i < models.size(); ++i) {
        const auto it = current.find(models[i].account.get());
        if (it != current.end()) {
            cards[i] = it.value();
            current.erase(it);
        }
    }

    // The dragged row stays even when it has scrolled out of view.
    AccountCard* dragged = m_drag ? m_drag->card.data() : nullptr;
    if (dragged && (m_drag->from < first || m_drag->from >= last)) {
        CardModel model = m_drag->from < live ? m_hooks.makeCard(m_drag->from) : CardModel{};
        if (model.account != dragged->account()) {
            m_drag.reset();
            m_autoScroll.stop();
            dragged = nullptr;
        } else {
            current.remove(dragged->account().get());
            dragged->setModel(std::move(model));
        }
    }
    for (AccountCard* card : std::as_const(current)) {
        if (card == dragged)
            continue;
        card->hide();
        m_spare.push_back(card);
    }
    for (AccountCard*& card : cards) {
        if (!card)
            card = takeCard();
    }

    const int scroll = verticalScrollBar()->value();
    for (size_t i = 0; i < models.size(); ++i) {
        AccountCard* card = cards[i];
        const int position = first + int(i);
        card->setModel(std::move(models[i]));
        QRect box = slotRect(shownSlot(position));
        if (dragged && card == dragged)
            box.moveTop(int(std::lround(m_drag->top)));
        card->setGeometry(box.translated(0, -scroll));
        card->show();
    }
    if (dragged) {
        if (std::find(cards.begin(), cards.end(), dragged) == cards.end()) {
            QRect box = slotRect(m_drag->from);
            box.moveTop(int(std::lround(m_drag->top)));
            dragged->setGeometry(box.translated(0, -scroll));
        }
        dragged->raise();
    }
    m_inView = std::move(cards);
    m_first = first;
    orderTabs();
}

void CardArea::orderTabs() {
    if (m_inView == m_tabOrder)
        return;
    m_tabOrder = m_inView;
    QWidget* previous = this;
    for (AccountCard* card : m_inView) {
        for (QWidget* button : {static_cast<QWidget*>(card->nextButton()), static_cast<QWidget*>(card->moreButton())}) {
            setTabOrder(previous, button);
            previous = button;
        }
    }
}

void CardArea::ensureVisible(int position) {
    if (position < 0 || position >= m_count)
        return;
    const QRect box = slotRect(position);
    QScrollBar* bar = verticalScrollBar();
    const int gap = m_arrangement == Arrangement::grid ? kGridGap : kListGap;
    // In the list, the floating add button covers the bottom of the view.
    const int below = m_arrangement == Arrangement::grid ? kGridGap : kListBottom;
    if (box.top() - gap < bar->value())
        bar->setValue(box.top() - gap);
    else if (box.bottom() + below > bar->value() + viewport()->height())
        bar->setValue(box.bottom() + below - viewport()->height() + 1);
}

void CardArea::scrollToRowOf(int position) {
    if (position <= 0 || position >= m_count) {
        verticalScrollBar()->setValue(0);
        return;
    }
    // The gap above the row shows, and nothing of the row before.
    const int gap = m_arrangement == Arrangement::grid ? kGridGap : kListGap;
    verticalScrollBar()->setValue(slotRect(position).top() - gap);
}

int CardArea::current() const {
    return m_hooks.current ? std::clamp(m_hooks.current(), 0, std::max(0, m_count - 1)) : 0;
}

bool CardArea::inView(int position) const {
    const QRect box = slotRect(position).translated(0, -verticalScrollBar()->value());
    return viewport()->rect().intersects(box);
}

QRect CardArea::globalSlotRect(int position) const {
    const QRect box = slotRect(position).translated(0, -verticalScrollBar()->value());
    return {viewport()->mapToGlobal(box.topLeft()), box.size()};
}

void CardArea::focusPosition(int position) {
    if (position < 0 || position >= m_count)
        return;
    if (m_hooks.select)
        m_hooks.select(position);
    ensureVisible(position);
    if (!hasFocus())
        setFocus(Qt::OtherFocusReason);
    else
        announceCurrent();
}

bool CardArea::canMove() const {
    return m_hooks.moveBy && m_hooks.canMove && m_hooks.canMove();
}

void CardArea::moveBy(int position, int step) {
    if (!canMove() || position + step < 0 || position + step >= m_count)
        return;
    m_hooks.moveBy(position, step);
    ensureVisible(position + step);
    announceCurrent();
}

namespace {
CardArea::ItemFactory& itemFactory() {
    static CardArea::ItemFactory factory = nullptr;
    return factory;
}
} // namespace

void CardArea::setAccessibleItemFactory(ItemFactory factory) {
    itemFactory() = factory;
}

QAccessibleInterface* CardArea::accessibleItem(int position) {
    if (position < 0 || position >= m_count || !itemFactory())
        return nullptr;
    if (m_items.size() <= size_t(position))
        m_items.resize(size_t(position) + 1, 0);
    QAccessible::Id& id = m_items[size_t(position)];
    if (id == 0)
        id = QAccessible::registerAccessibleInterface(itemFactory()(this, position));
    return QAccessible::accessibleInterface(id);
}

void CardArea::announceCurrent() {
    if (!QAccessible::isActive() || !hasFocus() || m_count == 0)
        return;
    QAccessibleInterface* item = accessibleItem(current());
    QAccessibleEvent focus(item, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
    QAccessibleEvent selection(item, QAccessible::Selection);
    QAccessible::updateAccessibility(&selection);
}

void CardArea::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    announceCurrent();
}

AccountCard* CardArea::cardAt(int position) const {
    const int i = position - m_first;
    if (i < 0 || i >= int(m_inView.size()))
        return nullptr;
    return m_inView[size_t(i)];
}

void CardArea::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_empty->setGeometry(viewport()->rect().adjusted(24, 0, -24, 0));
    updateScrollRange();
    layoutCards();
}

void CardArea::scrollContentsBy(int, int) {
    // The cards are placed anew rather than the viewport's pixels moved.
    layoutCards();
    const int top = verticalScrollBar()->value();
    m_firstInView = 0;
    for (int position = rangeInView().first; position < m_count; ++position) {
        if (slotRect(position).bottom() >= top) {
            m_firstInView = position;
            break;
        }
    }
}

bool CardArea::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress)
        setFocus(Qt::MouseFocusReason);
    return QAbstractScrollArea::viewportEvent(event);
}

bool CardArea::handleKey(QKeyEvent* event) {
    constexpr auto chords = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
    if ((event->modifiers() & chords) == Qt::AltModifier && canMove()) {
        // Alt and an arrow move the selected account, as a drag or the card's menu does.
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left:
            moveBy(current(), -1);
            return true;
        case Qt::Key_Down:
        case Qt::Key_Right:
            moveBy(current(), +1);
            return true;
        default:
            return false;
        }
    }
    if (event->modifiers() & chords)
        return false;
    switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Right:
        m_hooks.move(+1);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Left:
        m_hooks.move(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_hooks.activate();
        return true;
    default:
        return false;
    }
}

void CardArea::keyPressEvent(QKeyEvent* event) {
    if (!handleKey(event))
        QAbstractScrollArea::keyPressEvent(event);
}

bool CardArea::eventFilter(QObject* watched, QEvent* event) {
    // The buttons on the cards belong to the area's keyboard region: arrows still move the selection,
    // and Return or Enter presses the focused button rather than copying.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QAbstractButton*>(watched);
        const bool plain = !(key->modifiers() &
                             (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier));
        if (button && plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            button->click();
            return true;
        }
        if (handleKey(key))
            return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void CardArea::beginDrag(AccountCard* card, QPointF globalPos) {
    if (m_arrangement != Arrangement::reorderableList || m_drag || !card->account())
        return;
    const int from = card->model().position;
    const qreal top = slotRect(from).top();
    const qreal pointer = viewport()->mapFromGlobal(globalPos).y() + verticalScrollBar()->value();
    m_drag = Drag{card, from, from, pointer - top, top, globalPos};
    card->raise();
    m_autoScroll.start();
}

void CardArea::dragTo(QPointF globalPos) {
    if (!m_drag)
        return;
    m_drag->lastGlobal = globalPos;
    const qreal pointer = viewport()->mapFromGlobal(globalPos).y() + verticalScrollBar()->value();
    const qreal highest = slotRect(0).top();
    const qreal lowest = slotRect(m_count - 1).top();
    m_drag->top = std::clamp(pointer - m_drag->grabOffset, highest, lowest);
    m_drag->target = std::clamp(int(std::lround((m_drag->top - kListTop) / kListPitch)), 0, m_count - 1);
    layoutCards();
}

void CardArea::endDrag() {
    if (!m_drag)
        return;
    const Drag drag = *m_drag;
    m_drag.reset();
    m_autoScroll.stop();
    // The list may have changed under the drag; a row only moves if it is still where it was picked up.
    const int live = m_hooks.count ? m_hooks.count() : m_count;
    const bool stillThere =
        drag.card && drag.from < live && m_hooks.makeCard(drag.from).account == drag.card->account();
    if (stillThere && drag.target != drag.from && drag.target < live && m_hooks.reorder)
        m_hooks.reorder(drag.from, drag.target);
    else
        layoutCards();
}

void CardArea::autoScroll() {
    if (!m_drag) {
        m_autoScroll.stop();
        return;
    }
    const int y = int(viewport()->mapFromGlobal(m_drag->lastGlobal).y());
    const int height = viewport()->height();
    int delta = 0;
    if (y < kEdgeScroll)
        delta = -std::max(1, (kEdgeScroll - y) / 3);
    else if (y > height - kEdgeScroll)
        delta = std::max(1, (y - (height - kEdgeScroll)) / 3);
    QScrollBar* bar = verticalScrollBar();
    const int before = bar->value();
    if (delta != 0)
        bar->setValue(before + delta);
    if (bar->value() != before)
        dragTo(m_drag->lastGlobal);
}

} // namespace veltrin
