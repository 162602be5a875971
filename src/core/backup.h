#pragma once

#include "core/account.h"
#include "core/format_error.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <stdexcept>

namespace veltrin {

// The one error of reading a backup; its message is shown to the user unchanged. Callers tell a wrong
// passphrase from the other failures by the message's first words, "Wrong passphrase".
class BackupException final : public AppError {
public:
    using AppError::AppError;
};

// The complete text of a backup file holding the accounts, encrypted under a key derived from the
// passphrase. The accounts are read before the call first suspends; later changes to them are not seen.
QCoro::Task<QString> exportBackup(const AccountList& accounts, QString passphrase);

// The key a passphrase gives backups, with the salt and the work it was derived with: kept (in the
// keychain), it seals any number of backups without deriving it again, each read with the passphrase.
struct BackupKey {
    QByteArray key;
    QByteArray salt;
    quint64 iterations = 0;
    // The text the keychain holds, and back; nothing for a text that is not a whole key.
    QString toText() const;
    static std::optional<BackupKey> fromText(const QString& text);
};
// A new salt and the key it gives with the passphrase (on a worker).
QCoro::Task<BackupKey> deriveBackupKey(QString passphrase);
// What a backup of the accounts seals, read now.
QByteArray backupContents(const AccountList& accounts);
// The text of a backup file sealing these contents under the key, which it then wipes. Pure work, for
// any thread.
QString sealBackup(QByteArray contents, const BackupKey& key);

// The largest backup file read: the backup of ten thousand accounts takes about 6 MB.
constexpr qsizetype kMaxBackupFileSize = 64 * 1024 * 1024;

// The accounts stored in a backup, in the file's order, with their own ids, creation times and orders.
// Throws BackupException.
QCoro::Task<AccountList> importBackup(QString text, QString passphrase);

struct MergeResult {
    int added = 0;
    int skipped = 0;
};

// Appends the incoming accounts that share neither id nor secret with an account already in the list
// (one appended earlier in the same merge included). Saving is the caller's business.
MergeResult mergeAccounts(AccountList& existing, const AccountList& incoming);

// The 32-byte PBKDF2-HMAC-SHA256 key of the passphrase's UTF-8 bytes, derived on a worker thread so the
// event loop keeps running. Private to backups; declared here for the benchmark and the tests.
QCoro::Task<QByteArray> _deriveKey(QString passphrase, QByteArray salt, quint64 iterations);

} // namespace veltrin
