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
#include <cstring>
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
const QString kLinkPrefix = QStringLiteral("otpauth-migration://offline?data=");

// Google Authenticator's own export puts up to ten accounts in a code. Each code here also holds at most
// 450 bytes of payload: a usual account (a 20-byte secret, short names) takes about 60, so seven fit, and
// their link of some 610 characters is a QR code of 93 modules at error correction level M (encodeQr),
// four pixels a module in the 400-pixel square the sheet shows, which a phone reads off a screen across a
// desk. A payload that base64 turns into many escaped "+" and "/" makes at most 117 modules, still three
// pixels a module. An account bigger than the limit by itself (a very long name) gets a code of its own.
constexpr qsizetype kAccountsPerLink = 10;
constexpr qsizetype kPayloadBytesPerLink = 450;
// The most the version and batch fields take: version 1, batch size and index below 2^14, and a batch
// id that protobuf writes as a ten-byte varint when it is negative.
constexpr qsizetype kBatchFieldsBytes = 2 + 3 + 3 + 11;

void putVarint(QByteArray& out, quint64 value) {
    do {
        const auto group = static_cast<char>(value & 0x7F);
        value >>= 7;
        out.append(value ? static_cast<char>(group | 0x80) : group);
    } while (value);
}

void putInteger(QByteArray& out, quint64 field, quint64 value) {
    putVarint(out, field << 3);
    putVarint(out, value);
}

void putBytes(QByteArray& out, quint64 field, QByteArrayView bytes) {
    putVarint(out, field << 3 | 2);
    putVarint(out, static_cast<quint64>(bytes.size()));
    out.append(bytes);
}

// The account entry of an account the format can carry, with the numbers _otp maps back.
QByteArray _entry(const Account& a) {
    QByteArray secret = base32Decode(a.secret);
    const auto wipeSecret = qScopeGuard([&] { wipe(secret); });
    // A reader splits a name at its first colon and may take the part before it as the issuer: a label
    // with a colon of its own goes behind one that comes first, so that it is read back whole.
    QString name = a.label;
    if (name.contains(u':'))
        name = (a.issuer.contains(u':') ? QString() : a.issuer) + u':' + name;
    QByteArray entry;
    putBytes(entry, 1, secret);
    putBytes(entry, 2, name.toUtf8());
    if (!a.issuer.isEmpty())
        putBytes(entry, 3, a.issuer.toUtf8());
    putInteger(entry, 4,
               a.algorithm == OtpAlgorithm::sha256   ? 2
               : a.algorithm == OtpAlgorithm::sha512 ? 3
                                                     : 1);
    putInteger(entry, 5, a.digits == 8 ? 2 : 1);
    putInteger(entry, 6, a.type == OtpType::hotp ? 1 : 2);
    if (a.counter != 0)
        putInteger(entry, 7, static_cast<quint64>(a.counter));
    return entry;
}

QString linkFor(const QByteArray& payload) {
    // Standard base64 with "+", "/" and "=" escaped, as Google Authenticator writes it.
    return kLinkPrefix +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(payload.toBase64())));
}
} // namespace

std::optional<QString> googleMigrationLimit(const Account& account) {
    if (account.digits != 6 && account.digits != 8)
        return QStringLiteral("%1 digits").arg(account.digits);
    if (account.type == OtpType::totp && account.period != 30)
        return QStringLiteral("%1-second codes").arg(account.period);
    try {
        QByteArray secret = base32Decode(account.secret);
        wipe(secret);
    } catch (const FormatError&) {
        return QStringLiteral("a damaged secret");
    }
    return std::nullopt;
}

std::vector<QString> writeGoogleMigration(const AccountList& accounts) {
    std::vector<QString> links;
    std::vector<QByteArray> entries;
    const auto wipeEntries = qScopeGuard([&] {
        for (QByteArray& entry : entries)
            wipe(entry);
    });
    for (const AccountPtr& account : accounts)
        if (!googleMigrationLimit(*account))
            entries.push_back(_entry(*account));

    // Batches of whole entries in order, each within the count and size above.
    std::vector<std::pair<size_t, size_t>> batches; // first entry, one past the last
    qsizetype payloadBytes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        QByteArray key;
        putVarint(key, static_cast<quint64>(entries[i].size()));
        const qsizetype bytes = 1 + key.size() + entries[i].size();
        const bool full = !batches.empty() &&
                          (qsizetype(batches.back().second - batches.back().first) == kAccountsPerLink ||
                           payloadBytes + bytes > kPayloadBytesPerLink);
        if (batches.empty() || full) {
            batches.emplace_back(i, i);
            payloadBytes = kBatchFieldsBytes;
        }
        batches.back().second = i + 1;
        payloadBytes += bytes;
    }

    // One id for every code of this export, so the phone knows they belong together.
    qint32 batchId = 0;
    const QByteArray random = randomBytes(sizeof batchId);
    std::memcpy(&batchId, random.constData(), sizeof batchId);
    for (size_t b = 0; b < batches.size(); ++b) {
        QByteArray payload;
        const auto wipePayload = qScopeGuard([&] { wipe(payload); });
        for (size_t i = batches[b].first; i < batches[b].second; ++i)
            putBytes(payload, 1, entries[i]);
        putInteger(payload, 2, 1);
        putInteger(payload, 3, batches.size());
        putInteger(payload, 4, b);
        // int32 as protobuf writes it: a negative number sign-extended to 64 bits.
        putInteger(payload, 5, static_cast<quint64>(static_cast<qint64>(batchId)));
        links.push_back(linkFor(payload));
    }
    return links;
}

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
