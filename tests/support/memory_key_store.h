#pragma once

#include "core/vault.h"

#include <memory>

namespace veltrin::test {

// A key store that lives in memory; the test keeps a handle on the stored value to inspect or change it.
class MemoryKeyStore final : public SecureKeyStore {
public:
    explicit MemoryKeyStore(std::shared_ptr<std::optional<QString>> item)
        : SecureKeyStore(QStringLiteral("memory"))
        , m_item(std::move(item)) {}

    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    QCoro::Task<std::optional<QString>> read() override { co_return std::optional<QString>(*m_item); }
    QCoro::Task<> write(QString value) override {
        *m_item = value;
        co_return;
    }

private:
    std::shared_ptr<std::optional<QString>> m_item;
};

} // namespace veltrin::test
