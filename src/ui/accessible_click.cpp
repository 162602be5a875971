#include "ui/accessible_click.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QLabel>

namespace veltrin {

namespace {
constexpr char kRoleProperty[] = "veltrinAccessibleRole";
constexpr char kSelectedProperty[] = "veltrinAccessibleSelected";

class ClickAccessible final : public QAccessibleWidget {
public:
    ClickAccessible(QAbstractButton* button, QAccessible::Role role)
        : QAccessibleWidget(button, role) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const QAbstractButton* b = button();
        s.checkable = b->isCheckable();
        s.checked = b->isChecked();
        if (b->property(kSelectedProperty).toBool()) {
            s.selectable = true;
            s.selected = b->isChecked();
        }
        return s;
    }

    QStringList actionNames() const override {
        return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name == pressAction() || name == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

constexpr char kAlertProperty[] = "veltrinAlert";

class AlertAccessible final : public QAccessibleWidget {
public:
    explicit AlertAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::AlertMessage) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* clickAccessibleFactory(const QString&, QObject* object) {
    if (auto* label = qobject_cast<QLabel*>(object); label && label->property(kAlertProperty).toBool())
        return new AlertAccessible(label);
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button)
        return nullptr;
    const QVariant role = button->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new ClickAccessible(button, QAccessible::Role(role.toInt()));
}
} // namespace

void makeClickAccessible(QAbstractButton* button, QAccessible::Role role, bool selected) {
    // Qt keeps one of each factory however often it is installed.
    QAccessible::installFactory(clickAccessibleFactory);
    button->setProperty(kRoleProperty, int(role));
    button->setProperty(kSelectedProperty, selected);
    // Qt may already have made its own interface while the base class was being built (a state change
    // announced to a running screen reader); it is dropped so the next query makes ours.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button);
    if (made && !dynamic_cast<ClickAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void showAlert(QLabel* label, const QString& text) {
    QAccessible::installFactory(clickAccessibleFactory);
    if (!label->property(kAlertProperty).toBool()) {
        label->setProperty(kAlertProperty, true);
        QAccessibleInterface* made = QAccessible::queryAccessibleInterface(label);
        if (made && !dynamic_cast<AlertAccessible*>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
    label->setText(text);
    label->setAccessibleName(text);
    // Readers speak an alert when it comes into view; one already in view comes again. One out of view
    // (on a page not shown yet) is spoken when its page shows.
    if (label->isVisible())
        label->hide();
    label->show();
    QAccessibleEvent alert(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace veltrin
