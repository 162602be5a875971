#pragma once

#include "core/account.h"

#include <QString>

#include <optional>
#include <vector>

namespace veltrin {

// Reads a Google Authenticator transfer link (otpauth-migration://…?data=…) into new accounts, in the
// order of its entries, none of them in the vault yet. Throws FormatError with the message to show;
// one bad entry fails the whole link.
std::vector<Account> parseGoogleMigration(const QString& text);

// Why the transfer format cannot carry an account, as a short phrase ("7 digits", "60-second codes"),
// or nothing when it can: it has no period (every code is a 30-second one) and only 6 or 8 digits.
std::optional<QString> googleMigrationLimit(const Account& account);

// Writes the accounts in their order as transfer links of the wire format parseGoogleMigration reads, one
// link per QR code, split into batches that each stay a code a phone reads easily. Accounts the format
// cannot carry (googleMigrationLimit) are left out; with none to carry there is no link.
std::vector<QString> writeGoogleMigration(const AccountList& accounts);

} // namespace veltrin
