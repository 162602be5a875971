#include "core/auto_backup.h"
#include "core/file_io.h"
#include "core/otpauth_uri.h"
#include "core/totp.h"

#include "support/memory_key_store.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace veltrin;

namespace {
const QString kPass = QStringLiteral("backup passphrase ✓");

class AutoBackupTest : public testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<std::optional<QString>> vaultKey = std::make_shared<std::optional<QString>>();
    std::shared_ptr<std::optional<QString>> backupKey = std::make_shared<std::optional<QString>>();
    std::shared_ptr<Vault> vault;
    std::unique_ptr<AutoBackups> backups;
    QString folder;
    QDateTime clock = QDateTime(QDate(2026, 12, 18), QTime(4, 15, 30, 123), Qt::UTC);

    void SetUp() override {
        folder = dir.filePath(QStringLiteral("backups"));
        QDir().mkpath(folder);
        vault = std::make_shared<Vault>(dir.filePath(QStringLiteral("data/vault.json")),
                                        std::make_unique<test::MemoryKeyStore>(vaultKey));
        test::wait(vault->load());
        backups = make();
    }

    std::unique_ptr<AutoBackups> make() {
        return std::make_unique<AutoBackups>(vault, std::make_unique<test::MemoryKeyStore>(backupKey),
                                             [this] { return clock; });
    }

    AccountPtr add(const QString& issuer) {
        auto account = std::make_shared<Account>(newId(), issuer, QStringLiteral("me"),
                                                 QStringLiteral("JBSWY3DPEHPK3PXP"));
        // A secret of its own, so that the accounts are not duplicates of each other.
        account->secret = base32Encode(issuer.toUtf8().leftJustified(10, 'x'));
        vault->addAccount(account);
        return account;
    }

    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name); }

    AccountList read(const QString& name) const {
        QFile file(folder + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return test::wait(importBackup(QString::fromUtf8(file.readAll()), kPass));
    }
};

// Turned on, a first backup is written at once; the passphrase opens it like any backup; the folder is
// kept beside the vault and the key in the keychain, so a later start carries on without asking.
TEST_F(AutoBackupTest, TurningOnWritesABackupAndAStartCarriesOn) {
    add(QStringLiteral("ACME"));
    const QString path = test::wait(backups->turnOn(folder, kPass));
    EXPECT_EQ(QFileInfo(path).fileName(),
              QStringLiteral("veltrin-auth-2026-12-18T04-15-30.123Z.veltrinauth"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    const AccountList back = read(QFileInfo(path).fileName());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->issuer, QStringLiteral("ACME"));
    EXPECT_TRUE(backups->on());
    ASSERT_TRUE(backupKey->has_value());
    EXPECT_TRUE(BackupKey::fromText(**backupKey).has_value());
    EXPECT_FALSE((*backupKey)->contains(kPass));
    EXPECT_EQ(AutoBackups::recordedFolder(vault->file), std::optional<QString>(folder));

    backups = make();
    backups->start();
    EXPECT_TRUE(backups->on());
    EXPECT_EQ(backups->folder(), folder);
    // Read from the folder off the window's thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return backups->lastWritten() == clock; }, 2000));
    clock = clock.addSecs(60);
    add(QStringLiteral("Second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return files().size() == 2; }, 5000));
    EXPECT_EQ(read(files().last()).size(), 2u);
}

// Changes in a burst make one file, written after a moment; a change after it makes the next.
TEST_F(AutoBackupTest, ABurstOfChangesMakesOneFile) {
    test::wait(backups->turnOn(folder, kPass));
    ASSERT_EQ(files().size(), 1);
    clock = clock.addSecs(1);
    const auto first = add(QStringLiteral("One"));
    add(QStringLiteral("Two"));
    vault->moveAccount(1, 0);
    vault->changeAccount(first, [](Account& a) { a.label = QStringLiteral("renamed"); });
    vault->setSetting(Setting::theme, "dark");
    ASSERT_TRUE(QTest::qWaitFor([&] { return files().size() == 2; }, 4000));
    QTest::qWait(int(AutoBackups::kGather.count()) + 500);
    ASSERT_EQ(files().size(), 2);
    const AccountList back = read(files().last());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]->issuer, QStringLiteral("Two"));
    EXPECT_EQ(back[1]->label, QStringLiteral("renamed"));

    clock = clock.addSecs(1);
    vault->removeAccount(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files().size() == 3; }, 4000));
    EXPECT_EQ(read(files().last()).size(), 1u);
}

// The newest ten of ours stay; whatever else is in the folder is left alone, but a temporary file of ours
// that an interrupted write left behind goes.
TEST_F(AutoBackupTest, TheNewestTenStayAndNothingElseIsTouched) {
    const QStringList others = {QStringLiteral("notes.txt"), QStringLiteral("veltrin-auth-mine.veltrinauth"),
                                QStringLiteral("Veltrin Auth backup 2026-01-01.veltrinauth")};
    for (const QString& name : others) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile leftover(folder + QStringLiteral("/veltrin-auth-2026-12-01T00-00-00.000Z.veltrinauth.tmp"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    test::wait(backups->turnOn(folder, kPass));
    for (int i = 0; i < 12; ++i) {
        clock = clock.addMSecs(1500);
        test::wait(backups->writeNow());
    }
    const QStringList ours = AutoBackups::backupsIn(folder);
    ASSERT_EQ(ours.size(), AutoBackups::kKeep);
    EXPECT_EQ(ours.first(), AutoBackups::fileNameFor(clock));
    EXPECT_EQ(ours.last(), AutoBackups::fileNameFor(clock.addMSecs(-1500 * 9)));
    for (const QString& name : others)
        EXPECT_TRUE(QFileInfo::exists(folder + u'/' + name)) << name.toStdString();
    EXPECT_FALSE(leftover.exists());
}

// A clock behind the folder's newest backup (set back, or backups of a computer a day ahead synced in): the
// new backup is still named as the newest, so it sorts first and the rotation keeps it.
TEST_F(AutoBackupTest, AClockBehindTheFolderStillMakesTheNewestBackup) {
    for (int i = 0; i < AutoBackups::kKeep; ++i) {
        QFile file(folder + u'/' + AutoBackups::fileNameFor(clock.addDays(1).addSecs(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    add(QStringLiteral("ACME"));
    const QString path = test::wait(backups->turnOn(folder, kPass));
    const QStringList ours = AutoBackups::backupsIn(folder);
    EXPECT_EQ(ours.size(), AutoBackups::kKeep);
    EXPECT_EQ(ours.first(), QFileInfo(path).fileName());
    EXPECT_EQ(ours.first(),
              AutoBackups::fileNameFor(clock.addDays(1).addSecs(AutoBackups::kKeep - 1).addMSecs(1)));
    EXPECT_EQ(read(ours.first()).size(), 1u);
    EXPECT_EQ(backups->lastWritten(), AutoBackups::timeOf(ours.first()));
}

// A backup that cannot be written says why and changes nothing else; the next change tries again.
TEST_F(AutoBackupTest, FailuresSayWhyAndTheNextChangeRetries) {
    test::wait(backups->turnOn(folder, kPass));
    const QString moved = folder + QStringLiteral("-away");
    ASSERT_TRUE(QDir().rename(folder, moved));
    clock = clock.addSecs(1);
    test::wait(backups->writeNow());
    EXPECT_TRUE(backups->failure().contains(QDir::toNativeSeparators(folder)))
        << backups->failure().toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the missing folder was made anew";

    ASSERT_TRUE(QDir().rename(moved, folder));
    clock = clock.addSecs(1);
    add(QStringLiteral("Retry"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return backups->failure().isEmpty(); }, 4000));
    EXPECT_EQ(files().size(), 2);

    // A read-only folder, then the keychain item gone.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
    clock = clock.addSecs(1);
    test::wait(backups->writeNow());
    if (::geteuid() != 0) { // root writes anyway
        EXPECT_FALSE(backups->failure().isEmpty());
    }
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    backupKey->reset();
    clock = clock.addSecs(1);
    test::wait(backups->writeNow());
    EXPECT_EQ(backups->failure(),
              QStringLiteral("The backup passphrase is no longer in this computer's keychain."));
}

// Links planted where the next backup goes are never followed: one at its temporary name is replaced; one
// at its own name counts as the newest backup, so the backup is named after it and the link is left alone.
TEST_F(AutoBackupTest, PlantedLinksAreNotFollowed) {
    test::wait(backups->turnOn(folder, kPass));
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    QFile target(outside);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep me");
    target.close();
    const auto outsideKept = [&] {
        QFile f(outside);
        return f.open(QIODevice::ReadOnly) && f.readAll() == "keep me";
    };

    clock = clock.addSecs(5);
    const QString name = folder + u'/' + AutoBackups::fileNameFor(clock);
    ASSERT_TRUE(QFile::link(outside, name + QStringLiteral(".tmp")));
    test::wait(backups->writeNow());
    EXPECT_TRUE(backups->failure().isEmpty()) << backups->failure().toStdString();
    EXPECT_TRUE(outsideKept());
    EXPECT_FALSE(QFileInfo(name).isSymLink());
    EXPECT_EQ(read(QFileInfo(name).fileName()).size(), 0u); // an empty vault's backup, readable
    EXPECT_FALSE(QFileInfo::exists(name + QStringLiteral(".tmp")));

    clock = clock.addSecs(5);
    const QString linked = folder + u'/' + AutoBackups::fileNameFor(clock);
    ASSERT_TRUE(QFile::link(outside, linked));
    test::wait(backups->writeNow());
    EXPECT_TRUE(backups->failure().isEmpty()) << backups->failure().toStdString();
    EXPECT_TRUE(outsideKept());
    const QString after = AutoBackups::fileNameFor(clock.addMSecs(1));
    EXPECT_EQ(AutoBackups::backupsIn(folder).first(), after);
    EXPECT_FALSE(QFileInfo(folder + u'/' + after).isSymLink());
}

// Turned off: no more backups, the folder and the key are forgotten, the files stay.
TEST_F(AutoBackupTest, TurningOffForgetsTheFolderAndTheKeyAndKeepsTheFiles) {
    test::wait(backups->turnOn(folder, kPass));
    test::wait(backups->turnOff());
    EXPECT_FALSE(backups->on());
    EXPECT_FALSE(backupKey->has_value());
    EXPECT_FALSE(AutoBackups::recordedFolder(vault->file).has_value());
    add(QStringLiteral("After"));
    QTest::qWait(int(AutoBackups::kGather.count()) + 500);
    EXPECT_EQ(files().size(), 1);
}

// A keychain that will not let the key go (locked, say): turning off fails and changes nothing, so the
// backups go on as the switch still says.
TEST_F(AutoBackupTest, TurningOffThatTheKeychainRefusesChangesNothing) {
    class RefusingRemoval final : public SecureKeyStore {
    public:
        explicit RefusingRemoval(std::shared_ptr<std::optional<QString>> item)
            : SecureKeyStore(QStringLiteral("refusing"))
            , m_item(std::move(item)) {}
        QCoro::Task<std::optional<QString>> read() override { co_return std::optional<QString>(*m_item); }
        QCoro::Task<> write(QString value) override {
            *m_item = value;
            co_return;
        }
        QCoro::Task<> remove() override {
            throw KeychainError("The keychain is locked.");
            co_return;
        }

    private:
        std::shared_ptr<std::optional<QString>> m_item;
    };
    backups = std::make_unique<AutoBackups>(vault, std::make_unique<RefusingRemoval>(backupKey),
                                            [this] { return clock; });
    test::wait(backups->turnOn(folder, kPass));
    EXPECT_THROW(test::wait(backups->turnOff()), KeychainError);
    EXPECT_TRUE(backups->on());
    EXPECT_TRUE(backupKey->has_value());
    EXPECT_EQ(AutoBackups::recordedFolder(vault->file), std::optional<QString>(folder));
    clock = clock.addSecs(1);
    add(QStringLiteral("After"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return files().size() == 2; }, 5000));
}

// A backup killed at any moment leaves whole files only: every backup of ours in the folder opens with the
// passphrase and holds a state the child finished, the newest the last one it reported or the one it was
// writing when the kill came. A half-written file is only ever at a temporary name, which the restore list
// does not show and the next backup removes. VELTRIN_KILL_TRIALS sets the number of kills
// (scripts/faults/kill-backups.sh runs hundreds).
TEST_F(AutoBackupTest, KilledBackupsLeaveWholeFilesOnly) {
    const QString child = QStringLiteral(VELTRIN_BINARY_DIR "/auto_backup_child");
    const int trials = qEnvironmentVariableIsSet("VELTRIN_KILL_TRIALS")
                           ? qEnvironmentVariableIntValue("VELTRIN_KILL_TRIALS")
                           : 6;
    const QByteArray keyText = test::wait(deriveBackupKey(kPass)).toText().toUtf8() + '\n';
    // The child's sizes: 250 accounts more each backup, back to 250 after every twelfth.
    const auto following = [](qsizetype count) {
        return count >= 3000 ? 250 : count + 250;
    };
    const auto entries = [&] {
        return QDir(folder).entryList(QDir::Files | QDir::System);
    };
    const auto hasTemporary = [&] {
        return !QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty();
    };
    auto* rng = QRandomGenerator::global();
    int filesRead = 0;
    int killedWriting = 0;
    for (int round = 0; round < trials; ++round) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        writeFileWhole(AutoBackups::folderFileOf(vault->file), folder.toUtf8());
        QProcess p;
        p.start(child, {vault->file});
        ASSERT_TRUE(p.waitForStarted());
        p.write(keyText);
        p.closeWriteChannel();
        // Every kill lands after the first backup; half at a random moment, half while one is written.
        QByteArray output;
        while (!output.contains('\n') && p.waitForReadyRead(10000))
            output += p.readAllStandardOutput();
        ASSERT_TRUE(output.startsWith("wrote ")) << p.readAllStandardError().toStdString();
        QThread::msleep(rng->bounded(0, 200));
        if (round % 2) {
            // A new entry in the folder: the next backup is being written.
            const QStringList before = entries();
            for (int i = 0; i < 5000 && entries() == before; ++i)
                QThread::usleep(100);
            QThread::usleep(rng->bounded(0, 1500));
        }
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished();
        output += p.readAllStandardOutput();
        qsizetype lastReported = 0;
        for (const QByteArray& line : output.split('\n'))
            if (line.startsWith("wrote "))
                lastReported = line.mid(6).toLongLong();

        const QStringList ours = AutoBackups::backupsIn(folder);
        ASSERT_FALSE(ours.isEmpty()) << "round " << round;
        for (const QString& name : ours) {
            AccountList back;
            ASSERT_NO_THROW(back = read(name)) << "round " << round << ": " << name.toStdString();
            ++filesRead;
            // Every state the child writes holds accounts 0..n-1 in order.
            ASSERT_FALSE(back.empty()) << "round " << round << ": " << name.toStdString();
            for (size_t i = 0; i < back.size(); ++i)
                ASSERT_EQ(back[i]->issuer, QString::number(i))
                    << "round " << round << ": " << name.toStdString();
            if (name == ours.first()) {
                const auto count = static_cast<qsizetype>(back.size());
                EXPECT_TRUE(count == lastReported || count == following(lastReported))
                    << "round " << round << ": " << count << " accounts after a report of " << lastReported;
            }
        }
        killedWriting += hasTemporary() ? 1 : 0;
        // The next start writes on and clears what the kill left.
        *backupKey = QString::fromUtf8(keyText.trimmed());
        const auto next = make();
        next->start();
        test::wait(next->writeNow());
        EXPECT_TRUE(next->failure().isEmpty()) << next->failure().toStdString();
        EXPECT_FALSE(hasTemporary()) << "round " << round;
        EXPECT_EQ(AutoBackups::backupsIn(folder).size(),
                  std::min<qsizetype>(ours.size() + 1, AutoBackups::kKeep));
    }
    std::printf("[ kills ] %d trials (%d inside a write), %d backups read whole, each a state the child "
                "finished\n",
                trials, killedWriting, filesRead);
}

} // namespace
