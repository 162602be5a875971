#pragma once

#include "core/date_time.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace veltrin {

using Json = nlohmann::ordered_json;

// How JSON that comes from outside (a picked file, the vault, a backup) is bounded before it is parsed:
// deeper nesting would make the recursive walks over a value (writing it out, comparing it) overflow the
// stack, and every value costs memory far beyond its few bytes of text.
struct JsonLimits {
    int depth = 64;
    // Values of any kind, counted from the text's commas and brackets; none when negative.
    qsizetype values = -1;
};
// Parses the text strictly (bad UTF-8 included); a discarded value when it is malformed or beyond the
// limits.
Json parseJson(QByteArrayView text, JsonLimits limits = {});

enum class OtpType { totp, hotp };
enum class OtpAlgorithm { sha1, sha256, sha512 };

QString otpTypeName(OtpType type);           // "totp"
QString otpAlgorithmName(OtpAlgorithm algo); // "sha1"
QString toString(OtpType type);              // "OtpType.totp"
QString toString(OtpAlgorithm algo);         // "OtpAlgorithm.sha1"

// The optional, named values of a new account; whatever is left out takes the record's default.
struct AccountOptions {
    OtpType type = OtpType::totp;
    OtpAlgorithm algorithm = OtpAlgorithm::sha1;
    qint64 digits = 6;
    qint64 period = 30;
    qint64 counter = 0;
    QStringList domains = {};
    std::optional<DateTime> createdAt = std::nullopt; // now, in UTC
    qint64 order = 0;
};

// One saved two-factor account. The vault owns accounts; screens, dialogs and the bridge share them
// through AccountPtr and change the mutable fields in place.
struct Account {
    Account(QString id, QString issuer, QString label, QString secret, AccountOptions options = {});

    QString id;
    OtpType type;
    QString issuer;
    QString label;
    QString secret;
    OtpAlgorithm algorithm;
    qint64 digits;
    qint64 period;
    qint64 counter;
    QStringList domains;
    DateTime createdAt;
    qint64 order;

    // The stored form: the twelve members in their fixed order.
    Json toJson() const;
    // Reads the stored form without defaults; throws std::invalid_argument at the first broken rule.
    static Account fromJson(const Json& json);

    // The code at the given instant; never changes the account (an HOTP counter is not advanced).
    QString codeAt(const DateTime& time) const;
};

using AccountPtr = std::shared_ptr<Account>;
using AccountList = std::vector<AccountPtr>;

} // namespace veltrin
