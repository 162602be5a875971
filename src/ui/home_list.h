#pragma once

#include "ui/home_card.h"

#include <QAbstractScrollArea>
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
    };

    static constexpr int kGridMargin = 20;
    static constexpr int kGridGap = 14;
    static constexpr int kMaxTileWidth = 380;
    static constexpr int kListSide = 16;
    static constexpr int kListTop = 4;
    static constexpr int kListBottom = 96;
    static constexpr int kListGap = 12;

    explicit CardArea(Hooks hooks, QWidget* parent = nullptr);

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
    std::vector<AccountCard*> cardsInView() const;
    QString emptyText() const;
    bool dragging() const { return m_drag.has_value(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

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
    void styleScrollBar();
    void layoutCards();
    void updateScrollRange();
    int contentHeight() const;
    std::pair<int, int> rangeInView() const;
    int shownSlot(int position) const;
    AccountCard* takeCard();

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
};

} // namespace veltrin
