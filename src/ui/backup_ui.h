#pragma once

#include "core/account.h"
#include "core/vault.h"

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace veltrin {

struct OtherAppEntries;

// The flows that move accounts in and out of the vault in bulk. Each takes the screen that started it,
// shows its dialogs and messages there, and ends quietly once that screen is gone.

QCoro::Task<> exportBackupFlow(QWidget* screen, std::shared_ptr<Vault> vault);
QCoro::Task<> importBackupFlow(QWidget* screen, std::shared_ptr<Vault> vault);
// Turns automatic backups on: a folder from the folder panel (unless only the passphrase changes), a
// passphrase typed twice, then the first backup.
QCoro::Task<> turnOnAutoBackupsFlow(QWidget* screen, bool newPassphraseOnly = false);
// Lets the user pick a backup and type its passphrase; the backup's accounts, or nothing. Backup files
// offered (the newest automatic ones) are listed first, with the open panel one more choice.
QCoro::Task<std::optional<AccountList>> pickAndOpenBackup(QWidget* screen, QStringList offered = {});
QCoro::Task<> exportPlainFlow(QWidget* screen, std::shared_ptr<Vault> vault);
QCoro::Task<> importGoogleFlow(QWidget* screen, std::shared_ptr<Vault> vault, QString link);
// Another authenticator's export file: picked, recognised by its content, opened with its password where
// it has one, listed for confirmation and merged like a backup. Entries of kinds this app cannot use are
// left out and counted.
QCoro::Task<> importOtherAppFlow(QWidget* screen, std::shared_ptr<Vault> vault);

// The steps the flows share.
// The backup's passphrase, or another app's password under its own title and field label.
QCoro::Task<std::optional<QString>> _askPassphrase(QWidget* screen, bool choosingNew, QString title = {},
                                                   QString fieldLabel = {});
QCoro::Task<QString> _busyText(QWidget* screen, QString message, std::function<QCoro::Task<QString>()> work);
QCoro::Task<AccountList> _busyAccounts(QWidget* screen, QString message,
                                       std::function<QCoro::Task<AccountList>()> work);
// Merges, saves and says how many were imported and skipped, then the afterword if there is one.
QCoro::Task<> _mergeAndReport(QWidget* screen, std::shared_ptr<Vault> vault, AccountList accounts,
                              QString afterword = {});
// Offers the save panel and writes the file whole; false when the panel was cancelled.
QCoro::Task<bool> _deliver(QString fileName, QByteArray bytes, QString fileType);
void _say(QWidget* screen, const QString& message);
// "2 not supported here, 1 unreadable": what an import from another app left out.
QString _leftOutText(const OtherAppEntries& read);
// Today's local date as YYYY-MM-DD.
QString _today();

} // namespace veltrin
