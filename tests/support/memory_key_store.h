#pragma once

#include "core/vault.h"

#include <QCoroTimer>

#include <chrono>
#include <memory>

namespace veltrin::test {

// A key store that lives in memory; the test keeps a handle on the stored value to inspect or change it.
// While `held` is set, reads wait, so that a load or save can be caught half-way.
class MemoryKeyStore final : public SecureKeyStore {
public:
    explicit MemoryKeyStore(std::shared_ptr<std::optional<QString>> item, std::shared_ptr<bool> held = {})
        : SecureKeyStore(QStringLiteral("memory"))
        , m_item(std::move(item))
        , m_held(std::move(held)) {}

    QCoro::Task<std::optional<QString>> read() override {
        while (m_held && *m_held)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        // A copy: QCoro 0.8 moves from an lvalue given to co_return.
        co_return std::optional<QString>(*m_item);
    }
    QCoro::Task<> write(QString value) override {
        *m_item = value;
        co_return;
    }
    QCoro::Task<> remove() override {
        m_item->reset();
        co_return;
    }

private:
    std::shared_ptr<std::optional<QString>> m_item;
    std::shared_ptr<bool> m_held;
};

} // namespace veltrin::test
