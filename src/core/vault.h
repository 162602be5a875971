#pragma once

#include "core/account.h"
#include "core/format_error.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace veltrin {

enum class VaultFailure { fileMissing, keyMissing, decryptFailed, badJson };
QString toString(VaultFailure kind); // "VaultFailure.keyMissing"

// A failure of loading or saving the vault, with the message the gate shows for its kind.
class VaultException : public AppError {
public:
    explicit VaultException(VaultFailure kind);
    VaultFailure kind;
    QString toString() const; // "VaultException(VaultFailure.keyMissing): " + message
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

// The system keychain refused or failed an operation; the message is the keychain's own.
class KeychainError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The vault's key in the system keychain: one generic-password item whose account is the store's name
// and whose service is kService, holding the key as base64 text. Tests substitute an in-memory store.
class SecureKeyStore {
public:
    static const QString kService;

    explicit SecureKeyStore(QString name);
    virtual ~SecureKeyStore() = default;
    const QString& name() const { return m_name; }

    // The stored text, or nothing when there is no such item.
    virtual QCoro::Task<std::optional<QString>> read();
    // Creates or replaces the item.
    virtual QCoro::Task<> write(QString value);
    // Deletes the item; none there is not an error.
    virtual QCoro::Task<> remove();

private:
    QString m_name;
};

// The settings kept in the vault, each stored under its key with a default (settingKey, Vault::setting).
// lastBackup: when a backup was last exported by hand; backupReminderUntil: the reminder to make one is
// dismissed until then (both ISO times, empty for never).
enum class Setting { lock, theme, bridgePairings, lastBackup, backupReminderUntil };
const char* settingKey(Setting which);

// The app's one store: all accounts and settings in one AES-256-GCM encrypted file under a key from the
// keychain. Everyone reads `accounts` and `settings` as they are; every change goes through the operations
// below, which make it in place and announce it. The changer then calls save(), which writes everything,
// and puts the old state back through the same operations when the save fails.
// Shared through std::shared_ptr: a load or save in flight keeps its vault alive.
class Vault final : public QObject, public std::enable_shared_from_this<Vault> {
    Q_OBJECT
public:
    Vault(QString file, std::unique_ptr<SecureKeyStore> keyStore);

    const QString file;

private:
    AccountList m_accounts;
    Json m_settings = Json::object();

public:
    // Read-only views of the state.
    const AccountList& accounts = m_accounts;
    const Json& settings = m_settings;

    // --- Accounts ---
    // Appended in order.
    void addAccounts(const AccountList& added);
    void addAccount(AccountPtr account) { addAccounts({std::move(account)}); }
    // The whole list replaced (announced as a reset).
    void replaceAccounts(AccountList accounts);
    // False, changing nothing, when the account is not in the list.
    bool removeAccount(const AccountPtr& account);
    // Moves the account at `from` to `to` (a position in the list without it).
    void moveAccount(int from, int to);
    // Changes an account of the list in place.
    void changeAccount(const AccountPtr& account, const std::function<void(Account&)>& change);
    // An HOTP account's counter one step on: the code just handed out is used up.
    void advanceCounter(const AccountPtr& account);
    // The account already holding this one's secret, if any.
    AccountPtr duplicateOf(const Account& account) const;
    int positionOf(const AccountPtr& account) const;

    // --- Settings ---
    // The stored value, or the setting's default when it is unset or of another kind.
    Json setting(Setting which) const;
    bool hasSetting(Setting which) const;
    bool lock() const { return setting(Setting::lock).get<bool>(); }
    QString theme() const;
    // Stores a value; a null value clears the setting.
    void setSetting(Setting which, Json value);

    SecureKeyStore& keyStore() const { return *m_keyStore; }

    // Fills accounts and settings from the file, creates a first empty vault when there is neither file
    // nor key, or throws VaultException; a failing load changes nothing.
    QCoro::Task<> load();
    // Writes the whole state. Saves never overlap: each waits for the ones before it and then writes the
    // state of the moment it starts writing, so the file always ends with the latest state.
    QCoro::Task<> save();
    // A new key, no accounts, no settings, saved.
    QCoro::Task<> resetToEmpty();

    // The file text for a plaintext: {"v":1,"nonce":…,"ct":…,"mac":…}.
    static QCoro::Task<QString> seal(QByteArray key, QByteArray plaintext);

Q_SIGNALS:
    void saveFinished();
    // What changed in the state, as it changes (before any save).
    void accountsInserted(int first, int count);
    void accountRemoved(int position);
    void accountMoved(int from, int to);
    void accountChanged(int position);
    // The whole state was replaced (a load or a reset).
    void reset();
    void settingChanged(veltrin::Setting which);

private:
    QCoro::Task<> _createKey();
    QCoro::Task<> writeState();

    std::unique_ptr<SecureKeyStore> m_keyStore;
    bool m_saving = false;
};

} // namespace veltrin
