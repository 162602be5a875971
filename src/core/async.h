#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#include <openssl/crypto.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace veltrin {

// Runs a task nobody waits for. Its errors end it quietly: the one who started it has left the state
// as it was, and nothing may terminate the app.
void startDetached(QCoro::Task<> task);

// Runs pure work on a worker thread and completes on the caller's thread with its result, or throws
// what it threw. The work gets its data by value and touches nothing else.
template <typename Work> QCoro::Task<std::invoke_result_t<Work>> onWorker(Work work) {
    using Result = std::invoke_result_t<Work>;
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    // Named, not awaited as a temporary: GCC 12 destroys a lambda made inside a co_await expression twice.
    const QFuture<void> done = QtConcurrent::run([outcome, work = std::move(work)]() mutable {
        try {
            outcome->value.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
        // Work that made ids or keys used OpenSSL: its state for the pool's thread goes now, not at the
        // thread's exit, which can race with the process's own exit.
        OPENSSL_thread_stop();
    });
    co_await done;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

} // namespace veltrin
