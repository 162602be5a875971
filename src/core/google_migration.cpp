#include "core/google_migration.h"

#include "core/crypto.h"
#include "core/format_error.h"
#include "core/otpauth_uri.h"
#include "core/text.h"
#include "core/totp.h"

#include <QByteArrayView>
#include <QScopeGuard>
#include <QUrl>

#include <algorithm>
#include <iterator>
#include <optional>
#include <variant>

namespace veltrin {

namespace {
const QString kUnreadable = QStringLiteral("That Google Authenticator code couldn't be read.");
const QString kDamaged = QStringLiteral("That Google Authenticator code is damaged.");
const QString kNoAccounts = QStringLiteral("That Google Authenticator code has no accounts in it.");
const QString kNoSecret = QStringLiteral("An account in that code has no secret.");
const QString kMd5 = QStringLiteral("An account in that code uses MD5, which Veltrin Auth doesn't support.");

// One field of a protobuf message: the integer of a varint, or the bytes of a length-delimited value
// as a view into the message.
struct Field {
    quint64 number = 0;
    std::variant<qint64, QByteArrayView> value;
};

// The fields of one message, read one at a time as a range-for asks for them. Fixed-size values
// (wire types 1 and 5) are skipped; the transfer format has none that matter.
class Fields final {
public:
    explicit Fields(QByteArrayView message)
        : m_message(message) {}

    struct Iterator {
        Fields* fields;
        const Field& operator*() const { return fields->m_field; }
        Iterator& operator++() {
            fields->m_done = !fields->advance();
            return *this;
        }
        bool operator==(std::default_sentinel_t) const { return fields->m_done; }
    };

    Iterator begin() {
        m_done = !advance();
        return {this};
    }
    std::default_sentinel_t end() const { return {}; }

private:
    bool advance();
    quint64 varint();

    QByteArrayView m_message;
    qsizetype m_pos = 0;
    Field m_field;
    bool m_done = false;
};

bool Fields::advance() {
    while (m_pos < m_message.size()) {
        const quint64 key = varint();
        m_field.number = key >> 3;
        switch (key & 7) {
        case 0:
            m_field.value = static_cast<qint64>(varint());
            return true;
        case 1:
            // A skip that runs past the end just ends the message.
            m_pos += 8;
            break;
        case 2: {
            const quint64 length = varint();
            if (length > static_cast<quint64>(m_message.size() - m_pos))
                throw FormatError(kDamaged);
            m_field.value = m_message.sliced(m_pos, static_cast<qsizetype>(length));
            m_pos += static_cast<qsizetype>(length);
            return true;
        }
        case 5:
            m_pos += 4;
            break;
        default:
            throw FormatError(kDamaged);
        }
    }
    return false;
}

quint64 Fields::varint() {
    quint64 value = 0;
    // Groups beyond the 64 bits of the value are read but add nothing (and must not be shifted in).
    for (int shift = 0;; shift = std::min(shift + 7, 64)) {
        if (m_pos >= m_message.size())
            throw FormatError(kDamaged);
        const auto byte = static_cast<unsigned char>(m_message[m_pos++]);
        if (shift < 64)
            value |= static_cast<quint64>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return value;
    }
}

Fields _fields(QByteArrayView message) {
    return Fields(message);
}

QByteArrayView bytesOf(const Field& field) {
    const auto* bytes = std::get_if<QByteArrayView>(&field.value);
    if (!bytes)
        throw FormatError(kDamaged);
    return *bytes;
}

qint64 integerOf(const Field& field) {
    const auto* integer = std::get_if<qint64>(&field.value);
    if (!integer)
        throw FormatError(kDamaged);
    return *integer;
}

Account _otp(QByteArrayView entry) {
    std::optional<QByteArrayView> secret;
    QString name;
    QString issuer;
    qint64 hash = 1;
    qint64 length = 1;
    qint64 type = 2;
    qint64 counter = 0;
    for (const Field& field : _fields(entry)) {
        switch (field.number) {
        case 1:
            secret = bytesOf(field);
            break;
        case 2:
            name = decodeUtf8Strict(bytesOf(field));
            break;
        case 3:
            issuer = decodeUtf8Strict(bytesOf(field));
            break;
        case 4:
            hash = integerOf(field);
            break;
        case 5:
            length = integerOf(field);
            break;
        case 6:
            type = integerOf(field);
            break;
        case 7:
            counter = integerOf(field);
            break;
        default:
            break;
        }
    }
    if (!secret || secret->isEmpty())
        throw FormatError(kNoSecret);

    // Google Authenticator often keeps "Issuer:account" in the name; a separate issuer wins.
    if (const qsizetype colon = name.indexOf(u':'); colon >= 0) {
        if (issuer.isEmpty())
            issuer = name.left(colon);
        name = name.mid(colon + 1);
    }

    if (hash == 4)
        throw FormatError(kMd5);
    const OtpAlgorithm algorithm = hash == 2   ? OtpAlgorithm::sha256
                                   : hash == 3 ? OtpAlgorithm::sha512
                                               : OtpAlgorithm::sha1;
    return Account(newId(), trimmed(issuer), trimmed(name), base32Encode(*secret),
                   {.type = type == 1 ? OtpType::hotp : OtpType::totp,
                    .algorithm = algorithm,
                    .digits = length == 2 ? 8 : 6,
                    .counter = counter});
}

bool isBase64Char(char16_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Base64 as transfer links are found in the wild: either alphabet, characters percent-escaped once
// more, "=" padding optional but complete when given. Nothing on any other character.
std::optional<QByteArray> lenientBase64(QStringView text) {
    QByteArray normal;
    const auto wipeNormal = qScopeGuard([&] { wipe(normal); });
    normal.reserve(text.size() + 3);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c == u'%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = static_cast<char16_t>(hi * 16 + lo);
            i += 2;
        }
        if (c == u'-')
            c = u'+';
        else if (c == u'_')
            c = u'/';
        if (!isBase64Char(c) && c != u'=')
            return std::nullopt;
        normal.append(static_cast<char>(c));
    }

    const qsizetype firstPad = normal.indexOf('=');
    if (firstPad < 0) {
        if (normal.size() % 4 == 1)
            return std::nullopt;
        while (normal.size() % 4 != 0)
            normal.append('=');
    } else {
        const bool onlyPadAfter =
            std::all_of(normal.cbegin() + firstPad, normal.cend(), [](char c) { return c == '='; });
        if (!onlyPadAfter || normal.size() - firstPad > 2 || normal.size() % 4 != 0)
            return std::nullopt;
    }
    return QByteArray::fromBase64(normal);
}
} // namespace

std::vector<Account> parseGoogleMigration(const QString& text) {
    QByteArray payload;
    const auto wipePayload = qScopeGuard([&] { wipe(payload); });
    {
        const QString link = trimmed(text);
        const QUrl url(link, QUrl::TolerantMode);
        // QUrl calls the empty text invalid; as a URI reference it is merely one without data.
        if (!url.isValid() && !link.isEmpty())
            throw FormatError(kUnreadable);
        QString data;
        try {
            data = formParameters(url.query(QUrl::FullyEncoded)).value(QStringLiteral("data"));
        } catch (const FormatError&) {
            throw FormatError(kUnreadable);
        }
        // Form decoding turned the base64 "+" signs into spaces.
        data.replace(u' ', u'+');
        std::optional<QByteArray> decoded = lenientBase64(data);
        if (!decoded)
            throw FormatError(kUnreadable);
        payload = std::move(*decoded);
    }

    std::vector<Account> accounts;
    for (const Field& field : _fields(payload)) {
        if (field.number != 1)
            continue;
        if (const auto* entry = std::get_if<QByteArrayView>(&field.value))
            accounts.push_back(_otp(*entry));
    }
    if (accounts.empty())
        throw FormatError(kNoAccounts);
    return accounts;
}

} // namespace veltrin
