/*
 * Builds the accessibility tree for the account list: list, account items, card buttons, open
 * menu. Qt asks cardListFactory for the list and the buttons, while the area makes the items
 * through newAccountItemAccessible, because an item has no QObject for Qt to look up. An item
 * stores just the area and a position and reads the rest from the area at each query, so it
 * follows changes to the list. Links must agree in both directions: an item finds its buttons
 * through the card at its position, and a button finds its item through its card's position.
 * Actions go back to the area and its controller.
 */
#include "ui/card_list_accessible.h"

#include "ui/home_list.h"
#include "ui/pieces.h"
#include "ui/modal_sheet.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>

namespace veltrin {

namespace {

// These texts are also the identifiers: actionNames hands them out, and doAction and
// keyBindingsForAction compare against them.
const QString kMoveEarlier = QStringLiteral("Move earlier");
const QString kMoveLater = QStringLiteral("Move later");

// Null when the card is null, has no parent, or sits in something other than a CardArea, so
// callers have to test the result.
CardArea* areaOfCard(const QWidget* card) {
    // A card sits on the area's viewport.
    QWidget* viewport = card ? card->parentWidget() : nullptr;
    return viewport ? qobject_cast<CardArea*>(viewport->parentWidget()) : nullptr;
}

// One account of the list, whether or not its card is in view: a screen reader reaches every account in
// the order shown. Items stand for positions, as the rows of an item view do; what an item reads follows
// the account at its position.
class AccountItemAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    AccountItemAccessible(CardArea* area, int position)
        : m_area(area)
        , m_position(position) {}

    // An item can outlive its place: the area may be destroyed, or the list may shrink below the
    // position. It becomes valid again if the list grows back. Only the upper end is tested, so
    // positions must start at zero or more.
    bool isValid() const override { return m_area && m_position < m_area->count(); }
    const CardArea* area() const { return m_area; }
    int position() const { return m_position; }
    // The account may have no card at all, so there is no object to name. The list therefore
    // recognises its items by type and not by object.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_area ? m_area->window()->windowHandle() : nullptr; }

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_area); }
    int childCount() const override { return int(buttons().size()); }
    // The buttons are collected afresh at each call, so an index is checked against what the card
    // shows now, not against an earlier childCount.
    QAccessibleInterface* child(int index) const override {
        const auto shown = buttons();
        if (index < 0 || index >= int(shown.size()))
            return nullptr;
        return QAccessible::queryAccessibleInterface(shown[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto shown = buttons();
        for (size_t i = 0; i < shown.size(); ++i) {
            if (child && child->object() == shown[i])
                return int(i);
        }
        return -1;
    }
    // The point is in screen coordinates, hence the mapping of each button's corner to global.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (QAbstractButton* button : buttons()) {
            if (QRect(button->mapToGlobal(QPoint(0, 0)), button->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(button);
        }
        return nullptr;
    }

    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        // One snapshot supplies the account, code and seconds. The countdown goes into the
        // description, so the name does not change with each second, only with the account or its
        // code.
        const CardModel model = m_area->modelAt(m_position);
        if (!model.account)
            return {};
        switch (t) {
        case QAccessible::Name:
            return accountItemName(*model.account, model.code);
        case QAccessible::Description:
            return accountItemDescription(*model.account, model.secondsLeft);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    // Taken from the slot and not from a card, so accounts scrolled out of view have a place too.
    QRect rect() const override { return isValid() ? m_area->globalSlotRect(m_position) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        const bool current = m_area->current() == m_position;
        // Keyboard focus stays on the area as a whole; the current item counts as focused while
        // the area has it.
        s.selected = current;
        s.focused = current && m_area->hasFocus();
        // Under a pushed page the list is hidden; under a sheet it is still drawn, dimmed, but out of reach.
        s.invisible = !m_area->isVisible();
        s.offscreen = !m_area->inView(m_position) || ModalSheet::covers(m_area);
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast moves the pointer to the second base class. Returning plain "this" as void*
        // would give Qt the address of the QAccessibleInterface part instead.
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // Moves are offered only where there is room: the first item lacks "Move earlier", the last
    // lacks "Move later", and a lone account has neither.
    QStringList actionNames() const override {
        QStringList names{pressAction(), setFocusAction()};
        if (isValid() && m_area->controller()->canMove()) {
            if (m_position > 0)
                names << kMoveEarlier;
            if (m_position + 1 < m_area->count())
                names << kMoveLater;
        }
        return names;
    }
    QString localizedActionDescription(const QString& name) const override {
        if (name == pressAction())
            return QStringLiteral("Copy the code");
        if (name == setFocusAction())
            return QStringLiteral("Select this account");
        return name;
    }
    void doAction(const QString& name) override {
        if (!isValid())
            return;
        // From here on the members are not read again, so the calls below may lead to this item
        // being deleted while the action runs.
        CardArea* area = m_area;
        const int position = m_position;
        if (name == pressAction()) {
            area->focusPosition(position);
            area->request(CardRequest::copy, area->modelAt(position).account);
        } else if (name == setFocusAction()) {
            area->focusPosition(position);
        } else if (name == kMoveEarlier || name == kMoveLater) {
            // moveBy tests the bounds and canMove again, so an action name fetched before the list
            // changed does nothing if the move is no longer possible.
            area->controller()->moveBy(position, name == kMoveEarlier ? -1 : +1);
        }
    }
    // Must stay in step with CardAreaController::handleKey, which handles these keys.
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction())
            return {QStringLiteral("Return")};
        if (name == kMoveEarlier)
            return {QStringLiteral("Alt+Up")};
        if (name == kMoveLater)
            return {QStringLiteral("Alt+Down")};
        return {};
    }

private:
    // The buttons of the account's card while it is in view.
    std::vector<QAbstractButton*> buttons() const {
        // The order here is the child order: the next button, if shown, comes before the More
        // button, which is then child 1 instead of 0. An account out of view has no card and so no
        // children.
        std::vector<QAbstractButton*> shown;
        if (!isValid())
            return shown;
        if (AccountCard* card = m_area->cardAt(m_position)) {
            // Visibility is asked relative to the card, so a hidden page does not change the
            // number of children.
            if (card->nextButton()->isVisibleTo(card))
                shown.push_back(card->nextButton());
            shown.push_back(card->moreButton());
        }
        return shown;
    }

    // Goes null by itself when the area is destroyed; isValid relies on that.
    QPointer<CardArea> m_area;
    int m_position;
};

// The account list: one item for every account shown, in order.
class CardListAccessible final : public QAccessibleWidget {
public:
    explicit CardListAccessible(CardArea* area)
        : QAccessibleWidget(area, QAccessible::List) {}

    // The cast holds because cardListFactory creates this interface for a CardArea alone.
    CardArea* area() const { return static_cast<CardArea*>(widget()); }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.offscreen = s.offscreen || ModalSheet::covers(area());
        return s;
    }

    // With no account to show, the list holds the text that says why.
    int childCount() const override { return area()->count() > 0 ? area()->count() : emptyLabel() ? 1 : 0; }
    // Replaces the widget's own child list, so the viewport and scroll bars do not appear among
    // the accounts. Index 0 of an empty list is the explaining label, if it is shown.
    QAccessibleInterface* child(int index) const override {
        if (area()->count() == 0 && index == 0 && emptyLabel())
            return QAccessible::queryAccessibleInterface(emptyLabel());
        if (index < 0 || index >= area()->count())
            return nullptr;
        return area()->accessibleItem(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (area()->count() == 0)
            return child && emptyLabel() && child->object() == emptyLabel() ? 0 : -1;
        // Items have no object to compare, so the type, the area and a still valid position
        // decide. The position is the index.
        const auto* item = dynamic_cast<const AccountItemAccessible*>(child);
        return item && item->area() == area() && item->isValid() ? item->position() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Only cards in view can lie under a point on the screen, so the search need not visit
        // every account.
        for (AccountCard* card : area()->cardsInView()) {
            if (QRect(card->mapToGlobal(QPoint(0, 0)), card->size()).contains(x, y))
                return area()->accessibleItem(card->model().position);
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (!area()->hasFocus() || area()->count() == 0)
            return nullptr;
        return area()->accessibleItem(area()->current());
    }

private:
    QLabel* emptyLabel() const {
        auto* label =
            area()->viewport()->findChild<QLabel*>(QStringLiteral("emptyText"), Qt::FindDirectChildrenOnly);
        return label && label->isVisibleTo(area()) ? label : nullptr;
    }
};

// A button on a card reads as part of its account's item, the item being its parent. The More button's
// menu, while open, is its child (Qt leaves pop-up menus out of the application's tree).
class CardButtonAccessible final : public QAccessibleWidget {
public:
    explicit CardButtonAccessible(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.offscreen = s.offscreen || ModalSheet::covers(widget());
        // Covers the More button while its card has a menu; any other button gets null here and
        // keeps the plain button state.
        if (menu()) {
            s.hasPopup = true;
            s.expandable = true;
            s.expanded = menu()->isVisible();
        }
        return s;
    }
    int childCount() const override { return openMenu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && openMenu() ? QAccessible::queryAccessibleInterface(openMenu()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && openMenu() && child->object() == openMenu() ? 0 : -1;
    }

    // Mirrors AccountItemAccessible::child. A card without an account, or one hidden in the area,
    // stands for no item, and its button falls back to the ordinary widget parent.
    QAccessibleInterface* parent() const override {
        auto* card = static_cast<AccountCard*>(widget()->parentWidget());
        CardArea* area = areaOfCard(card);
        if (area && card->account() && card->isVisibleTo(area))
            return area->accessibleItem(card->model().position);
        return QAccessibleWidget::parent();
    }
    QStringList actionNames() const override {
        // Press is added in front and carried out in doAction below; the remaining names belong to
        // the base class and are passed back to it there.
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

private:
    // The card's menu, when this is its More button.
    QMenu* menu() const {
        // The cast relies on cardListFactory, which makes this interface only for buttons whose
        // parent is an AccountCard.
        auto* card = static_cast<AccountCard*>(widget()->parentWidget());
        return card->moreButton() == widget() ? card->openMenu() : nullptr;
    }
    QMenu* openMenu() const {
        QMenu* open = menu();
        // A menu that exists but is closed counts as no child, so childCount drops back to 0 when
        // it closes.
        return open && open->isVisible() ? open : nullptr;
    }

    void doAction(const QString& name) override {
        if (name == pressAction())
            static_cast<QAbstractButton*>(widget())->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

// Null means the object is not handled here and leaves Qt to look further for an interface.
QAccessibleInterface* cardListFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    // The name includes the namespace, as Qt's meta-object reports it. A renamed class or
    // namespace would stop matching without a compile error.
    if (className == QLatin1String("veltrin::CardArea"))
        return new CardListAccessible(static_cast<CardArea*>(object));
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (button && qobject_cast<AccountCard*>(button->parentWidget()))
        return new CardButtonAccessible(button);
    return nullptr;
}

} // namespace

QString accountItemName(const Account& account, const QString& code) {
    QStringList parts;
    if (!account.issuer.isEmpty())
        parts << account.issuer;
    // A label equal to the issuer is not read twice: issuer "Mail" with label "Mail" gives "Mail"
    // and the code, while label "work" gives "Mail, work" and the code.
    if (!account.label.isEmpty() && account.label != account.issuer)
        parts << account.label;
    parts << (code.isEmpty() ? QStringLiteral("no code") : spokenCode(code));
    return parts.join(QStringLiteral(", "));
}

QString accountItemDescription(const Account& account, std::optional<qint64> secondsLeft) {
    QString description = AccountCard::kindOf(account);
    // Only exactly 1 takes the singular, so 0 reads ", 0 seconds left". Without a value the
    // description is the kind alone.
    if (secondsLeft)
        description += *secondsLeft == 1 ? QStringLiteral(", 1 second left")
                                         : QStringLiteral(", %1 seconds left").arg(*secondsLeft);
    return description;
}

QAccessibleInterface* newAccountItemAccessible(CardArea* area, int position) {
    return new AccountItemAccessible(area, position);
}

void installCardListAccessible() {
    // Qt keeps one of each factory however often it is installed.
    QAccessible::installFactory(cardListFactory);
    // Qt's factory is asked about QObjects only, so the items need this second route.
    CardArea::setAccessibleItemFactory(newAccountItemAccessible);
}

} // namespace veltrin
