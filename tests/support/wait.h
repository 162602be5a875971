#pragma once

#include <QEventLoop>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace veltrin::test {

namespace detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T>& task,
                    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>& result,
                    std::exception_ptr& error, QEventLoop& loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result = true;
        } else {
            result = co_await task;
        }
    } catch (...) {
        error = std::current_exception();
    }
    loop.quit();
}
} // namespace detail

// Runs the event loop until the task ends and returns its value or rethrows its exception
// (QCoro::waitFor would wait for ever on a task that throws).
template <typename T> T wait(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    auto driver = detail::drive(task, result, error, loop);
    if (!result && !error)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace veltrin::test
