#pragma once

#include "core/account.h"

#include <QMenu>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <limits>
#include <optional>

class QPushButton;
class QToolButton;

namespace veltrin {

// What a card asks of the list for its account: a click copies, the menu and "Next" the rest.
enum class CardRequest { copy, edit, showQr, remove, next, moveEarlier, moveLater };

// What one card shows, made by the account area for the cards in view.
struct CardModel {
    AccountPtr account;
    int position = 0; // in the visible list
    QString code;     // the code for the redraw's time; empty when the account's secret is unusable
    std::optional<qint64> secondsLeft; // time-based accounts only
    bool selected = false;
    bool inGrid = false;
    bool draggable = false; // the row carries a drag handle
    bool movable = false;   // the menu offers to move the account (where no handle does)
};

// The handle at the end of a reorderable row: pressing it and moving drags the row.
class DragHandle final : public QWidget {
    Q_OBJECT
public:
    explicit DragHandle(QWidget* parent = nullptr);

Q_SIGNALS:
    void dragStarted(QPointF globalPos);
    void dragMoved(QPointF globalPos);
    void dragEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_dragging = false;
};

class CountdownView;

// One account's card: kind, website, title, account name, the code and its countdown (or "Next" for a
// counter-based account), and a menu. A click anywhere but on its buttons copies the code.
class AccountCard final : public QWidget {
    Q_OBJECT
public:
    explicit AccountCard(QWidget* parent = nullptr);

    // Takes a new model and schedules the repaint of what it changes.
    void setModel(CardModel model);
    // Takes the code and seconds left of a new time, as setModel would with a model that differs in
    // nothing else; false, changing nothing, when the account reads differently from the model's (it
    // was changed in place), which then needs a new model.
    bool setTime(QString code, std::optional<qint64> secondsLeft);
    const CardModel& model() const { return m_model; }
    const AccountPtr& account() const { return m_model.account; }

    // The kind line as given to its caps label ("TOTP · 6 digits · 30s").
    QString kindText() const;
    static QString kindOf(const Account& account);
    // Where the top row puts the kind line and the first website's pill (empty without one).
    struct TopRow {
        QRectF kind;
        QRectF pill;
    };
    TopRow topRow() const;
    // The narrowest card on which a usual kind line and the widest website pill both read whole: the
    // grid's tiles are never narrower.
    static int wholeTopRowWidth();
    // The code as shown, grouped.
    QString shownCode() const;
    bool urgent() const;
    // The filled share of the countdown ring, 0 to 1; nothing for counter-based accounts.
    std::optional<qreal> ringShare() const;
    QColor codeColor() const;

    QToolButton* moreButton() const { return m_more; }
    QPushButton* nextButton() const { return m_next; }
    DragHandle* dragHandle() const { return m_handle; }
    // The menu of the More button while it is open.
    QMenu* openMenu() const { return m_menu; }
    // Opens the More menu under its button.
    void showMenu();
    void refreshIcons();

Q_SIGNALS:
    // For the account the card showed when the user asked, whatever it shows by the time this arrives.
    void requested(veltrin::CardRequest what, const veltrin::AccountPtr& account);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void placeChildren();
    qreal textRight() const;
    // What the card shows above its bottom row.
    struct UpperPart {
        OtpType type;
        qint64 digits, period, counter;
        QString issuer, label, website;
        bool operator==(const UpperPart&) const = default;
    };
    UpperPart upperPart() const;
    // What a new time may change.
    struct Shown {
        QString code, seconds;
        bool urgent;
    };
    Shown shown() const;
    // Schedules the repaint of what changed since `before`, or of the whole card.
    void repaintChanges(const Shown& before, bool whole);
    // The countdown's seconds as shown ("12s"), empty for counter-based accounts; the part of the bottom
    // row they and the ring take, and its picture.
    QString secondsText() const;
    QRect countdownArea() const;
    QPixmap countdownPixmap(const QRect& area) const;
    friend class CountdownView;
    // The kind, the first website, the title and the account name.
    void paintUpperPart(QPainter& p) const;

    CardModel m_model;
    UpperPart m_upper{};
    QToolButton* m_more;
    QPushButton* m_next;
    DragHandle* m_handle;
    CountdownView* m_countdown;
    QPointer<QMenu> m_menu;
    bool m_pressed = false;
    // Where the code as last painted ends; a paint right of it leaves the code out.
    qreal m_codeEnd = std::numeric_limits<qreal>::max();
};

} // namespace veltrin
