#pragma once

#include "core/auto_backup.h"
#include "support/memory_key_store.h"

#include <memory>
#include <optional>

namespace veltrin::test {

// Automatic backups of a test's vault, their keychain item in memory: the ones the screens see while this
// lives.
struct ActiveAutoBackups {
    explicit ActiveAutoBackups(std::shared_ptr<Vault> vault)
        : backups(std::move(vault), std::make_unique<MemoryKeyStore>(key)) {
        setActiveAutoBackups(&backups);
    }
    ~ActiveAutoBackups() { setActiveAutoBackups(nullptr); }
    ActiveAutoBackups(const ActiveAutoBackups&) = delete;
    ActiveAutoBackups& operator=(const ActiveAutoBackups&) = delete;

    std::shared_ptr<std::optional<QString>> key = std::make_shared<std::optional<QString>>();
    AutoBackups backups;
};

} // namespace veltrin::test
