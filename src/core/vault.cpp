/*
 * Keeps accounts and settings in memory and stores them as one encrypted JSON envelope, whose key
 * lives in the system keychain. load() fetches the key, opens the envelope and replaces the state
 * only after everything has parsed; save() queues behind a running save, then writeState()
 * numbers, serialises, seals and writes the accounts. Changes touch memory only and announce
 * themselves by signals, so they last only once save() has run. The keychain calls are coroutines,
 * so other code can run while load() or save() waits. A Vault must be owned by a std::shared_ptr,
 * because these coroutines hold on to it through shared_from_this().
 */
#include "core/vault.h"

#include "core/crypto.h"
#include "core/file_io.h"
#include "core/text.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#endif
#include <QTimer>

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <algorithm>
#include <array>

namespace veltrin {

namespace {
// Names the file format and its version; bound into every vault file's tag.
constexpr QByteArrayView kAssociatedData("veltrin-auth-vault:v1");
// The view ends before the literal's closing zero byte. Sealing and opening must use identical
// bytes, so any change here makes existing vault files fail to open.
static_assert(kAssociatedData.size() == 21);

// The abort option makes a stray character an error; Qt's default would skip it and return other
// bytes.
std::optional<QByteArray> strictBase64(QByteArrayView text) {
    auto result = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

// A missing member, one that is no string and one with bad base64 all give nothing, so load()
// needs a single check.
std::optional<QByteArray> base64Member(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    return strictBase64(QByteArray::fromStdString(it->get<std::string>()));
}

// Starts a keychain job once the caller is waiting for it: some back ends finish inside start().
QCoro::Task<> run(QKeychain::Job& job) {
    // The timer fires from the event loop, after the line below has begun to listen. The job is
    // also the timer's context, so a destroyed job is never started.
    QTimer::singleShot(0, &job, &QKeychain::Job::start);
    co_await qCoro(&job, &QKeychain::Job::finished);
}
} // namespace

QString toString(VaultFailure kind) {
    switch (kind) {
    case VaultFailure::fileMissing:
        return QStringLiteral("VaultFailure.fileMissing");
    case VaultFailure::keyMissing:
        return QStringLiteral("VaultFailure.keyMissing");
    case VaultFailure::decryptFailed:
        return QStringLiteral("VaultFailure.decryptFailed");
    // Leaves the switch for the return at the end, which also covers a value that is no
    // enumerator.
    case VaultFailure::badJson:
        break;
    }
    return QStringLiteral("VaultFailure.badJson");
}

namespace {
QString messageFor(VaultFailure kind) {
    switch (kind) {
    case VaultFailure::fileMissing:
        return QStringLiteral("Your accounts file is missing. If you have a backup, restore it. "
                              "Otherwise you can start a new, empty vault.");
    case VaultFailure::keyMissing:
        return QStringLiteral(
            "The key that unlocks your accounts is missing from this device's secure storage. "
            "Restore a backup to get your accounts back.");
    case VaultFailure::decryptFailed:
        return QStringLiteral("Your accounts file could not be unlocked. It may be damaged or was changed "
                              "outside the app. Restore a backup.");
    case VaultFailure::badJson:
        break;
    }
    return QStringLiteral("Your accounts file unlocked but its contents are damaged. Restore a backup.");
}
} // namespace

// m_what is built last, because toString() reads both the base class message and kind. Storing it
// lets what() return a pointer that lives as long as the exception.
VaultException::VaultException(VaultFailure kind_)
    : AppError(messageFor(kind_))
    , kind(kind_)
    , m_what(toString().toStdString()) {}

QString VaultException::toString() const {
    // The qualification is needed: inside the class, the member toString() hides the free
    // function.
    return QStringLiteral("VaultException(") + veltrin::toString(kind) + QStringLiteral("): ") + message();
}

// Part of how the key is found again. With another service name, load() would find no key beside
// an existing file and report keyMissing.
const QString SecureKeyStore::kService = QStringLiteral("Veltrin Auth");

namespace {
// QtKeychain reaches the Secret Service through libsecret, which keeps one connection and session for the
// whole process. When the keychain daemon stops and another one takes its place, every later call fails
// with "The session does not exist" until the process ends. After a failure, drop that connection so the
// next call opens a fresh one with whichever daemon now answers.
void forgetKeychainConnection() {
#ifdef Q_OS_LINUX
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so nothing is
    // loaded just to be disconnected. The handle counts as a reference, which dlclose gives back.
    if (void* secret = ::dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
        if (auto* disconnect = reinterpret_cast<void (*)()>(::dlsym(secret, "secret_service_disconnect")))
            disconnect();
        ::dlclose(secret);
    }
#endif
}
} // namespace

SecureKeyStore::SecureKeyStore(QString name)
    : m_name(std::move(name)) {}

QCoro::Task<std::optional<QString>> SecureKeyStore::read() {
    QKeychain::ReadPasswordJob job(kService);
    // The job lives in this coroutine's frame; by default it would delete itself after finishing.
    job.setAutoDelete(false);
    job.setKey(m_name);
    co_await run(job);
    if (job.error() != QKeychain::NoError)
        forgetKeychainConnection();
    // Only a missing entry counts as no key. Any other error throws, so load() can't take a
    // failing keychain for a first start and create a new key.
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throw KeychainError(job.errorString().toStdString());
    co_return job.textData();
}

// The value is taken by copy because the coroutine may outlive the caller's argument while it
// waits.
QCoro::Task<> SecureKeyStore::write(QString value) {
    QKeychain::WritePasswordJob job(kService);
    job.setAutoDelete(false);
    job.setKey(m_name);
    job.setTextData(value);
    co_await run(job);
    if (job.error() != QKeychain::NoError) {
        forgetKeychainConnection();
        throw KeychainError(job.errorString().toStdString());
    }
}

QCoro::Task<> SecureKeyStore::remove() {
    QKeychain::DeletePasswordJob job(kService);
    job.setAutoDelete(false);
    job.setKey(m_name);
    co_await run(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
        forgetKeychainConnection();
        throw KeychainError(job.errorString().toStdString());
    }
}

namespace {
// Far above the largest list anyone keeps: ten thousand accounts take about 5 MB.
constexpr qsizetype kMaxFileSize = 64 * 1024 * 1024;
} // namespace

Vault::Vault(QString file_, std::unique_ptr<SecureKeyStore> keyStore)
    : file(std::move(file_))
    , m_keyStore(std::move(keyStore)) {}

QCoro::Task<> Vault::load() {
    // Keeps the vault alive across the waits below, even if its owner lets go meanwhile.
    const auto self = shared_from_this();
    const std::optional<QString> keyText = co_await m_keyStore->read();
    const bool fileExists = QFileInfo::exists(file);
    // Only when both are absent is this a first start. A key without a file, or a file without a
    // key, means something was lost, and a new vault must not cover that up.
    if (!fileExists && !keyText) {
        // The key has to be in the keychain before save(), since writeState() reads it back from
        // there.
        co_await _createKey();
        m_accounts.clear();
        Q_EMIT reset();
        co_await save();
        co_return;
    }
    if (!keyText)
        throw VaultException(VaultFailure::keyMissing);
    if (!fileExists)
        throw VaultException(VaultFailure::fileMissing);

    QByteArray plaintext;
    {
        // Only a regular file, and never more than a vault could hold: a pipe or a device put in its place
        // would otherwise hold the start for good or fill the memory.
        QByteArray text;
        try {
            text = readFileBounded(file, kMaxFileSize);
        } catch (const ReadError&) {
            throw VaultException(VaultFailure::decryptFailed);
        }
        // The envelope is one flat object with four members, so tight limits are enough here.
        const Json envelope = parseJson(text, {.depth = 8, .values = 100});
        if (envelope.is_discarded() || !envelope.is_object())
            throw VaultException(VaultFailure::decryptFailed);
        const auto ct = base64Member(envelope, "ct");
        const auto nonce = base64Member(envelope, "nonce");
        const auto mac = base64Member(envelope, "mac");
        auto key = strictBase64(keyText->toLatin1());
        // _createKey() stores 32 bytes, the key size of AES-256; any other length means a damaged
        // entry.
        if (!ct || !nonce || !mac || !key || key->size() != 32)
            throw VaultException(VaultFailure::decryptFailed);
        auto opened = aesGcmOpen(*key, Sealed{*nonce, *ct, *mac}, kAssociatedData);
        // Comes before the result is tested, so the key is wiped on failure as well.
        wipe(*key);
        if (!opened)
            throw VaultException(VaultFailure::decryptFailed);
        plaintext = std::move(*opened);
    }

    // Filled apart from the members, so damaged contents leave the current accounts and settings
    // untouched.
    AccountList loaded;
    Json loadedSettings = Json::object();
    try {
        const Json state = parseJson(plaintext);
        wipe(plaintext);
        if (!state.is_object())
            throw std::invalid_argument("not an object");
        const auto list = state.find("accounts");
        if (list == state.end() || !list->is_array())
            throw std::invalid_argument("no accounts");
        for (const Json& item : *list)
            loaded.push_back(std::make_shared<Account>(Account::fromJson(item)));
        const auto stored = state.find("settings");
        // Absent or null settings mean none are stored; any other kind that is not an object
        // counts as damage.
        if (stored != state.end() && !stored->is_null()) {
            if (!stored->is_object())
                throw std::invalid_argument("settings is not an object");
            loadedSettings = *stored;
        }
    } catch (const std::exception&) {
        wipe(plaintext);
        throw VaultException(VaultFailure::badJson);
    }
    // Stable, so accounts with equal order values keep their sequence in the file.
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const AccountPtr& a, const AccountPtr& b) { return a->order < b->order; });
    // Both members are in place before reset() is emitted, so listeners see the new state
    // complete.
    m_accounts = std::move(loaded);
    m_settings = std::move(loadedSettings);
    Q_EMIT reset();
}

QCoro::Task<> Vault::save() {
    const auto self = shared_from_this();
    // A loop, because one saveFinished may wake several waiting saves: the first to continue sets
    // m_saving again and the others must wait on.
    while (m_saving)
        co_await qCoro(this, &Vault::saveFinished);
    m_saving = true;
    std::exception_ptr failure;
    try {
        co_await writeState();
    } catch (...) {
        // Held back so that a failed write still clears the flag and wakes the waiting saves;
        // otherwise they would wait for good.
        failure = std::current_exception();
    }
    // Cleared before the signal, because a woken save tests it again.
    m_saving = false;
    Q_EMIT saveFinished();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> Vault::writeState() {
    const std::optional<QString> keyText = co_await m_keyStore->read();
    if (!keyText)
        throw VaultException(VaultFailure::keyMissing);
    // From here on nothing waits, so the state written is the state of this moment.
    Json list = Json::array();
    for (size_t i = 0; i < accounts.size(); ++i) {
        // The position in the list becomes the stored order, which load() sorts by, so moves and
        // removals need no renumbering of their own.
        accounts[i]->order = static_cast<qint64>(i);
        list.push_back(accounts[i]->toJson());
    }
    Json state = Json::object();
    state["accounts"] = std::move(list);
    state["settings"] = settings;
    std::string text = state.dump();
    QByteArray plaintext = QByteArray::fromStdString(text);
    // This copy holds every secret in clear, so it is overwritten before its memory is released.
    std::fill(text.begin(), text.end(), '\0');
    QByteArray key = QByteArray::fromBase64(keyText->toLatin1());
    const QString sealed = co_await seal(key, plaintext);
    wipe(key);
    wipe(plaintext);
    // Reached only after sealing has succeeded; an earlier failure leaves the existing file as it
    // was.
    writeFileWhole(file, sealed.toUtf8());
}

// Member names and associated data must match what load() expects. The arguments are taken by
// value so the coroutine owns them.
QCoro::Task<QString> Vault::seal(QByteArray key, QByteArray plaintext) {
    const Sealed s = aesGcmSeal(key, plaintext, kAssociatedData);
    Json envelope = Json::object();
    envelope["v"] = 1;
    envelope["nonce"] = s.nonce.toBase64().toStdString();
    envelope["ct"] = s.ciphertext.toBase64().toStdString();
    envelope["mac"] = s.tag.toBase64().toStdString();
    co_return fromStd(envelope.dump());
}

QCoro::Task<> Vault::resetToEmpty() {
    const auto self = shared_from_this();
    // Done first because save() reads the key from the keychain. If storing it fails, accounts and
    // settings in memory are still unchanged.
    co_await _createKey();
    m_accounts.clear();
    m_settings = Json::object();
    Q_EMIT reset();
    co_await save();
}

QCoro::Task<> Vault::_createKey() {
    QByteArray key = randomBytes(32);
    // The keychain entry is text, so the 32 bytes are stored as 44 base64 characters, which load()
    // decodes again.
    const QString text = QString::fromLatin1(key.toBase64());
    wipe(key);
    co_await m_keyStore->write(text);
}

// --- Changes ---

namespace {
// Describes one setting: its name in the stored JSON, the default, and a test for the JSON kind
// its readers expect. The default must pass that test, since lock() and theme() convert the result
// without checking.
struct SettingInfo {
    Setting which;
    const char* key;
    Json fallback;
    bool (*fits)(const Json&);
};

// Rows must stand in the order of the Setting enumerators, because infoOf() uses the enumerator's
// value as index. A new setting needs its row at the matching place and a larger array size.
const std::array<SettingInfo, 5>& settingTable() {
    static const std::array<SettingInfo, 5> table{{
        {Setting::lock, "lock", Json(false),
         [](const Json& v) {
             return v.is_boolean();
         }},
        {Setting::theme, "theme", Json("auto"),
         [](const Json& v) {
             return v.is_string();
         }},
        {Setting::bridgePairings, "bridgePairings", Json::array(),
         [](const Json& v) {
             return v.is_array();
         }},
        {Setting::lastBackup, "lastBackup", Json(""),
         [](const Json& v) {
             return v.is_string();
         }},
        {Setting::backupReminderUntil, "backupReminderUntil", Json(""),
         [](const Json& v) {
             return v.is_string();
         }},
    }};
    return table;
}

const SettingInfo& infoOf(Setting which) {
    return settingTable()[size_t(which)];
}
} // namespace

const char* settingKey(Setting which) {
    return infoOf(which).key;
}

void Vault::addAccounts(const AccountList& added) {
    if (added.empty())
        return;
    // Taken before the insertion: adding two accounts to a list of three announces (3, 2).
    const int first = int(m_accounts.size());
    m_accounts.insert(m_accounts.end(), added.begin(), added.end());
    Q_EMIT accountsInserted(first, int(added.size()));
}

void Vault::replaceAccounts(AccountList accounts) {
    m_accounts = std::move(accounts);
    Q_EMIT reset();
}

bool Vault::removeAccount(const AccountPtr& account) {
    // Looks for this very object, not for an account with equal contents.
    const int position = positionOf(account);
    if (position < 0)
        return false;
    m_accounts.erase(m_accounts.begin() + position);
    Q_EMIT accountRemoved(position);
    return true;
}

void Vault::moveAccount(int from, int to) {
    const int count = int(m_accounts.size());
    if (from < 0 || to < 0 || from >= count || to >= count || from == to)
        return;
    // Holds the account while it is out of the list. Moving 0 to 2 in A, B, C leaves B, C after
    // the erase, and inserting at 2 gives B, C, A.
    const AccountPtr account = m_accounts[size_t(from)];
    m_accounts.erase(m_accounts.begin() + from);
    m_accounts.insert(m_accounts.begin() + to, account);
    Q_EMIT accountMoved(from, to);
}

void Vault::changeAccount(const AccountPtr& account, const std::function<void(Account&)>& change) {
    // The change is applied even to an account outside the list; only the signal depends on its
    // position.
    change(*account);
    if (const int position = positionOf(account); position >= 0)
        Q_EMIT accountChanged(position);
}

void Vault::advanceCounter(const AccountPtr& account) {
    changeAccount(account, [](Account& a) { a.counter += 1; });
}

AccountPtr Vault::duplicateOf(const Account& account) const {
    for (const AccountPtr& stored : m_accounts)
        if (stored->secret == account.secret)
            return stored;
    return nullptr;
}

int Vault::positionOf(const AccountPtr& account) const {
    const auto it = std::find(m_accounts.begin(), m_accounts.end(), account);
    return it == m_accounts.end() ? -1 : int(it - m_accounts.begin());
}

Json Vault::setting(Setting which) const {
    const SettingInfo& info = infoOf(which);
    const auto it = m_settings.find(info.key);
    // A value of the wrong kind yields the default but stays stored, so hasSetting() still reports
    // it.
    return it != m_settings.end() && info.fits(*it) ? *it : info.fallback;
}

bool Vault::hasSetting(Setting which) const {
    return m_settings.contains(infoOf(which).key);
}

QString Vault::theme() const {
    return QString::fromStdString(setting(Setting::theme).get<std::string>());
}

void Vault::setSetting(Setting which, Json value) {
    // Erasing returns the setting to its default. The signal follows in either case, even when the
    // value is the same as before.
    if (value.is_null())
        m_settings.erase(infoOf(which).key);
    else
        m_settings[infoOf(which).key] = std::move(value);
    Q_EMIT settingChanged(which);
}

} // namespace veltrin
