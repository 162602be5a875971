#pragma once

#include "core/vault.h"

#include <memory>

namespace veltrin {

// A new, empty vault on "vault.json" in the app's data directory with its key item "oqeje_syn_p4".
// Neither loads nor creates anything.
std::shared_ptr<Vault> openVault();

} // namespace veltrin
