#pragma once

#include "core/account.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace veltrin {

enum class VaultFailure { fileMissing, keyMissing, decryptFailed, badJson };
QString toString(VaultFailure kind); // "VaultFailure.keyMissing"

// A failure of loading or saving the vault, with the message the gate shows for its kind.
class VaultException : public std::exception {
public:
    explicit VaultException(VaultFailure kind);
    VaultFailure kind;
    QString message() const;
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

private:
    QString m_name;
};

// The app's one store: all accounts and settings in one AES-256-GCM encrypted file under a key from the
// keychain. Screens change `accounts` and `settings` in place and call save(), which writes everything.
// Shared through std::shared_ptr: a load or save in flight keeps its vault alive.
class Vault final : public QObject, public std::enable_shared_from_this<Vault> {
    Q_OBJECT
public:
    Vault(QString file, std::unique_ptr<SecureKeyStore> keyStore);

    const QString file;
    AccountList accounts;
    Json settings = Json::object();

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

private:
    QCoro::Task<> _createKey();
    QCoro::Task<> writeState();

    std::unique_ptr<SecureKeyStore> m_keyStore;
    bool m_saving = false;
};

} // namespace veltrin
