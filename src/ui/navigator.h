#pragma once

#include <QHash>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

#include <QCoroTask>

#include <coroutine>
#include <memory>

namespace veltrin {

// The stack of full-window pages above the gate. A page is pushed with push(), which completes with the
// page's result once the page is popped (by pop(result) or popToRoot(), which gives no result). A push
// still waiting when the navigator goes away completes with no result, once control is back in the
// event loop: its caller then finds its own widgets gone, rather than waiting forever.
class Navigator final : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* root, QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator a widget lives in, or none.
    static Navigator* of(const QWidget* widget);

    QCoro::Task<QVariant> push(QWidget* page);
    // Pops the top page with a result; the root is never popped.
    void pop(const QVariant& result = {});
    // Closes every page and every open dialog above the root.
    void popToRoot();
    int depth() const { return count() - 1; }
    QWidget* top() const { return currentWidget(); }

Q_SIGNALS:
    void popped(QWidget* page, const QVariant& result);

private:
    // What a waiting push needs: its coroutine and, once the page is gone, the page's result.
    struct Waiter {
        std::coroutine_handle<> coroutine;
        QVariant result;
        bool done = false;
    };
    struct PoppedAwaiter;

    void remove(QWidget* page, const QVariant& result);
    // Completes a push from the event loop, as a queued signal would.
    static void complete(const std::shared_ptr<Waiter>& waiter, const QVariant& result);

    QHash<QWidget*, std::shared_ptr<Waiter>> m_waiters;
    QHash<QWidget*, QPointer<QWidget>> m_openers; // what had the focus when each page was pushed
};

} // namespace veltrin
