// The account area's controller, declared in home_list.h beside the area it serves.
#include "ui/account_list_model.h"
#include "ui/home_list.h"

#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace veltrin {

namespace {
constexpr int kEdgeScroll = 48; // pointer this close to an edge scrolls while dragging
// Other modifier bits are ignored, above all the keypad bit, which Qt also sets for arrow keys on
// macOS; comparing the raw modifiers would make plain arrows fail there.
constexpr auto kChords = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
} // namespace

CardAreaController::CardAreaController(CardArea* area, AccountListModel* model)
    : QObject(area)
    , m_area(area)
    , m_model(model) {
    // About 60 ticks a second while a drag is on.
    m_autoScroll.setInterval(16);
    connect(&m_autoScroll, &QTimer::timeout, this, &CardAreaController::autoScroll);
}

// True means the key was used up here. Return is used up even when the list is empty, while Alt
// with a key that is not an arrow is passed on.
bool CardAreaController::handleKey(QKeyEvent* event) {
    const bool down = event->key() == Qt::Key_Down || event->key() == Qt::Key_Right;
    const bool up = event->key() == Qt::Key_Up || event->key() == Qt::Key_Left;
    // Alt must be the only chord key. Alt+Shift+Up, or Alt+Up while the list cannot be reordered,
    // falls through to the next test and is left unhandled.
    if ((event->modifiers() & kChords) == Qt::AltModifier && canMove()) {
        // Alt and an arrow move the selected account, as a drag or the card's menu does.
        if (up || down)
            moveBy(m_model->selected(), down ? +1 : -1);
        return up || down;
    }
    if (event->modifiers() & kChords)
        return false;
    if (up || down) {
        step(down ? +1 : -1);
        return true;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_model->count() > 0)
            m_area->request(CardRequest::copy, m_model->at(m_model->selected()));
        return true;
    }
    return false;
}

void CardAreaController::step(int by) {
    if (m_model->count() == 0)
        return;
    m_model->select(m_model->selected() + by);
    m_area->ensureVisible(m_model->selected());
    m_area->announceCurrent();
}

bool CardAreaController::canMove() const {
    return m_model->canReorder();
}

// Serves both the Alt+arrow keys and the screen reader's move actions, so it tests everything
// itself: with 3 accounts, position 2 and step +1 give 3, and nothing happens.
void CardAreaController::moveBy(int position, int step) {
    const int to = position + step;
    if (!canMove() || position < 0 || position >= m_model->count() || to < 0 || to >= m_model->count())
        return;
    // The moved account is the selected one, and the selection stays with it.
    m_model->select(position);
    Q_EMIT moveRequested(position, to);
    // The selection is read again after the signal, since a directly connected receiver may have
    // moved the account by now.
    m_area->ensureVisible(m_model->selected());
    m_area->announceCurrent();
}

void CardAreaController::beginDrag(AccountCard* card, QPointF globalPos) {
    if (m_area->arrangement() != CardArea::Arrangement::reorderableList || m_drag || !card->account())
        return;
    const int from = card->model().position;
    // Slots and pointer are compared in content coordinates, the viewport's y plus the scroll
    // value. A pointer at y 40 with the list scrolled by 200 is at 240; on a row whose top is 210
    // the grab offset is 30.
    const qreal top = m_area->slotRect(from).top();
    const qreal pointer =
        m_area->viewport()->mapFromGlobal(globalPos).y() + m_area->verticalScrollBar()->value();
    // The target starts equal to the origin, so shownSlot shifts no row until dragTo picks another
    // one.
    m_drag = Drag{card, from, from, pointer - top, top, globalPos};
    card->raise();
    m_autoScroll.start();
}

void CardAreaController::dragTo(QPointF globalPos) {
    if (!m_drag)
        return;
    m_drag->lastGlobal = globalPos;
    const qreal pointer =
        m_area->viewport()->mapFromGlobal(globalPos).y() + m_area->verticalScrollBar()->value();
    const qreal highest = m_area->slotRect(0).top();
    const qreal lowest = m_area->slotRect(m_model->count() - 1).top();
    m_drag->top = std::clamp(pointer - m_drag->grabOffset, highest, lowest);
    const qreal pitch = m_area->slotRect(1).top() - highest;
    // Rounding changes the target once the card is half a pitch away: with a pitch of 60, a top
    // 100 below the first slot gives 1.67 and so slot 2.
    m_drag->target = std::clamp(int(std::lround((m_drag->top - highest) / pitch)), 0, m_model->count() - 1);
    m_area->layoutCards();
}

void CardAreaController::endDrag() {
    if (!m_drag)
        return;
    // Copied because cancelDrag empties m_drag. The drag ends before the signal goes out, so a
    // layout done by a receiver sees unshifted slots.
    const Drag drag = *m_drag;
    cancelDrag();
    // A row only moves if it is still where it was picked up.
    const bool stillThere =
        drag.card && drag.from < m_model->count() && m_model->at(drag.from) == drag.card->account();
    // The count is tested again because the list may have shrunk since the target was set. Without
    // a move, the new layout puts the card back in its slot.
    if (stillThere && drag.target != drag.from && drag.target < m_model->count())
        Q_EMIT moveRequested(drag.from, drag.target);
    else
        m_area->layoutCards();
}

void CardAreaController::cancelDrag() {
    m_drag.reset();
    m_autoScroll.stop();
}

// Rows between the origin and the target close up by one. Dragging 1 to 3 shows positions 2 and 3
// in slots 1 and 2; dragging 3 to 1 shows 1 and 2 in slots 2 and 3. The dragged position itself is
// returned unchanged.
int CardAreaController::shownSlot(int position) const {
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

void CardAreaController::autoScroll() {
    if (!m_drag) {
        m_autoScroll.stop();
        return;
    }
    const int y = int(m_area->viewport()->mapFromGlobal(m_drag->lastGlobal).y());
    const int height = m_area->viewport()->height();
    int delta = 0;
    // Speed grows with depth into the edge zone: y 18 gives (48 - 18) / 3 = 10 pixels a tick, y 47
    // rounds down to 0 and is raised to 1. Beyond the viewport y is negative and the scroll faster
    // still.
    if (y < kEdgeScroll)
        delta = -std::max(1, (kEdgeScroll - y) / 3);
    else if (y > height - kEdgeScroll)
        delta = std::max(1, (y - (height - kEdgeScroll)) / 3);
    QScrollBar* bar = m_area->verticalScrollBar();
    const int before = bar->value();
    if (delta != 0)
        bar->setValue(before + delta);
    // The content slid under a pointer that may be standing still, so the card's top and target
    // are worked out again. At either end of the range the bar does not change and nothing is
    // done.
    if (bar->value() != before)
        dragTo(m_drag->lastGlobal);
}

} // namespace veltrin
