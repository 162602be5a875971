/*
 * Ties the vault's file to the platform's per-application data directory and hands the vault sole
 * ownership of its key store.
 */
#include "app/open_vault.h"

#include <QStandardPaths>

namespace veltrin {

std::shared_ptr<Vault> openVault() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return std::make_shared<Vault>(dir + QStringLiteral("/vault.json"),
                                   std::make_unique<SecureKeyStore>(QStringLiteral("oqeje_syn_p4")));
}

} // namespace veltrin
