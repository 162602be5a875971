#pragma once

#include "core/backup.h"
#include "core/vault.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace veltrin {

// Automatic backups: after every change to the accounts or the settings, gathered for a moment so that a
// burst makes one file, an ordinary backup file goes into the folder the user chose, named with its UTC
// time; the newest kKeep of ours stay and nothing else in the folder is touched. The folder's path is
// kept in a small file beside the vault (the failure pages find the backups without the vault's key),
// the key the passphrase gave in a second keychain item, so no backup asks for it or derives it again.
// Sealing and writing run off the GUI thread.
class AutoBackups final : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeep = 10;
    static constexpr std::chrono::milliseconds kGather{2000};
    // The keychain item's name (its service is the vault key's).
    static const QString kKeyName;

    using Clock = std::function<QDateTime()>;

    AutoBackups(std::shared_ptr<Vault> vault, std::unique_ptr<SecureKeyStore> keyStore, Clock clock = {},
                QObject* parent = nullptr);

    // Reads the folder recorded beside the vault; from then on every change is backed up.
    void start();

    bool on() const { return !m_folder.isEmpty(); }
    const QString& folder() const { return m_folder; }
    // When the newest backup of ours in the folder was written.
    std::optional<QDateTime> lastWritten() const { return m_last; }
    // Why the last backup could not be written; empty after one was.
    const QString& failure() const { return m_failure; }

    // Turns automatic backups on with this folder and passphrase (or changes them) and writes the first
    // backup at once; completes with its path, or throws with the reason and changes nothing.
    QCoro::Task<QString> turnOn(QString folder, QString passphrase);
    // Another folder for the same passphrase; writes there at once.
    QCoro::Task<QString> moveTo(QString folder);
    // Forgets the folder and the key; the backups already written stay.
    QCoro::Task<> turnOff();
    // Writes a backup now (after a failure, say); the outcome shows in failure() and lastWritten().
    QCoro::Task<> writeNow();

    // The file beside a vault that names the folder, and the folder it names.
    static QString folderFileOf(const QString& vaultFile);
    static std::optional<QString> recordedFolder(const QString& vaultFile);
    // The backups of ours in a folder, newest first.
    static QStringList backupsIn(const QString& folder);
    // When a backup of ours was written, read from its name.
    static std::optional<QDateTime> timeOf(const QString& name);
    // The name of a backup written at a time: "veltrin-auth-2026-12-18T04-15-30.123Z.veltrinauth".
    static QString fileNameFor(const QDateTime& time);

Q_SIGNALS:
    // On or off, the folder, the last backup or the failure changed.
    void changed();

private:
    void storeChanged();
    // Reads when the newest backup in the folder was written.
    QCoro::Task<> findLast();
    // Writes the first backup into the folder under the key, then keeps both.
    QCoro::Task<QString> adopt(QString folder, BackupKey key);
    // The key from the keychain (read for every backup, so that one removed there stops them); throws.
    QCoro::Task<BackupKey> readKey();
    // Seals the accounts of now under the key and writes them into the folder; throws the reason.
    QCoro::Task<QString> write(QString folder, BackupKey key);

    std::shared_ptr<Vault> m_vault;
    std::unique_ptr<SecureKeyStore> m_keyStore;
    Clock m_clock;
    QString m_folder;
    std::optional<QDateTime> m_last;
    QString m_failure;
    QTimer m_gather;
    bool m_writing = false;
    bool m_pending = false;
};

// The automatic backups of the open vault, while there is one: the gate sets them, the screens read them.
AutoBackups* activeAutoBackups();
void setActiveAutoBackups(AutoBackups* backups);

} // namespace veltrin
