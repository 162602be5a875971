#pragma once

#include "ui/home_card.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QPointF>
#include <QPointer>
#include <QTimer>

#include <optional>
#include <utility>
#include <vector>

class QKeyEvent;
class QLabel;

namespace veltrin {

class AccountListModel;
class CardArea;

// What the keyboard and the pointer do in the account area: the arrow keys move the selection, Return or
// Enter copies the selected code, Alt and an arrow move the selected account (as a screen reader's
// action and the grid card's menu do), and a row's handle drags it to another place.
class CardAreaController final : public QObject {
    Q_OBJECT
public:
    CardAreaController(CardArea* area, AccountListModel* model);

    // True when the key was one of the list's.
    bool handleKey(QKeyEvent* event);
    // The selection a step on, shown and announced.
    void step(int by);
    // The list can be reordered now: it is the whole list, not the results of a search.
    bool canMove() const;
    // Moves the account at a position by a step, selected.
    void moveBy(int position, int step);

    void beginDrag(AccountCard* card, QPointF globalPos);
    void dragTo(QPointF globalPos);
    void endDrag();
    // Ends a drag without moving anything (the list changed under it).
    void cancelDrag();
    bool dragging() const { return m_drag.has_value(); }
    AccountCard* draggedCard() const { return m_drag ? m_drag->card.data() : nullptr; }
    int dragFrom() const { return m_drag ? m_drag->from : -1; }
    // The dragged card's top in the contents.
    qreal dragTop() const { return m_drag ? m_drag->top : 0; }
    // Where a position shows while a row is dragged: the rows between its place and where it would land
    // make room for it.
    int shownSlot(int position) const;

Q_SIGNALS:
    // The account at `from` dropped at `to`, a position in the list without it.
    void moveRequested(int from, int to);

private:
    void autoScroll();

    struct Drag {
        QPointer<AccountCard> card;
        int from = 0;
        int target = 0;
        qreal grabOffset = 0; // from the card's top to the pointer
        qreal top = 0;
        QPointF lastGlobal;
    };

    CardArea* m_area;
    AccountListModel* m_model;
    std::optional<Drag> m_drag;
    QTimer m_autoScroll;
};

// The account area of the home screen: the list model's accounts as cards, in a grid or in a list that
// scrolls. Only the cards in view exist as widgets; they are reused as the view scrolls or the list
// changes, a card staying with its account while that account stays in view. Every change makes the
// models of the cards in view only, so its cost follows what is on screen, not the number of accounts;
// the once-a-second tick only hands each card in view its new code and countdown.
class CardArea final : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Arrangement { grid, list, reorderableList };

    static constexpr int kCardHeight = 184;
    static constexpr int kGridMargin = 20;
    static constexpr int kGridGap = 14;
    static constexpr int kListSide = 16;
    static constexpr int kListTop = 4;
    static constexpr int kListBottom = 96;
    static constexpr int kListGap = 12;

    explicit CardArea(AccountListModel* model, QWidget* parent = nullptr);
    ~CardArea() override;

    // The wide layout's grid, or the narrow layout's list (which can be reordered unless it shows the
    // results of a search).
    void setGrid(bool grid);

    AccountListModel* model() const { return m_model; }
    CardAreaController* controller() const { return m_controller; }
    int count() const;
    Arrangement arrangement() const { return m_arrangement; }
    int columns() const;
    // Where a card sits in the scrolled contents.
    QRect slotRect(int position) const;
    // The card of a position, when it is in view.
    AccountCard* cardAt(int position) const;
    // The cards in view, in list order.
    const std::vector<AccountCard*>& cardsInView() const { return m_inView; }
    QString emptyText() const;
    bool dragging() const;
    // Puts the cards' buttons right after the list in the tab order again, after the order around the
    // list was changed.
    void orderTabsAgain() {
        m_tabOrder.clear();
        orderTabs();
    }
    // Scrolls the least needed to show the card of a position whole.
    void ensureVisible(int position);
    // The first position whose card showed, at least in part, when the list was last scrolled (a resize
    // that changes the layout moves it); and scrolling so that a position's row is the first.
    int firstInView() const { return m_firstInView; }
    void scrollToRowOf(int position);

    // Asks, for an account, what its card's click, "Next" or menu asks (a move goes to the controller).
    void request(CardRequest what, const AccountPtr& account);

    // Makes the screen readers' item of a position; set by installCardListAccessible().
    using ItemFactory = QAccessibleInterface* (*)(CardArea* area, int position);
    static void setAccessibleItemFactory(ItemFactory factory);
    // What the card of a position shows, in view or not (screen readers read every position).
    CardModel modelAt(int position) const;
    int current() const;
    bool inView(int position) const;
    QRect globalSlotRect(int position) const;
    // Selects the position, shows its card and gives the list the focus.
    void focusPosition(int position);
    // The item a screen reader sees for a position, made when first asked for.
    QAccessibleInterface* accessibleItem(int position);
    // Tells a screen reader which item has the focus now, when the list has it.
    void announceCurrent();

Q_SIGNALS:
    // A card's click (copy), "Next" or menu entry, or Return on the selected card.
    void requested(veltrin::CardRequest what, const veltrin::AccountPtr& account);
    // An account dragged or moved from `from` to `to`, a position in the list without it.
    void moveRequested(int from, int to);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    friend class CardAreaController;

    // The list or its arrangement changed.
    void listChanged();
    // The time moved on: each card in view takes its new code and countdown.
    void ticked();
    void layoutCards();
    void updateScrollRange();
    int contentHeight() const;
    std::pair<int, int> rangeInView() const;
    AccountCard* takeCard();
    // Tab visits the cards' buttons in the order the cards show.
    void orderTabs();

    AccountListModel* m_model;
    CardAreaController* m_controller;
    bool m_grid = true;
    Arrangement m_arrangement = Arrangement::grid;
    std::vector<AccountCard*> m_inView; // parallel to positions m_first...
    int m_first = 0;
    std::vector<AccountCard*> m_spare;
    QLabel* m_empty;
    int m_firstInView = 0;
    std::vector<AccountCard*> m_tabOrder; // the cards in view when the tab order was last set
    // The ids of the accessible items made so far, by position.
    std::vector<QAccessible::Id> m_items;
};

} // namespace veltrin
