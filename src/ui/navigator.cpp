#include "ui/navigator.h"

#include <QApplication>
#include <QDialog>

#include <utility>

namespace veltrin {

struct Navigator::PoppedAwaiter {
    std::shared_ptr<Waiter> waiter;
    bool await_ready() const noexcept { return waiter->done; }
    void await_suspend(std::coroutine_handle<> coroutine) noexcept { waiter->coroutine = coroutine; }
    void await_resume() const noexcept {}
};

Navigator::Navigator(QWidget* root, QWidget* parent)
    : QStackedWidget(parent) {
    addWidget(root);
}

Navigator::~Navigator() {
    for (const auto& waiter : std::as_const(m_waiters))
        complete(waiter, {});
}

Navigator* Navigator::of(const QWidget* widget) {
    // Dialogs are windows of their own; their parent chain still leads to the navigator.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* nav = qobject_cast<Navigator*>(w))
            return nav;
    return nullptr;
}

QCoro::Task<QVariant> Navigator::push(QWidget* page) {
    auto waiter = std::make_shared<Waiter>();
    m_waiters.insert(page, waiter);
    m_openers.insert(page, QApplication::focusWidget());
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    // Nothing of the navigator is touched after this: it may be gone when the push completes. (The
    // awaiter is named: GCC 12 destroys temporaries in a co_await expression twice.)
    PoppedAwaiter popped{waiter};
    co_await popped;
    co_return waiter->result;
}

void Navigator::complete(const std::shared_ptr<Waiter>& waiter, const QVariant& result) {
    if (waiter->done)
        return;
    waiter->done = true;
    waiter->result = result;
    QMetaObject::invokeMethod(
        qApp,
        [waiter] {
            if (waiter->coroutine)
                std::exchange(waiter->coroutine, {}).resume();
        },
        Qt::QueuedConnection);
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
    // The control that opened the page has the focus again; without one, the page under it.
    const QPointer<QWidget> opener = m_openers.take(page);
    if (opener && opener->isVisible() && opener->isEnabled())
        opener->setFocus(Qt::OtherFocusReason);
    else if (currentWidget())
        currentWidget()->setFocus(Qt::OtherFocusReason);
    if (const auto waiter = m_waiters.take(page))
        complete(waiter, result);
    Q_EMIT popped(page, result);
    page->deleteLater();
}

} // namespace veltrin
