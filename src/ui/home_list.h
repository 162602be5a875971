#pragma once

#include "ui/home_card.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace veltrin {

// The account area of the home screen: cards in a grid or in a list that scrolls. Only the cards in
// view exist as widgets; they are reused as the view scrolls or the list changes, a card staying with
// its account while that account stays in view. Every redraw makes the models of the cards in view
// only, so its cost follows what is on screen, not the number of accounts.
class CardArea final : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Arrangement { grid, list, reorderableList };

    struct Hooks {
        std::function<CardModel(int position)> makeCard;
        std::function<int()> count;         // the cards there are now, which may have changed since display()
        std::function<void(int step)> move; // an arrow key
        std::function<void()> activate;     // Return or Enter
        std::function<void(int from, int to)> reorder; // a row dropped elsewhere; `to` counts without it
        std::function<int()> current;                  // the selected position
        std::function<void(int position)> select;
        // Moves the account at a position by a step (Alt+arrow keys, a screen reader's action), while
        // canMove says the list can be reordered now.
        std::function<void(int position, int step)> moveBy;
        std::function<bool()> canMove;
    };

    static constexpr int kCardHeight = 184;
    static constexpr int kGridMargin = 20;
    static constexpr int kGridGap = 14;
    static constexpr int kListSide = 16;
    static constexpr int kListTop = 4;
    static constexpr int kListBottom = 96;
    static constexpr int kListGap = 12;

    explicit CardArea(Hooks hooks, QWidget* parent = nullptr);
    ~CardArea() override;

    // Shows `count` cards in the arrangement, or the empty text when there are none.
    void display(int count, Arrangement arrangement, const QString& emptyText);

    int count() const { return m_count; }
    Arrangement arrangement() const { return m_arrangement; }
    int columns() const;
    // Where a card sits in the scrolled contents.
    QRect slotRect(int position) const;
    // The card of a position, when it is in view.
    AccountCard* cardAt(int position) const;
    // The cards in view, in list order.
    const std::vector<AccountCard*>& cardsInView() const { return m_inView; }
    QString emptyText() const;
    bool dragging() const { return m_drag.has_value(); }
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

    // Makes the screen readers' item of a position; set by installCardListAccessible().
    using ItemFactory = QAccessibleInterface* (*)(CardArea* area, int position);
    static void setAccessibleItemFactory(ItemFactory factory);
    // For screen readers (card_list_accessible.cpp), at every position, in view or not.
    CardModel modelAt(int position) const { return m_hooks.makeCard(position); }
    int current() const;
    bool inView(int position) const;
    QRect globalSlotRect(int position) const;
    // Selects the position, shows its card and gives the list the focus.
    void focusPosition(int position);
    bool canMove() const;
    void moveBy(int position, int step);
    // The item a screen reader sees for a position, made when first asked for.
    QAccessibleInterface* accessibleItem(int position);
    // Tells a screen reader which item has the focus now, when the list has it.
    void announceCurrent();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Drag {
        QPointer<AccountCard> card;
        int from = 0;
        int target = 0;
        qreal grabOffset = 0; // from the card's top to the pointer
        qreal top = 0;        // the dragged card's top in the contents
        QPointF lastGlobal;
    };

    bool handleKey(QKeyEvent* event);
    void layoutCards();
    void updateScrollRange();
    int contentHeight() const;
    std::pair<int, int> rangeInView() const;
    int shownSlot(int position) const;
    AccountCard* takeCard();
    // Tab visits the cards' buttons in the order the cards show.
    void orderTabs();

    void beginDrag(AccountCard* card, QPointF globalPos);
    void dragTo(QPointF globalPos);
    void endDrag();
    void autoScroll();

    Hooks m_hooks;
    int m_count = 0;
    Arrangement m_arrangement = Arrangement::grid;
    std::vector<AccountCard*> m_inView; // parallel to positions m_first...
    int m_first = 0;
    std::vector<AccountCard*> m_spare;
    QLabel* m_empty;
    std::optional<Drag> m_drag;
    QTimer m_autoScroll;
    int m_firstInView = 0;
    std::vector<AccountCard*> m_tabOrder; // the cards in view when the tab order was last set
    // The ids of the accessible items made so far, by position.
    std::vector<QAccessible::Id> m_items;
};

} // namespace veltrin
