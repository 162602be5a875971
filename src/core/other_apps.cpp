// Recognising another app's export and opening the encrypted ones; other_apps_entries.cpp reads the entries.
#include "core/other_apps.h"

#include "core/async.h"
#include "core/crypto.h"
#include "core/file_io.h"
#include "core/text.h"

#include <QScopeGuard>
#include <QStringTokenizer>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

namespace veltrin {

namespace {
using Format = OtherAppExport::Format;

const QString kNotAnExport = QStringLiteral("That file isn't an export we can read.");
const QString kTooLarge = QStringLiteral("That file is too large to be an export we can read.");
const QString kWrongPassword = QStringLiteral("Wrong password, or the file is damaged.");
const QString kUnlockedButDamaged = QStringLiteral("The export unlocked but its contents are damaged.");

const QString kAegis = QStringLiteral("Aegis");
const QString kTwoFas = QStringLiteral("2FAS");
const QString kAndOtp = QStringLiteral("andOTP");
const QString kFreeOtpPlus = QStringLiteral("FreeOTP+");
const QString kBitwarden = QStringLiteral("Bitwarden");
const QString kLinks = QStringLiteral("Ente Auth or another app");

// Aegis writes n = 2^15, r = 8, p = 1 (32 MiB, a tenth of a second) for each password slot: one for the
// app's password and one more when a separate backup password is set. A file may ask for twice that
// memory in a slot and four slots' work in all, no more: a wrong password then costs under a second, where
// a file free to ask for more could hold the reader for minutes at each try.
constexpr quint64 kScryptMaxMemory = 64 * 1024 * 1024;
constexpr quint64 kScryptMaxP = 16;
constexpr quint64 kScryptMaxWork = 4 * (quint64(1) << 15) * 8; // the sum of n * r * p over the slots
constexpr size_t kMaxPasswordSlots = 8;
constexpr quint64 kTwoFasIterations = 10000;
// andOTP writes 140,000 to 160,000. Its file begins with the count, so this window is also what tells
// it from other binary files.
constexpr quint32 kAndOtpMinIterations = 100'000;
constexpr quint32 kAndOtpMaxIterations = 1'000'000;
constexpr qsizetype kAndOtpSaltSize = 12;
constexpr qsizetype kNonceSize = 12;
constexpr qsizetype kTagSize = 16;

const Json* member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<QByteArray> fromHex(const Json* value) {
    if (!value || !value->is_string())
        return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    if (text.size() % 2 != 0 ||
        !std::all_of(text.cbegin(), text.cend(), [](char c) { return hexValue(QLatin1Char(c)) >= 0; }))
        return std::nullopt;
    return QByteArray::fromHex(QByteArray::fromStdString(text));
}

std::optional<QByteArray> fromBase64(const QByteArray& text) {
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

std::optional<quint64> positiveInteger(const Json* value) {
    if (!value || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<quint64>() > 0 ? std::optional(value->get<quint64>()) : std::nullopt;
    const qint64 v = value->get<qint64>();
    return v > 0 ? std::optional(static_cast<quint64>(v)) : std::nullopt;
}

// ---- Encrypted containers

struct ScryptSlot {
    QByteArray salt;
    quint64 n = 0;
    quint64 r = 0;
    quint64 p = 0;
    Sealed masterKey;
};

struct AegisVault {
    std::vector<ScryptSlot> slots;
    Sealed db;
};

std::optional<Sealed> aegisSealed(const Json* params, QByteArray ciphertext) {
    std::optional<QByteArray> nonce = fromHex(params ? member(*params, "nonce") : nullptr);
    std::optional<QByteArray> tag = fromHex(params ? member(*params, "tag") : nullptr);
    if (!nonce || nonce->size() != kNonceSize || !tag || tag->size() != kTagSize)
        return std::nullopt;
    return Sealed{std::move(*nonce), std::move(ciphertext), std::move(*tag)};
}

bool scryptFits(quint64 n, quint64 r, quint64 p) {
    // What OpenSSL allocates: 128 * r * (n + 2) + 128 * r * p bytes.
    return n >= 2 && (n & (n - 1)) == 0 && p <= kScryptMaxP && r <= kScryptMaxMemory / 128 / (n + 2 + p);
}

// The password slots and the sealed contents of an encrypted Aegis export.
AegisVault aegisVault(const Json& file) {
    const Json* header = member(file, "header");
    const Json* slots = header ? member(*header, "slots") : nullptr;
    const Json* db = member(file, "db");
    if (!slots || !slots->is_array() || !db || !db->is_string())
        throw FormatError(_damagedExport(kAegis));
    std::optional<QByteArray> ciphertext = fromBase64(QByteArray::fromStdString(db->get<std::string>()));
    std::optional<Sealed> sealedDb =
        ciphertext ? aegisSealed(member(*header, "params"), std::move(*ciphertext)) : std::nullopt;
    if (!sealedDb)
        throw FormatError(_damagedExport(kAegis));

    AegisVault vault{{}, std::move(*sealedDb)};
    constexpr int kPasswordSlot = 1;
    quint64 work = 0;
    for (const Json& slot : *slots) {
        const Json* type = member(slot, "type");
        if (!type || *type != kPasswordSlot)
            continue;
        std::optional<QByteArray> key = fromHex(member(slot, "key"));
        std::optional<Sealed> masterKey =
            key ? aegisSealed(member(slot, "key_params"), std::move(*key)) : std::nullopt;
        std::optional<QByteArray> salt = fromHex(member(slot, "salt"));
        const std::optional<quint64> n = positiveInteger(member(slot, "n"));
        const std::optional<quint64> r = positiveInteger(member(slot, "r"));
        const std::optional<quint64> p = positiveInteger(member(slot, "p"));
        if (!masterKey || !salt || !n || !r || !p || !scryptFits(*n, *r, *p) ||
            vault.slots.size() == kMaxPasswordSlots)
            throw FormatError(_damagedExport(kAegis));
        // Each factor is bounded by scryptFits, so the product cannot overflow.
        work += *n * *r * *p;
        if (work > kScryptMaxWork)
            throw FormatError(_damagedExport(kAegis));
        vault.slots.push_back({std::move(*salt), *n, *r, *p, std::move(*masterKey)});
    }
    if (vault.slots.empty())
        throw FormatError(_damagedExport(kAegis));
    return vault;
}

// Ciphertext followed by its tag, as Java's AES-GCM writes it.
std::optional<Sealed> javaSealed(QByteArray nonce, QByteArrayView ciphertextAndTag) {
    if (nonce.size() != kNonceSize || ciphertextAndTag.size() < kTagSize)
        return std::nullopt;
    return Sealed{std::move(nonce), ciphertextAndTag.chopped(kTagSize).toByteArray(),
                  ciphertextAndTag.last(kTagSize).toByteArray()};
}

struct PasswordSealed {
    QByteArray salt;
    quint64 iterations = 0;
    Sealed sealed;
};

// 2FAS: "servicesEncrypted" is base64 of ciphertext and tag, of the salt, and of the nonce, joined by ":".
PasswordSealed twoFasServices(const Json& file) {
    const Json* text = member(file, "servicesEncrypted");
    const QList<QByteArray> parts = text && text->is_string()
                                        ? QByteArray::fromStdString(text->get<std::string>()).split(':')
                                        : QList<QByteArray>();
    if (parts.size() != 3)
        throw FormatError(_damagedExport(kTwoFas));
    std::optional<QByteArray> data = fromBase64(parts[0]);
    std::optional<QByteArray> salt = fromBase64(parts[1]);
    std::optional<QByteArray> nonce = fromBase64(parts[2]);
    std::optional<Sealed> sealed = data && nonce ? javaSealed(std::move(*nonce), *data) : std::nullopt;
    if (!sealed || !salt || salt->isEmpty())
        throw FormatError(_damagedExport(kTwoFas));
    return {std::move(*salt), kTwoFasIterations, std::move(*sealed)};
}

// andOTP: the iteration count (4 bytes, big-endian), the salt, the nonce, then ciphertext and tag.
std::optional<PasswordSealed> andOtpSealed(QByteArrayView bytes) {
    constexpr qsizetype kHeader = 4 + kAndOtpSaltSize + kNonceSize;
    if (bytes.size() < kHeader + kTagSize)
        return std::nullopt;
    const auto byte = [bytes](qsizetype i) {
        return static_cast<quint32>(static_cast<uchar>(bytes[i]));
    };
    const quint32 iterations = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (iterations < kAndOtpMinIterations || iterations > kAndOtpMaxIterations)
        return std::nullopt;
    std::optional<Sealed> sealed =
        javaSealed(bytes.sliced(4 + kAndOtpSaltSize, kNonceSize).toByteArray(), bytes.sliced(kHeader));
    return PasswordSealed{bytes.sliced(4, kAndOtpSaltSize).toByteArray(), iterations, std::move(*sealed)};
}

// ---- Opening

// Derives a key on a worker thread, so the event loop keeps running meanwhile; empty when the
// derivation failed.
QCoro::Task<QByteArray> deriveOnWorker(QString password, std::function<QByteArray(QByteArrayView)> derive) {
    // The worker is the only owner of the password's bytes, so wiping them clears the one copy.
    auto bytes = std::make_shared<QByteArray>(password.toUtf8());
    QCoro::Task<QByteArray> deriving = onWorker([bytes, derive = std::move(derive)] {
        const auto wipeBytes = qScopeGuard([&bytes] { wipe(*bytes); });
        try {
            return derive(*bytes);
        } catch (const std::exception&) {
            return QByteArray(); // the empty key reports it
        }
    });
    co_return co_await deriving;
}

// The contents of an encrypted Aegis export: the first password slot the password opens gives the
// master key.
QCoro::Task<QByteArray> openAegis(std::shared_ptr<const Json> document, QString password) {
    const AegisVault vault = aegisVault(*document);
    QByteArray masterKey;
    for (const ScryptSlot& slot : vault.slots) {
        QCoro::Task<QByteArray> deriving = deriveOnWorker(password, [slot](QByteArrayView pw) {
            return scrypt(pw, slot.salt, slot.n, slot.r, slot.p, kScryptMaxMemory);
        });
        QByteArray slotKey = co_await deriving;
        std::optional<QByteArray> opened = aesGcmOpen(slotKey, slot.masterKey, {});
        wipe(slotKey);
        if (opened) {
            masterKey = std::move(*opened);
            break;
        }
    }
    if (masterKey.isEmpty())
        throw WrongPassword(kWrongPassword);
    std::optional<QByteArray> contents = aesGcmOpen(masterKey, vault.db, {});
    wipe(masterKey);
    if (!contents)
        throw FormatError(kUnlockedButDamaged);
    co_return std::move(*contents);
}

using Pbkdf2 = QByteArray (*)(QByteArrayView password, QByteArrayView salt, quint64 iterations);

QCoro::Task<QByteArray> openWithPbkdf2(PasswordSealed sealed, QString password, Pbkdf2 pbkdf2) {
    QCoro::Task<QByteArray> deriving =
        deriveOnWorker(std::move(password), [pbkdf2, salt = sealed.salt, n = sealed.iterations](
                                                QByteArrayView pw) { return pbkdf2(pw, salt, n); });
    QByteArray key = co_await deriving;
    std::optional<QByteArray> contents = aesGcmOpen(key, sealed.sealed, {});
    wipe(key);
    if (!contents)
        throw WrongPassword(kWrongPassword);
    co_return std::move(*contents);
}

// ---- Recognising

OtherAppExport jsonExport(const QString& app, Format format, bool encrypted, Json&& document,
                          const QByteArray& bytes) {
    return {app, encrypted, format, std::make_shared<const Json>(std::move(document)), bytes};
}

OtherAppExport recogniseJson(Json&& json, const QByteArray& bytes) {
    // andOTP writes a secret in every entry.
    if (json.is_array() &&
        std::all_of(json.cbegin(), json.cend(), [](const Json& entry) { return member(entry, "secret"); }))
        return jsonExport(kAndOtp, Format::andOtp, false, std::move(json), bytes);

    if (const Json* header = member(json, "header"); header && member(json, "db")) {
        // Aegis marks a plain export by slots and params of null.
        const Json* slots = member(*header, "slots");
        if (slots && slots->is_null())
            return jsonExport(kAegis, Format::aegis, false, std::move(json), bytes);
        aegisVault(json);
        return jsonExport(kAegis, Format::aegis, true, std::move(json), bytes);
    }
    if (member(json, "services") && member(json, "schemaVersion")) {
        // The encrypted form keeps an empty list of services beside the sealed one.
        const Json* sealed = member(json, "servicesEncrypted");
        if (!sealed || sealed->is_null() || *sealed == "")
            return jsonExport(kTwoFas, Format::twoFas, false, std::move(json), bytes);
        twoFasServices(json);
        return jsonExport(kTwoFas, Format::twoFas, true, std::move(json), bytes);
    }
    if (member(json, "tokens") && member(json, "tokenOrder"))
        return jsonExport(kFreeOtpPlus, Format::freeOtpPlus, false, std::move(json), bytes);
    if (const Json* encrypted = member(json, "encrypted"); encrypted && encrypted->is_boolean()) {
        if (encrypted->get<bool>())
            throw FormatError(QStringLiteral("That Bitwarden export is encrypted. Export from Bitwarden "
                                             "again as unencrypted JSON or CSV."));
        return jsonExport(kBitwarden, Format::bitwardenJson, false, std::move(json), bytes);
    }
    if (member(json, "kdfParams") && member(json, "encryptedData"))
        throw FormatError(
            QStringLiteral("That Ente Auth export is encrypted. Export from Ente Auth again as plain text."));
    throw FormatError(kNotAnExport);
}

std::optional<OtherAppExport> recogniseText(const QString& text, const QByteArray& bytes) {
    // Bitwarden's CSV export names its columns in the first line.
    const QStringList columns = trimmed(text.left(text.indexOf(u'\n'))).split(u',');
    if (columns.contains(QStringLiteral("login_totp")))
        return OtherAppExport{kBitwarden, false, Format::bitwardenCsv, nullptr, bytes};

    bool anyLink = false;
    for (const QStringView line : QStringTokenizer(text, u'\n')) {
        const QString kept = trimmed(line.toString());
        if (kept.isEmpty())
            continue;
        if (!kept.startsWith(u"otpauth://", Qt::CaseInsensitive) &&
            !kept.startsWith(u"otpauth-migration://", Qt::CaseInsensitive))
            return std::nullopt;
        anyLink = true;
    }
    if (!anyLink)
        return std::nullopt;
    return OtherAppExport{kLinks, false, Format::links, nullptr, bytes};
}
} // namespace

OtherAppExport recogniseOtherAppExport(const QByteArray& bytes) {
    if (bytes.size() > kMaxOtherAppExportSize)
        throw FormatError(kTooLarge);
    // The parser checks UTF-8 as strictly as it checks the JSON, and skips a byte-order mark.
    Json json = parseJson(bytes, kOtherAppJsonLimits);
    if (!json.is_discarded())
        return recogniseJson(std::move(json), bytes);

    // JSON cut short (a download that stopped, a file half copied) still names its app by its members.
    const auto first = std::find_if(bytes.cbegin(), bytes.cend(),
                                    [](char c) { return !std::isspace(static_cast<uchar>(c)); });
    if (first != bytes.cend() && (*first == '{' || *first == '[')) {
        const auto has = [&bytes](const char* member) {
            return bytes.contains(member);
        };
        if (has("\"header\"") && has("\"slots\""))
            throw FormatError(_damagedExport(kAegis));
        if (has("\"schemaVersion\"") && has("\"services"))
            throw FormatError(_damagedExport(kTwoFas));
        if (has("\"tokenOrder\"") || (has("\"tokens\"") && has("\"issuerExt\"")))
            throw FormatError(_damagedExport(kFreeOtpPlus));
    }

    std::optional<QString> text;
    try {
        text = decodeUtf8Strict(bytes);
    } catch (const FormatError&) {
    }
    if (text) {
        if (std::optional<OtherAppExport> file = recogniseText(*text, bytes))
            return std::move(*file);
    } else if (andOtpSealed(bytes)) {
        return OtherAppExport{kAndOtp, true, Format::andOtp, nullptr, bytes};
    }
    throw FormatError(kNotAnExport);
}

OtherAppExport recogniseOtherAppFile(const QString& path) {
    QByteArray bytes;
    try {
        bytes = readFileBounded(path, kMaxOtherAppExportSize);
    } catch (const ReadError& e) {
        switch (e.reason()) {
        case ReadError::Reason::tooLarge:
            throw FormatError(kTooLarge);
        case ReadError::Reason::notAFile:
            throw FormatError(kNotAnExport);
        case ReadError::Reason::failed:
            break;
        }
        throw FormatError(e.message());
    }
    return recogniseOtherAppExport(bytes);
}

QCoro::Task<OtherAppEntries> readOtherAppExport(OtherAppExport file, QString password) {
    if (!file.encrypted) {
        // A big file takes a while to go through, and the window goes on meanwhile.
        QCoro::Task<OtherAppEntries> reading = onWorker([file] { return _readOtherAppEntries(file, {}); });
        co_return co_await reading;
    }

    QByteArray contents;
    const auto wipeContents = qScopeGuard([&contents] { wipe(contents); });
    if (file.format == Format::aegis) {
        QCoro::Task<QByteArray> opening = openAegis(file.document, std::move(password));
        contents = co_await opening;
    } else if (file.format == Format::twoFas) {
        QCoro::Task<QByteArray> opening =
            openWithPbkdf2(twoFasServices(*file.document), std::move(password), &pbkdf2Sha256);
        contents = co_await opening;
    } else {
        std::optional<PasswordSealed> sealed = andOtpSealed(file.bytes);
        if (!sealed)
            throw FormatError(_damagedExport(kAndOtp));
        QCoro::Task<QByteArray> opening =
            openWithPbkdf2(std::move(*sealed), std::move(password), &pbkdf2Sha1);
        contents = co_await opening;
    }
    // The worker is the contents' only owner, so that wiping them clears the one copy.
    auto opened = std::make_shared<QByteArray>(std::exchange(contents, {}));
    QCoro::Task<OtherAppEntries> reading = onWorker([file, opened] {
        const auto wipeOpened = qScopeGuard([&opened] { wipe(*opened); });
        try {
            return _readOtherAppEntries(file, *opened);
        } catch (const FormatError& e) {
            // Too many entries is said as it is; anything else is damage inside the sealed part.
            if (e.message() == _damagedExport(file.app))
                throw FormatError(kUnlockedButDamaged);
            throw;
        }
    });
    co_return co_await reading;
}

} // namespace veltrin
