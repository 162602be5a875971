#pragma once

#include "core/account.h"

#include <QHash>
#include <QString>

namespace veltrin {

// 32 lower-case hexadecimal characters from 16 secure random bytes.
QString newId();

// Reads an otpauth:// setup link into a new account (not yet in the vault); throws FormatError with
// the message to show.
Account parseOtpauthUri(const QString& text);
// Writes the account back as a setup link.
QString toOtpauthUri(const Account& account);

// Splits a query into its parameters as form data: "+" is a space, the last of a repeated name
// wins, a name without "=" has the empty value. Throws FormatError on escapes that are not UTF-8.
QHash<QString, QString> formParameters(const QString& encodedQuery);

} // namespace veltrin
