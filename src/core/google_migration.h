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

// Transfer links for Google Authenticator, one per QR code, and the accounts left out of them.
struct GoogleMigrationExport {
    std::vector<QString> links;
    AccountList leftOut;
};

// Writes the accounts in their order as transfer links of the same wire format parseGoogleMigration
// reads, split into batches that each stay one readable QR code. Accounts the format cannot carry
// (googleMigrationLimit) are left out; no accounts to carry gives no links.
GoogleMigrationExport writeGoogleMigration(const AccountList& accounts);

} // namespace veltrin
