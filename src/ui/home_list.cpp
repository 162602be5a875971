/*
 * Shows the list model's accounts as cards in a scrolled viewport, turning positions into
 * rectangles and rectangles into a pool of reused widgets. List changes enter through listChanged,
 * which settles the arrangement, a running drag and the scroll range before layoutCards places
 * anything; scrolling, resizing and selection changes end in layoutCards as well. That method
 * takes its positions from rangeInView and its rectangles from slotRect, bent by the drag state
 * the controller holds. The scroll bar's value is the one scroll offset: slots are in contents
 * coordinates and are shifted by it just before use.
 */
#include "ui/home_list.h"

#include "ui/account_list_model.h"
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
// From the top of one row to the top of the next: 184 + 14 = 198 in the grid, 184 + 12 = 196 in
// the list.
constexpr int kGridPitch = kCardHeight + CardArea::kGridGap;
constexpr int kListPitch = kCardHeight + CardArea::kListGap;

} // namespace

CardArea::CardArea(AccountListModel* model, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_model(model)
    , m_controller(new CardAreaController(this, model)) {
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

    // A new selection leaves the count, the arrangement and the heights alone, so it needs fresh
    // card models but no new scroll range.
    connect(m_model, &AccountListModel::changed, this, &CardArea::listChanged);
    connect(m_model, &AccountListModel::selectionChanged, this, &CardArea::layoutCards);
    connect(m_model, &AccountListModel::ticked, this, &CardArea::ticked);
    connect(m_controller, &CardAreaController::moveRequested, this, &CardArea::moveRequested);
    // Must come last: it writes to m_empty and asks the controller about a drag.
    listChanged();
}

CardArea::~CardArea() {
    // These interfaces were registered by accessibleItem and belong to no widget, so they must be
    // taken out of Qt's cache here; their items were made for this area.
    for (const QAccessible::Id id : m_items)
        QAccessible::deleteAccessibleInterface(id);
}

void CardArea::setGrid(bool grid) {
    if (grid == m_grid)
        return;
    m_grid = grid;
    listChanged();
}

int CardArea::count() const {
    return m_model->count();
}

bool CardArea::dragging() const {
    return m_controller->dragging();
}

// The order matters. The arrangement comes first because heights and slots depend on it, and a
// drag that no longer fits is cancelled before layoutCards asks where its card goes.
void CardArea::listChanged() {
    const int count = m_model->count();
    m_arrangement = m_grid                  ? Arrangement::grid
                    : m_model->canReorder() ? Arrangement::reorderableList
                                            : Arrangement::list;
    // A drag ends when the list changes under it.
    if (dragging()) {
        const int from = m_controller->dragFrom();
        AccountCard* card = m_controller->draggedCard();
        // The drag lives on only if the same account object is still at the place it was picked up
        // from; the bounds test must come before at(from).
        if (m_arrangement != Arrangement::reorderableList || !card || from >= count ||
            m_model->at(from) != card->account())
            m_controller->cancelDrag();
    }
    // Items stand for positions, not accounts, so those below the new count stay valid and only
    // the ones past the end go.
    if (m_items.size() > size_t(count)) {
        for (size_t i = size_t(count); i < m_items.size(); ++i)
            QAccessible::deleteAccessibleInterface(m_items[i]);
        m_items.resize(size_t(count));
    }
    QString empty;
    if (m_model->total() == 0)
        empty = QStringLiteral("No accounts yet.\nAdd one to scan a setup QR code.");
    else if (count == 0)
        empty = QStringLiteral("No accounts match your search.");
    if (m_empty->text() != empty)
        m_empty->setText(empty);
    m_empty->setVisible(count == 0);
    // Narrowing the range can move the scroll value, which lays out the cards through
    // scrollContentsBy; the call after it covers the case where the value stays.
    updateScrollRange();
    layoutCards();
}

void CardArea::ticked() {
    // The usual second: the same cards in the same places, only the time moved on.
    if (dragging()) {
        // A dragged card scrolled out of view is missing from m_inView, so the loop below would
        // leave its code stale; layoutCards gives it a new model too.
        layoutCards();
        return;
    }
    for (AccountCard* card : m_inView) {
        // The code is looked up by the card's own account; when setTime refuses it, modelAt
        // computes it again, since the string has been moved from.
        auto [code, secondsLeft] = m_model->timeOf(*card->account());
        if (!card->setTime(std::move(code), secondsLeft))
            card->setModel(modelAt(card->model().position));
    }
}

CardModel CardArea::modelAt(int position) const {
    CardModel card;
    card.account = m_model->at(position);
    card.position = position;
    std::tie(card.code, card.secondsLeft) = m_model->timeOf(*card.account);
    card.selected = m_model->showsSelection(position);
    card.inGrid = m_arrangement == Arrangement::grid;
    card.draggable = m_arrangement == Arrangement::reorderableList;
    // The grid has no handles: its cards' menus move them.
    card.movable = card.inGrid && m_model->canReorder();
    return card;
}

void CardArea::request(CardRequest what, const AccountPtr& account) {
    // Requests name an account because its position may have changed since the card was laid out;
    // it is looked up only now.
    if (what == CardRequest::moveEarlier || what == CardRequest::moveLater)
        m_controller->moveBy(m_model->positionOf(account), what == CardRequest::moveEarlier ? -1 : +1);
    else
        Q_EMIT requested(what, account);
}

QString CardArea::emptyText() const {
    // Visibility is judged relative to the area, so the text is reported even while the window
    // itself is hidden.
    return m_empty->isVisibleTo(this) ? m_empty->text() : QString();
}

int CardArea::columns() const {
    if (m_arrangement != Arrangement::grid)
        return 1;
    // As many tiles as fit at the width where the kind line and the website both read whole.
    const int inner = viewport()->width() - 2 * kGridMargin;
    // n tiles need n widths and n - 1 gaps, so one gap is added to both sides of the division.
    // With tiles of at least 300 in a viewport of 1000: inner is 960, and 974 / 314 gives 3
    // columns. A viewport too narrow for one tile still gets one.
    return std::max(1, (inner + kGridGap) / (AccountCard::wholeTopRowWidth() + kGridGap));
}

// The slot in contents coordinates, before scrolling and without the shifts of a drag. Any
// position of 0 or more has one, in view or not.
QRect CardArea::slotRect(int position) const {
    const int width = viewport()->width();
    if (m_arrangement == Arrangement::grid) {
        const int cols = columns();
        const double inner = width - 2 * kGridMargin;
        const double tile = (inner - (cols - 1) * kGridGap) / cols;
        const int col = position % cols;
        const int row = position / cols;
        const double left = kGridMargin + col * (tile + kGridGap);
        // Both edges are rounded, not the width, so errors don't add up and the last tile ends at
        // the margin. In a viewport of 1000 with 3 columns a tile is 310.67 wide: the tiles span
        // 20 to 331, 345 to 655 and 669 to 980, each gap staying 14.
        const int x0 = int(std::lround(left));
        const int x1 = int(std::lround(left + tile));
        return {x0, kGridMargin + row * kGridPitch, x1 - x0, kCardHeight};
    }
    return {kListSide, kListTop + position * kListPitch, width - 2 * kListSide, kCardHeight};
}

int CardArea::contentHeight() const {
    const int count = m_model->count();
    if (count == 0)
        return 0;
    switch (m_arrangement) {
    case Arrangement::grid: {
        // Rounds up to count a part-filled last row: 7 accounts in 3 columns make 3 rows, 40 + 552
        // + 28 = 620 high.
        const int rows = (count + columns() - 1) / columns();
        return 2 * kGridMargin + rows * kCardHeight + (rows - 1) * kGridGap;
    }
    case Arrangement::list:
        return kListTop + count * kCardHeight + (count - 1) * kListGap + kListBottom;
    case Arrangement::reorderableList:
        // Every row is followed by its gap, the last one too.
        return kListTop + count * kListPitch + kListBottom;
    }
    return 0;
}

void CardArea::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

// The positions to lay out, from the first up to but not including the second. A row's trailing
// gap counts as part of it, so a card that has just left the top may still be included. In a grid
// of 3 columns scrolled to 250 in a viewport 600 high, the rows are 230 / 198 = 1 to 830 / 198 =
// 4, giving positions 3 to 15 before the clamp to the count.
std::pair<int, int> CardArea::rangeInView() const {
    const int count = m_model->count();
    if (count == 0)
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
    if (dragging()) {
        // Rows shift by one place around a dragged row.
        first -= 1;
        last += 1;
    }
    return {std::clamp(first, 0, count), std::clamp(last, 0, count)};
}

// Hands out a spare card if there is one. The filters and connections are made once, when a card
// is created, and stay through every reuse, so they must not depend on the account it shows.
AccountCard* CardArea::takeCard() {
    if (!m_spare.empty()) {
        AccountCard* card = m_spare.back();
        m_spare.pop_back();
        return card;
    }
    auto* card = new AccountCard(viewport());
    card->setFocusProxy(this);
    // Keys pressed while a card's button has the focus reach eventFilter.
    card->moreButton()->installEventFilter(this);
    card->nextButton()->installEventFilter(this);
    connect(card, &AccountCard::requested, this, &CardArea::request);
    DragHandle* handle = card->dragHandle();
    connect(handle, &DragHandle::dragStarted, m_controller,
            [this, card](QPointF at) { m_controller->beginDrag(card, at); });
    connect(handle, &DragHandle::dragMoved, m_controller, &CardAreaController::dragTo);
    connect(handle, &DragHandle::dragEnded, m_controller, &CardAreaController::endDrag);
    return card;
}

// Matches the cards to the accounts in view, then sets models and geometry. Cards whose account
// left are put in m_spare before takeCard is asked for new ones, so scrolling a full grid on by
// one row reuses the widgets of the row that went.
void CardArea::layoutCards() {
    const auto [first, last] = rangeInView();
    std::vector<CardModel> models;
    models.reserve(std::max(0, last - first));
    for (int position = first; position < last; ++position)
        models.push_back(modelAt(position));

    // A card stays with its account while that account is in view.
    QHash<const Account*, AccountCard*> current;
    for (AccountCard* card : m_inView)
        current.insert(card->account().get(), card);
    AccountCard* dragged = m_controller->draggedCard();
    // Once scrolled out of view the dragged card is no longer in m_inView; adding it here lets it
    // take its slot again when it returns.
    if (dragged)
        current.insert(dragged->account().get(), dragged);
    std::vector<AccountCard*> cards(models.size(), nullptr);
    for (size_t i = 0; i < models.size(); ++i) {
        const auto it = current.find(models[i].account.get());
        if (it != current.end()) {
            cards[i] = it.value();
            current.erase(it);
        }
    }

    // The dragged row stays even when it has scrolled out of view (a change of the list under it has
    // ended the drag).
    const int from = m_controller->dragFrom();
    if (dragged && (from < first || from >= last)) {
        // Kept out of the spares, from which takeCard could give it to another account in the
        // middle of the drag.
        current.remove(dragged->account().get());
        dragged->setModel(modelAt(from));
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
        // The other rows sit in the slot that makes room for the dragged one; the dragged card
        // keeps its slot's left edge and width, and only its top follows the drag.
        QRect box = slotRect(m_controller->shownSlot(position));
        if (dragged && card == dragged)
            box.moveTop(int(std::lround(m_controller->dragTop())));
        card->setGeometry(box.translated(0, -scroll));
        card->show();
    }
    if (dragged) {
        if (std::find(cards.begin(), cards.end(), dragged) == cards.end()) {
            QRect box = slotRect(from);
            box.moveTop(int(std::lround(m_controller->dragTop())));
            dragged->setGeometry(box.translated(0, -scroll));
        }
        dragged->raise();
    }
    // Replaced together: cardAt finds a position by its distance from m_first.
    m_inView = std::move(cards);
    m_first = first;
    orderTabs();
}

// Chains the area, then each card's "Next" and More buttons. The chain is rebuilt only when the
// cards or their order differ from last time, so ticks and small scrolls cost one comparison.
void CardArea::orderTabs() {
    if (m_inView == m_tabOrder)
        return;
    m_tabOrder = m_inView;
    QWidget* previous = this;
    for (AccountCard* card : m_inView) {
        // The two buttons have different types, and a braced list needs one, hence the casts.
        for (QWidget* button :
             {static_cast<QWidget*>(card->nextButton()), static_cast<QWidget*>(card->moreButton())}) {
            setTabOrder(previous, button);
            previous = button;
        }
    }
}

void CardArea::ensureVisible(int position) {
    if (position < 0 || position >= count())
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
    if (position <= 0 || position >= count()) {
        verticalScrollBar()->setValue(0);
        return;
    }
    // The gap above the row shows, and nothing of the row before.
    const int gap = m_arrangement == Arrangement::grid ? kGridGap : kListGap;
    // In the list, position 3 starts at 592 and the row before ends at 580, which is the value
    // set. Positions in the same grid row give the same value, and the scroll bar clamps one past
    // its range.
    verticalScrollBar()->setValue(slotRect(position).top() - gap);
}

int CardArea::current() const {
    return m_model->selected();
}

bool CardArea::inView(int position) const {
    const QRect box = slotRect(position).translated(0, -verticalScrollBar()->value());
    return viewport()->rect().intersects(box);
}

QRect CardArea::globalSlotRect(int position) const {
    const QRect box = slotRect(position).translated(0, -verticalScrollBar()->value());
    return {viewport()->mapToGlobal(box.topLeft()), box.size()};
}

// Each path announces once: taking the focus leads to focusInEvent, which announces, while an area
// that already has it gets no such event.
void CardArea::focusPosition(int position) {
    if (position < 0 || position >= count())
        return;
    m_model->select(position);
    ensureVisible(position);
    if (!hasFocus())
        setFocus(Qt::OtherFocusReason);
    else
        announceCurrent();
}

namespace {
CardArea::ItemFactory& itemFactory() {
    // Shared by all areas, and null until set; accessibleItem returns null until then.
    static CardArea::ItemFactory factory = nullptr;
    return factory;
}
} // namespace

void CardArea::setAccessibleItemFactory(ItemFactory factory) {
    itemFactory() = factory;
}

QAccessibleInterface* CardArea::accessibleItem(int position) {
    if (position < 0 || position >= count() || !itemFactory())
        return nullptr;
    // Grows the list with zeros, 0 marking an item not made yet: asking for position 7 first
    // leaves 8 entries with one id set.
    if (m_items.size() <= size_t(position))
        m_items.resize(size_t(position) + 1, 0);
    QAccessible::Id& id = m_items[size_t(position)];
    if (id == 0)
        id = QAccessible::registerAccessibleInterface(itemFactory()(this, position));
    return QAccessible::accessibleInterface(id);
}

void CardArea::announceCurrent() {
    if (!QAccessible::isActive() || !hasFocus() || count() == 0)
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
    // The range may start with a row of which only the gap still shows. Scrolled to 190, the
    // list's range starts at 0, but that card ends at 187, so position 1 is the first in view.
    for (int position = rangeInView().first; position < count(); ++position) {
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

void CardArea::keyPressEvent(QKeyEvent* event) {
    if (!m_controller->handleKey(event))
        QAbstractScrollArea::keyPressEvent(event);
}

bool CardArea::eventFilter(QObject* watched, QEvent* event) {
    // The buttons on the cards belong to the area's keyboard region: arrows still move the selection,
    // and Return or Enter presses the focused button rather than copying.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QAbstractButton*>(watched);
        // The keypad modifier is left out of the test, so the keypad's Enter counts as plain.
        const bool plain = !(key->modifiers() &
                             (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier));
        if (button && plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            button->click();
            return true;
        }
        // Keys the controller doesn't take, such as Space, go on to the button.
        if (m_controller->handleKey(key))
            return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace veltrin
