#include "core/auto_backup.h"

#include "core/async.h"
#include "core/file_io.h"
#include "core/format_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <unistd.h>

#include <algorithm>
#include <functional>

namespace veltrin {

namespace {
const QString kPrefix = QStringLiteral("veltrin-auth-");
const QString kSuffix = QStringLiteral(".veltrinauth");

const QRegularExpression& backupName() {
    static const QRegularExpression name(
        QStringLiteral("^veltrin-auth-\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}\\.\\d{3}Z\\.veltrinauth$"));
    return name;
}

QString missingFolder(const QString& folder) {
    return QStringLiteral("The backup folder %1 isn't there (a disk that was taken away, or a folder that "
                          "was moved or deleted).")
        .arg(QDir::toNativeSeparators(folder));
}

QString closed() {
    return QStringLiteral("The accounts were closed.");
}

QString missingKey() {
    return QStringLiteral("The backup passphrase is no longer in this computer's keychain.");
}

// What of ours a folder holds: the backups, newest first, and the temporary files of writes that were
// interrupted.
struct Listing {
    QStringList backups;
    QStringList leftovers;
};

Listing listing(const QString& folder) {
    Listing found;
    for (const QString& name :
         QDir(folder).entryList({kPrefix + u'*'}, QDir::Files | QDir::System | QDir::Hidden)) {
        if (backupName().match(name).hasMatch())
            found.backups.append(name);
        else if (name.endsWith(kSuffix + QStringLiteral(".tmp")))
            found.leftovers.append(name);
    }
    // The names hold the time from the year down: sorted backwards, the newest comes first.
    std::sort(found.backups.begin(), found.backups.end(), std::greater<>());
    return found;
}

void unlinkAll(const QString& folder, const QStringList& names) {
    // A link is removed, never followed.
    for (const QString& name : names)
        ::unlink(QFile::encodeName(folder + u'/' + name).constData());
}
} // namespace

const QString AutoBackups::kKeyName = QStringLiteral("automatic-backups");

namespace {
AutoBackups*& active() {
    static AutoBackups* backups = nullptr;
    return backups;
}
} // namespace

AutoBackups* activeAutoBackups() {
    return active();
}

void setActiveAutoBackups(AutoBackups* backups) {
    active() = backups;
}

AutoBackups::AutoBackups(std::shared_ptr<Vault> vault, std::unique_ptr<SecureKeyStore> keyStore, Clock clock,
                         QObject* parent)
    : QObject(parent)
    , m_vault(std::move(vault))
    , m_keyStore(std::move(keyStore))
    , m_clock(clock ? std::move(clock) : [] { return QDateTime::currentDateTimeUtc(); }) {
    m_gather.setSingleShot(true);
    m_gather.setInterval(kGather);
    connect(&m_gather, &QTimer::timeout, this, [this] { startDetached(writeNow()); });
    const auto follow = [this] {
        storeChanged();
    };
    connect(m_vault.get(), &Vault::accountsInserted, this, follow);
    connect(m_vault.get(), &Vault::accountRemoved, this, follow);
    connect(m_vault.get(), &Vault::accountMoved, this, follow);
    connect(m_vault.get(), &Vault::accountChanged, this, follow);
    connect(m_vault.get(), &Vault::reset, this, follow);
    connect(m_vault.get(), &Vault::settingChanged, this, follow);
}

QString AutoBackups::folderFileOf(const QString& vaultFile) {
    return QFileInfo(vaultFile).absolutePath() + QStringLiteral("/backup-folder");
}

std::optional<QString> AutoBackups::recordedFolder(const QString& vaultFile) {
    try {
        const QString folder =
            QString::fromUtf8(readFileBounded(folderFileOf(vaultFile), 64 * 1024)).trimmed();
        if (!folder.isEmpty())
            return folder;
    } catch (const ReadError&) {
        // None recorded.
    }
    return std::nullopt;
}

QStringList AutoBackups::backupsIn(const QString& folder) {
    return listing(folder).backups;
}

std::optional<QDateTime> AutoBackups::timeOf(const QString& name) {
    if (!backupName().match(name).hasMatch())
        return std::nullopt;
    QDateTime written =
        QDateTime::fromString(name.mid(kPrefix.size(), 23), QStringLiteral("yyyy-MM-ddTHH-mm-ss.zzz"));
    written.setTimeSpec(Qt::UTC);
    return written.isValid() ? std::optional(written) : std::nullopt;
}

QString AutoBackups::fileNameFor(const QDateTime& time) {
    return kPrefix + time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss.zzz")) + u'Z' + kSuffix;
}

void AutoBackups::start() {
    const std::optional<QString> folder = recordedFolder(m_vault->file);
    if (!folder)
        return;
    m_folder = *folder;
    Q_EMIT changed();
    startDetached(findLast());
}

QCoro::Task<> AutoBackups::findLast() {
    const QPointer<AutoBackups> self(this);
    // The newest name tells when it was written. Listed on a worker: the folder may be on a disk or a
    // network share that is slow to answer, and the window must not wait for it.
    auto listing = onWorker([folder = m_folder] {
        const QStringList ours = backupsIn(folder);
        return ours.isEmpty() ? std::optional<QDateTime>() : timeOf(ours.first());
    });
    const std::optional<QDateTime> newest = co_await listing;
    // A backup written meanwhile is newer.
    if (self && newest && !m_last) {
        m_last = newest;
        Q_EMIT changed();
    }
}

void AutoBackups::storeChanged() {
    if (!on())
        return;
    if (m_writing)
        m_pending = true;
    else if (!m_gather.isActive())
        m_gather.start();
}

QCoro::Task<> AutoBackups::writeNow() {
    const QPointer<AutoBackups> self(this);
    if (!on() || m_writing)
        co_return;
    m_gather.stop();
    m_writing = true;
    QString failure;
    try {
        auto reading = readKey();
        BackupKey key = co_await reading;
        if (!self)
            co_return;
        auto writing = write(m_folder, std::move(key));
        co_await writing;
    } catch (const std::exception& e) {
        failure = errorMessage(e);
    }
    if (!self)
        co_return;
    m_writing = false;
    m_failure = failure;
    Q_EMIT changed();
    if (std::exchange(m_pending, false))
        m_gather.start();
}

QCoro::Task<BackupKey> AutoBackups::readKey() {
    auto reading = m_keyStore->read();
    const std::optional<QString> text = co_await reading;
    std::optional<BackupKey> key = text ? BackupKey::fromText(*text) : std::nullopt;
    if (!key)
        throw AppError(missingKey());
    co_return std::move(*key);
}

QCoro::Task<QString> AutoBackups::write(QString folder, BackupKey key) {
    const QPointer<AutoBackups> self(this);
    // The accounts as they are now, copied (their texts are shared, not copied); the rest happens on a
    // worker. Names follow each other even when the clock does not move on between two backups.
    std::vector<Account> accounts;
    accounts.reserve(m_vault->accounts.size());
    for (const AccountPtr& account : m_vault->accounts)
        accounts.push_back(*account);
    auto writing = onWorker(
        [accounts = std::move(accounts), key = std::move(key), folder, time = m_clock().toUTC()]() mutable {
            AccountList list;
            list.reserve(accounts.size());
            for (Account& account : accounts)
                list.push_back(std::make_shared<Account>(std::move(account)));
            const QString text = sealBackup(backupContents(list), key);
            // The folder is used as the user chose it, a link to elsewhere included, but never made anew: a
            // disk taken away must not turn into an empty folder where its mount point was.
            if (!QFileInfo(folder).isDir())
                throw AppError(missingFolder(folder));
            // Named after the newest one there even when the clock is behind it (set back, or another
            // computer's backups synced in), so that names sort by age, never two alike, and the rotation
            // keeps this one.
            const Listing before = listing(folder);
            if (const std::optional<QDateTime> newest =
                    before.backups.isEmpty() ? std::nullopt : timeOf(before.backups.first());
                newest && time <= *newest)
                time = newest->addMSecs(1);
            const QString path = folder + u'/' + fileNameFor(time);
            writeFileWhole(path, text.toUtf8());
            // The newest kKeep stay, this one among them; what interrupted writes left goes.
            unlinkAll(folder, before.backups.mid(kKeep - 1));
            unlinkAll(folder, before.leftovers);
            return std::pair{path, time};
        });
    const auto [path, time] = co_await writing;
    if (self)
        m_last = time;
    co_return path;
}

QCoro::Task<QString> AutoBackups::turnOn(QString folder, QString passphrase) {
    const QPointer<AutoBackups> self(this);
    auto deriving = deriveBackupKey(std::move(passphrase));
    BackupKey key = co_await deriving;
    if (!self)
        throw AppError(closed());
    auto adopting = adopt(std::move(folder), std::move(key));
    co_return co_await adopting;
}

QCoro::Task<QString> AutoBackups::moveTo(QString folder) {
    const QPointer<AutoBackups> self(this);
    auto reading = readKey();
    BackupKey key = co_await reading;
    if (!self)
        throw AppError(closed());
    auto adopting = adopt(std::move(folder), std::move(key));
    co_return co_await adopting;
}

QCoro::Task<QString> AutoBackups::adopt(QString folder, BackupKey key) {
    const QPointer<AutoBackups> self(this);
    // The first backup proves the folder before anything is kept. Closed meanwhile (a new vault opened),
    // the backups keep nothing.
    auto writing = write(folder, key);
    const QString path = co_await writing;
    if (!self)
        throw AppError(closed());
    auto storing = m_keyStore->write(key.toText());
    co_await storing;
    if (!self)
        throw AppError(closed());
    writeFileWhole(folderFileOf(m_vault->file), folder.toUtf8());
    m_folder = folder;
    m_failure.clear();
    Q_EMIT changed();
    co_return path;
}

QCoro::Task<> AutoBackups::turnOff() {
    const QPointer<AutoBackups> self(this);
    const QByteArray folderFile = QFile::encodeName(folderFileOf(m_vault->file));
    // The key goes first: when the keychain will not let it go, everything stays as it was.
    const bool pending = m_pending || m_gather.isActive();
    m_gather.stop();
    m_pending = false;
    try {
        auto removing = m_keyStore->remove();
        co_await removing;
    } catch (...) {
        if (self && pending)
            m_gather.start();
        throw;
    }
    ::unlink(folderFile.constData());
    if (self) {
        m_gather.stop();
        m_pending = false;
        m_folder.clear();
        m_failure.clear();
        Q_EMIT changed();
    }
}

} // namespace veltrin
