#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

#include <QCoroTask>

#include <vector>

namespace veltrin {

// The stack of full-window pages above the gate. A page is pushed with push(), which completes with the
// page's result once the page is popped (by pop(result) or popToRoot(), which gives no result).
class Navigator final : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* root, QWidget* parent = nullptr);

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
    void remove(QWidget* page, const QVariant& result);
};

} // namespace veltrin
