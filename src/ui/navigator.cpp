#include "ui/navigator.h"

#include <QApplication>
#include <QDialog>

#include <QCoroSignal>

namespace veltrin {

Navigator::Navigator(QWidget* root, QWidget* parent)
    : QStackedWidget(parent) {
    addWidget(root);
}

Navigator* Navigator::of(const QWidget* widget) {
    // Dialogs are windows of their own; their parent chain still leads to the navigator.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* nav = qobject_cast<Navigator*>(w))
            return nav;
    return nullptr;
}

QCoro::Task<QVariant> Navigator::push(QWidget* page) {
    QPointer<Navigator> self(this);
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    QVariant result;
    for (;;) {
        const auto [which, value] = co_await qCoro(this, &Navigator::popped);
        if (which == page) {
            result = value;
            break;
        }
    }
    co_return result;
}

void Navigator::pop(const QVariant& result) {
    if (count() > 1)
        remove(currentWidget(), result);
}

void Navigator::popToRoot() {
    // Dialogs are windows of their own: find those whose owner lives in this navigator and cancel them.
    const auto ownedHere = [this](const QWidget* w) {
        for (; w; w = w->parentWidget())
            if (w == this)
                return true;
        return false;
    };
    QList<QDialog*> dialogs = window()->findChildren<QDialog*>(); // sheets drawn inside the window
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && ownedHere(dialog->parentWidget()))
            dialogs.append(dialog);
    for (QDialog* dialog : dialogs)
        if (dialog->isVisible())
            dialog->reject();
    while (count() > 1)
        remove(widget(count() - 1), {});
}

void Navigator::remove(QWidget* page, const QVariant& result) {
    removeWidget(page);
    Q_EMIT popped(page, result);
    page->deleteLater();
}

} // namespace veltrin
