/*
 * Turns a list of accounts into passphrase-protected JSON text and back, and merges imported
 * accounts into a list. Export goes from accounts to JSON contents, then a PBKDF2 key derived on a
 * worker, then AES-GCM sealing. Import checks the wrapper first, derives the key with the salt and
 * iteration count found in the file, opens the ciphertext and parses the result. A BackupKey
 * carries its salt and iterations with it, so it can seal many files without a new derivation
 * while each still opens from the passphrase.
 */
#include "core/backup.h"

#include "core/async.h"
#include "core/crypto.h"

#include <QSet>
#include <QScopeGuard>

#include <memory>
#include <optional>

namespace veltrin {

namespace {
const char kFormat[] = "veltrin-auth-backup";
const char kKdfName[] = "pbkdf2-hmac-sha256";
constexpr quint64 kIterations = 600000;
// A hostile file could otherwise keep a core busy for hours; this is ~170 times what we write.
constexpr quint64 kMaxIterations = 100'000'000;
constexpr qsizetype kSaltSize = 16;

// Binds every ciphertext to this format and version.
constexpr char kAad[] = "veltrin-auth-backup:v1";
// sizeof counts the terminating zero, so 23 - 1 = 22. Files sealed under one text do not open
// under another, so a changed length stops the build.
static_assert(sizeof kAad - 1 == 22);

QString notABackup() {
    return QStringLiteral("That file isn't a Veltrin Auth backup.");
}
QString newerVersion() {
    return QStringLiteral(
        "This backup was made by a newer version of Veltrin Auth. Update the app and try again.");
}
QString wrongPassphrase() {
    return QStringLiteral("Wrong passphrase, or the backup file is damaged.");
}
QString contentsDamaged() {
    return QStringLiteral("The backup unlocked but its contents are damaged.");
}

// clear() alone would leave the characters in the buffer, so they are overwritten first, while
// size() still covers them.
void wipeString(std::string& s) {
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

std::string toBase64(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

// The pointer refers into the object and is valid only as long as that object lives; null means
// the key is absent.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<QByteArray> fromBase64(const Json* value) {
    if (!value || !value->is_string())
        return std::nullopt;
    const QByteArray text = QByteArray::fromStdString(value->get_ref<const std::string&>());
    // For example "QR==" and "QQ==" both stand for the single byte 0x41, but that byte encodes
    // back to "QQ==", so "QR==" is refused.
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
    // Only the canonical text counts: otherwise changing the unused low bits of the last character
    // would leave the bytes, and so the damage, unnoticed.
    if (!result || result.decoded.toBase64() != text)
        return std::nullopt;
    return std::move(result.decoded);
}

// Accepts whole numbers from 1 to kMaxIterations. A negative value leaves count at 0 and is
// refused with it; 600000.0 is a float and is refused too.
std::optional<quint64> iterationCount(const Json* value) {
    if (!value || !value->is_number_integer())
        return std::nullopt;
    quint64 count = 0;
    if (value->is_number_unsigned())
        count = value->get<quint64>();
    else if (const qint64 signedCount = value->get<qint64>(); signedCount > 0)
        count = static_cast<quint64>(signedCount);
    if (count == 0 || count > kMaxIterations)
        return std::nullopt;
    return count;
}

std::string contentsText(const AccountList& accounts) {
    Json list = Json::array();
    for (const AccountPtr& account : accounts)
        list.push_back(account->toJson());
    Json contents = Json::object();
    contents["accounts"] = std::move(list);
    return contents.dump();
}

AccountList readContents(const QByteArray& plaintext) {
    // The parser checks UTF-8 as strictly as it checks the JSON. A backup's accounts take some twenty
    // values each.
    const Json json = parseJson(plaintext, {.depth = 64, .values = 1'000'000});
    const Json* list = json.is_object() ? member(json, "accounts") : nullptr;
    // Malformed text arrives here as a discarded value, which is not an object, so it ends in the
    // same error as a missing list.
    if (!list || !list->is_array())
        throw BackupException(contentsDamaged());
    AccountList accounts;
    accounts.reserve(list->size());
    try {
        // One account that breaks a rule rejects the whole backup; no partial list is returned.
        for (const Json& element : *list)
            accounts.push_back(std::make_shared<Account>(Account::fromJson(element)));
    } catch (const std::invalid_argument&) {
        throw BackupException(contentsDamaged());
    }
    return accounts;
}
} // namespace

QCoro::Task<QByteArray> _deriveKey(QString passphrase, QByteArray salt, quint64 iterations) {
    // The worker is the only owner of the passphrase's bytes, so wiping them clears the one copy.
    auto password = std::make_shared<QByteArray>(passphrase.toUtf8());
    QCoro::Task<QByteArray> deriving = onWorker([password, salt = std::move(salt), iterations] {
        const auto wipePassword = qScopeGuard([&password] { wipe(*password); });
        return pbkdf2Sha256(*password, salt, iterations);
    });
    QByteArray key;
    try {
        key = co_await deriving;
    } catch (const std::exception&) {
        // Reported below.
    }
    // An empty key stands for every failed derivation, whether the worker threw or returned
    // nothing. The runtime_error thrown here is what importBackup catches.
    if (key.isEmpty())
        throw std::runtime_error("The backup key could not be derived.");
    co_return key;
}

QCoro::Task<QString> exportBackup(const AccountList& accounts, QString passphrase) {
    // The accounts are serialised before the first co_await: the list is only a reference, and it
    // could change or be gone by the time the key is ready.
    QByteArray contents = backupContents(accounts);
    BackupKey key = co_await deriveBackupKey(std::move(passphrase));
    QString text = sealBackup(std::move(contents), key);
    wipe(key.key);
    co_return text;
}

QCoro::Task<BackupKey> deriveBackupKey(QString passphrase) {
    // Each call draws a new salt, so the same passphrase gives a different key each time.
    BackupKey key{{}, randomBytes(kSaltSize), kIterations};
    key.key = co_await _deriveKey(std::move(passphrase), key.salt, kIterations);
    co_return key;
}

QByteArray backupContents(const AccountList& accounts) {
    std::string text = contentsText(accounts);
    QByteArray contents(text.data(), qsizetype(text.size()));
    wipeString(text);
    return contents;
}

QString BackupKey::toText() const {
    Json text = Json::object();
    text["key"] = toBase64(key);
    text["salt"] = toBase64(salt);
    text["iterations"] = iterations;
    return QString::fromStdString(text.dump());
}

// Reads what toText wrote. Anything malformed, missing or out of range gives nullopt, never an
// exception, and the caller treats the key as absent.
std::optional<BackupKey> BackupKey::fromText(const QString& text) {
    try {
        const Json json = parseJson(text.toUtf8(), {.depth = 2, .values = 8});
        if (!json.is_object())
            return std::nullopt;
        std::optional<QByteArray> key = fromBase64(member(json, "key"));
        std::optional<QByteArray> salt = fromBase64(member(json, "salt"));
        const std::optional<quint64> iterations = iterationCount(member(json, "iterations"));
        // The key must be exactly 32 bytes, the size AES-256 takes; the salt may have any length
        // but zero.
        if (!key || key->size() != 32 || !salt || salt->isEmpty() || !iterations)
            return std::nullopt;
        return BackupKey{std::move(*key), std::move(*salt), *iterations};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Takes the contents by value and wipes them once sealed, so callers should move them in. The salt
// and iterations go into the file in the clear, because the key cannot be derived again without
// them.
QString sealBackup(QByteArray contents, const BackupKey& key) {
    const Sealed sealed = aesGcmSeal(key.key, contents, kAad);
    wipe(contents);

    Json kdf = Json::object();
    kdf["name"] = kKdfName;
    kdf["iterations"] = key.iterations;
    kdf["salt"] = toBase64(key.salt);
    Json file = Json::object();
    file["format"] = kFormat;
    file["v"] = 1;
    file["kdf"] = std::move(kdf);
    file["nonce"] = toBase64(sealed.nonce);
    // The ciphertext, the bulk of the file, goes in after the rest is written: base64 needs no escaping,
    // and the JSON writer would look at every one of its characters.
    const std::string placeholder = "\"ciphertext\"";
    file["ct"] = "ciphertext";
    file["mac"] = toBase64(sealed.tag);
    std::string text = file.dump(1);
    const QByteArray ciphertext = sealed.ciphertext.toBase64();
    // The first match is the value of "ct": no key has that name, and the base64 texts written
    // before it hold no quotes. The quotes are part of the match, so they are put back around the
    // ciphertext.
    text.replace(text.find(placeholder), placeholder.size(),
                 '"' + std::string(ciphertext.constData(), size_t(ciphertext.size())) + '"');
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// The cheap checks of the wrapper come before the slow key derivation. Their order picks the
// message: a foreign file is named as such, then another version, and only then a damaged field.
QCoro::Task<AccountList> importBackup(QString text, QString passphrase) {
    // The file around the sealed contents holds a dozen values.
    const Json file = parseJson(text.toUtf8(), {.depth = 8, .values = 100});
    if (!file.is_object())
        throw BackupException(notABackup());
    const Json* format = member(file, "format");
    if (!format || !format->is_string() || format->get_ref<const std::string&>() != kFormat)
        throw BackupException(notABackup());
    const Json* version = member(file, "v");
    // A missing or non-numeric version is reported like a newer one.
    if (!version || !version->is_number() || *version != 1)
        throw BackupException(newerVersion());

    const Json* kdf = member(file, "kdf");
    if (!kdf || !kdf->is_object())
        throw BackupException(wrongPassphrase());
    std::optional<QByteArray> salt = fromBase64(member(*kdf, "salt"));
    const std::optional<quint64> iterations = iterationCount(member(*kdf, "iterations"));
    std::optional<QByteArray> nonce = fromBase64(member(file, "nonce"));
    std::optional<QByteArray> ciphertext = fromBase64(member(file, "ct"));
    std::optional<QByteArray> tag = fromBase64(member(file, "mac"));
    if (!salt || !iterations || !nonce || !ciphertext || !tag)
        throw BackupException(wrongPassphrase());

    QByteArray key;
    try {
        key = co_await _deriveKey(std::move(passphrase), std::move(*salt), *iterations);
    } catch (const std::runtime_error&) {
        throw BackupException(wrongPassphrase());
    }
    std::optional<QByteArray> plaintext =
        aesGcmOpen(key, Sealed{std::move(*nonce), std::move(*ciphertext), std::move(*tag)}, kAad);
    wipe(key);
    // The tag check fails alike for a wrong key and for altered bytes, so one message has to cover
    // both.
    if (!plaintext)
        throw BackupException(wrongPassphrase());

    AccountList accounts;
    // The plaintext is wiped on both ways out, also when the contents turn out to be damaged.
    try {
        accounts = readContents(*plaintext);
    } catch (...) {
        wipe(*plaintext);
        throw;
    }
    wipe(*plaintext);
    co_return accounts;
}

// An incoming account is skipped when its id or its secret, compared as exact text, is already
// known. The others are appended in their order, sharing the same Account objects with the
// incoming list.
MergeResult mergeAccounts(AccountList& existing, const AccountList& incoming) {
    QSet<QString> ids;
    QSet<QString> secrets;
    for (const AccountPtr& account : existing) {
        ids.insert(account->id);
        secrets.insert(account->secret);
    }
    MergeResult result;
    for (const AccountPtr& account : incoming) {
        if (ids.contains(account->id) || secrets.contains(account->secret)) {
            ++result.skipped;
            continue;
        }
        // Recording the new account also catches repeats within the incoming list: into an empty
        // list, two accounts with one secret give added 1 and skipped 1.
        ids.insert(account->id);
        secrets.insert(account->secret);
        existing.push_back(account);
        ++result.added;
    }
    return result;
}

} // namespace veltrin
