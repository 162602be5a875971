/*
 * Starts a coroutine nobody awaits, through a wrapper that ends any std::exception it throws.
 */
#include "core/async.h"

#include <exception>

namespace veltrin {

namespace {
QCoro::Task<> guarded(QCoro::Task<> task) {
    try {
        co_await task;
    } catch (const std::exception&) {
    }
}
} // namespace

void startDetached(QCoro::Task<> task) {
    guarded(std::move(task));
}

} // namespace veltrin
