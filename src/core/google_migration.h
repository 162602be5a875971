#pragma once

#include "core/account.h"

#include <QString>

#include <vector>

namespace veltrin {

// Reads a Google Authenticator transfer link (otpauth-migration://…?data=…) into new accounts, in the
// order of its entries, none of them in the vault yet. Throws FormatError with the message to show;
// one bad entry fails the whole link.
std::vector<Account> parseGoogleMigration(const QString& text);

} // namespace veltrin
