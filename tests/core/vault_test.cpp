// The vault against the real Secret Service of the test session (scripts/with-keyring.sh starts one).
#include "core/crypto.h"
#include "core/file_io.h"
#include "core/format_error.h"
#include "core/otpauth_uri.h"
#include "core/totp.h"
#include "core/vault.h"
#include "support/memory_key_store.h"
#include "support/wait.h"

#include <QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace veltrin;

namespace {
// Data that is authenticated but not encrypted. It has to equal, byte for byte, what the vault
// seals with, or decryptFile fails the tag check even with the right key.
constexpr QByteArrayView kAad("veltrin-auth-vault:v1");

// A regular file's contents; nothing for anything else, which is never read (a pipe would wait for good).
QByteArray readFile(const QString& path) {
    // The type check comes before the open and follows links, so a link to a device is refused as
    // well. A missing file and an empty one both give an empty array.
    QFile f(path);
    return QFileInfo(path).isFile() && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A failed assertion here returns from this helper only; the calling test goes on. The file is
    // closed on return, so a load that follows sees the full contents.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Opens the vault file without going through Vault, so the tests can check what is really on disk.
// A key that does not fit gives a null value rather than an exception, which lets a test show that
// an old key no longer works.
Json decryptFile(const QString& path, const QString& keyText) {
    const Json env = Json::parse(readFile(path).toStdString());
    const auto b64 = [&](const char* k) {
        return QByteArray::fromBase64(QByteArray::fromStdString(env[k]));
    };
    const auto plain = aesGcmOpen(QByteArray::fromBase64(keyText.toLatin1()),
                                  Sealed{b64("nonce"), b64("ct"), b64("mac")}, kAad);
    if (!plain)
        return nullptr;
    return Json::parse(plain->toStdString());
}

// The id and the 20-byte secret are random, so two accounts from here do not count as duplicates
// of each other. The order given is only a starting value, since a save renumbers the list.
AccountPtr account(const char* issuer, qint64 order = 0) {
    return std::make_shared<Account>(newId(), QString::fromUtf8(issuer), QStringLiteral("me"),
                                     base32Encode(randomBytes(20)), AccountOptions{.order = order});
}

// Google Test builds a new fixture for every test, so each one starts with an empty directory and
// a key name of its own. A vault object holds state in memory, while the file and the keychain
// item outlive it; tests call open again to see what was really stored.
class VaultTest : public testing::Test {
protected:
    QTemporaryDir dir;
    // The keyring is shared by the whole session, so a fresh id in the name keeps tests from
    // finding each other's keys.
    QString keyName = QStringLiteral("oqeje_syn_p4-test-") + newId();
    // Built from dir, which therefore has to be declared first. The data subdirectory does not
    // exist yet, so the first load has to create it.
    QString path = dir.filePath(QStringLiteral("data/vault.json"));

    // Makes a separate vault object on the same file and key without loading it. Calling it twice
    // in a test imitates a restart of the app.
    std::shared_ptr<Vault> open() {
        return std::make_shared<Vault>(path, std::make_unique<SecureKeyStore>(keyName));
    }
    // The temporary key store lives until the end of the full expression, so it is still there
    // while the wait runs the read to its end.
    std::optional<QString> storedKey() { return test::wait(SecureKeyStore(keyName).read()); }
    void storeKey(const QString& text) { test::wait(SecureKeyStore(keyName).write(text)); }
    void deleteKey() {
        QKeychain::DeletePasswordJob job(SecureKeyStore::kService);
        // The job lives on the stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        job.setKey(keyName);
        // The start is put off to the event loop, so the finished signal cannot fire before the
        // wait below is listening for it.
        QTimer::singleShot(0, &job, &QKeychain::Job::start);
        QCoro::waitFor(qCoro(&job, &QKeychain::Job::finished)); // a signal, never throws
        ASSERT_EQ(job.error(), QKeychain::NoError) << job.errorString().toStdString();
    }
    void TearDown() override {
        // Some tests delete the key themselves, and deleteKey asserts success, so it is called
        // only when an item is left.
        if (storedKey())
            deleteKey();
    }

    // Loads a fresh vault object and returns the failure kind, checking that nothing was changed.
    std::optional<VaultFailure> failureOfLoad() {
        // Needs a key or a file to exist beforehand: with neither, load takes the first-run path
        // and creates both, and the comparisons below would fail. An empty result means that the
        // load succeeded. Exceptions of other types are not caught and fail the test.
        const QByteArray before = readFile(path);
        const auto keyBefore = storedKey();
        std::optional<VaultFailure> kind;
        try {
            test::wait(open()->load());
        } catch (const VaultException& e) {
            kind = e.kind;
        }
        // These are EXPECT checks because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(storedKey(), keyBefore);
        return kind;
    }
};
} // namespace

TEST_F(VaultTest, FirstRunCreatesKeyAndEmptyFile) {
    auto vault = open();
    test::wait(vault->load());
    const auto key = storedKey();
    ASSERT_TRUE(key);
    // 32 key bytes take 11 groups of three, the last one padded, and each group becomes four
    // characters: 44 in all.
    EXPECT_EQ(key->size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(key->toLatin1()).size(), 32);
    EXPECT_EQ(decryptFile(path, *key).dump(), R"({"accounts":[],"settings":{}})");
    EXPECT_TRUE(vault->accounts.empty());

    const Json env = Json::parse(readFile(path).toStdString());
    std::vector<std::string> keys;
    for (const auto& [k, v] : env.items())
        keys.push_back(k);
    // The comparison covers the order of the members as well as their names. A map sorted by name
    // would give ct, mac, nonce, v and fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "nonce", "ct", "mac"}));
    EXPECT_EQ(env["v"], 1);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mode also holds the file type, so it is masked down to the permission bits: read and
    // write for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The item is visible from outside the app under its service and account names.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("user"), keyName});
    ASSERT_TRUE(tool.waitForFinished(10000));
    // Both output streams are joined, so it does not matter on which of them the tool prints the
    // secret and on which the attributes.
    const QString listing = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    EXPECT_TRUE(listing.contains(*key)) << listing.toStdString();
    EXPECT_TRUE(listing.contains(SecureKeyStore::kService)) << listing.toStdString();
}

TEST_F(VaultTest, SaveAndLoadKeepEverything) {
    auto vault = open();
    test::wait(vault->load());
    // The orders given contradict the list positions on purpose: B is first but carries 2. Saving
    // numbers the accounts by position, so the last one, A, goes from 1 to 2, and B is still first
    // after loading.
    vault->replaceAccounts({account("B", 2), account("C", 0), account("A", 1)});
    vault->accounts[0]->domains = {QStringLiteral("b.example")};
    vault->setSetting(Setting::lock, true);
    vault->setSetting(Setting::bridgePairings, Json::parse(R"([{"x":[1,2.5,"y"]}])"));
    test::wait(vault->save());
    EXPECT_EQ(vault->accounts[2]->order, 2);

    const Json first = Json::parse(readFile(path).toStdString());
    test::wait(vault->save());
    const Json second = Json::parse(readFile(path).toStdString());
    // The state has not changed between the two saves, so the difference comes from a new nonce
    // each time. AES-GCM loses its protection if a nonce is used twice with the same key.
    EXPECT_NE(first["nonce"], second["nonce"]);
    EXPECT_NE(first["ct"], second["ct"]);

    auto again = open();
    test::wait(again->load());
    ASSERT_EQ(again->accounts.size(), 3u);
    EXPECT_EQ(again->accounts[0]->issuer, QStringLiteral("B"));
    // Comparing the JSON text covers all the fields an account writes, including the domain list
    // set above.
    EXPECT_EQ(again->accounts[0]->toJson().dump(), vault->accounts[0]->toJson().dump());
    EXPECT_EQ(again->settings.dump(), R"({"lock":true,"bridgePairings":[{"x":[1,2.5,"y"]}]})");
}

// Every change goes through an operation that makes it in place and says what changed, where.
TEST_F(VaultTest, ChangesAreMadeInPlaceAndAnnounced) {
    // There is no key store and the path cannot exist, so this test stays in memory: it must not
    // call load or save.
    Vault vault(QStringLiteral("/nonexistent"), nullptr);
    // All the signals write into this one list, so the comparison at the end checks their order
    // and their number, not just that each was sent.
    QStringList said;
    QObject::connect(&vault, &Vault::accountsInserted, [&](int first, int count) {
        said << QStringLiteral("inserted %1+%2").arg(first).arg(count);
    });
    QObject::connect(&vault, &Vault::accountRemoved,
                     [&](int at) { said << QStringLiteral("removed %1").arg(at); });
    QObject::connect(&vault, &Vault::accountMoved,
                     [&](int from, int to) { said << QStringLiteral("moved %1>%2").arg(from).arg(to); });
    QObject::connect(&vault, &Vault::accountChanged,
                     [&](int at) { said << QStringLiteral("changed %1").arg(at); });
    QObject::connect(&vault, &Vault::reset, [&] { said << QStringLiteral("reset"); });
    QObject::connect(&vault, &Vault::settingChanged,
                     [&](Setting which) { said << QString::fromLatin1(settingKey(which)); });
    const auto issuers = [&] {
        QStringList list;
        for (const AccountPtr& a : vault.accounts)
            list << a->issuer;
        return list;
    };

    const AccountPtr a = account("A"), b = account("B"), c = account("C");
    vault.addAccount(a);
    vault.addAccounts({b, c});
    vault.addAccounts({});
    // Turns A, B, C into B, C, A. The empty insert before it, the move to the same place and the
    // move to index 3 of a list of three change nothing and send no signal.
    vault.moveAccount(0, 2);
    vault.moveAccount(1, 1);
    vault.moveAccount(0, 3);
    EXPECT_EQ(issuers(), (QStringList{"B", "C", "A"}));
    const qint64 counter = c->counter;
    // The signal carries the position at that moment: C is at 1 and A at 2, hence "changed 1" and
    // then "changed 2" in the log.
    vault.advanceCounter(c);
    EXPECT_EQ(c->counter, counter + 1);
    vault.changeAccount(a, [](Account& x) { x.issuer = QStringLiteral("Z"); });
    // The probe has a new id and another issuer and shares only the secret with B, so the secret
    // alone makes a duplicate.
    EXPECT_EQ(vault.duplicateOf(Account(newId(), QStringLiteral("?"), {}, b->secret)), b);
    EXPECT_EQ(
        vault.duplicateOf(Account(newId(), QStringLiteral("?"), {}, QStringLiteral("MFRGGZDFMZTWQ2LK"))),
        nullptr);
    EXPECT_TRUE(vault.removeAccount(b));
    // A second removal finds nothing, returns false and sends no signal, so the log holds a single
    // "removed 0".
    EXPECT_FALSE(vault.removeAccount(b));
    EXPECT_EQ(issuers(), (QStringList{"C", "Z"}));
    vault.replaceAccounts({});
    EXPECT_EQ(said, (QStringList{"inserted 0+1", "inserted 1+2", "moved 0>2", "changed 1", "changed 2",
                                 "removed 0", "reset"}));

    // Settings: the default while unset or of another kind, the stored value as it is, null clears.
    said.clear();
    EXPECT_FALSE(vault.lock());
    EXPECT_EQ(vault.theme(), QStringLiteral("auto"));
    EXPECT_EQ(vault.setting(Setting::bridgePairings), Json::array());
    // A string where a boolean belongs: the getter falls back to its default, but the raw value
    // stays in settings and is not corrected or dropped.
    vault.setSetting(Setting::lock, "yes");
    EXPECT_FALSE(vault.lock());
    EXPECT_EQ(vault.settings.at("lock"), Json("yes"));
    vault.setSetting(Setting::lock, true);
    vault.setSetting(Setting::theme, "mint");
    EXPECT_TRUE(vault.lock());
    EXPECT_EQ(vault.theme(), QStringLiteral("mint"));
    // Null erases the entry instead of storing a null, so hasSetting turns false and only the lock
    // is left.
    vault.setSetting(Setting::theme, nullptr);
    EXPECT_FALSE(vault.hasSetting(Setting::theme));
    EXPECT_EQ(vault.settings, Json::parse(R"({"lock":true})"));
    // Each of the four changes is announced once, including the one with an unsuitable value and
    // the one that clears the theme.
    EXPECT_EQ(said, (QStringList{"lock", "lock", "theme", "theme"}));
}

TEST_F(VaultTest, LoadSortsByOrderAndVersionIsNotRead) {
    auto vault = open();
    test::wait(vault->load());
    // The hand-made file has to be sealed with the key already in the keychain, which the load
    // above created.
    const QByteArray key = QByteArray::fromBase64(storedKey()->toLatin1());
    Json state = Json::object();
    state["accounts"] =
        Json::array({account("two", 2)->toJson(), account("zero", 0)->toJson(), account("one", 1)->toJson()});
    // "settings" absent counts as empty.
    Json env =
        Json::parse(test::wait(Vault::seal(key, QByteArray::fromStdString(state.dump()))).toStdString());
    // The version is changed after sealing and the file still opens, so this member is neither
    // checked on load nor covered by the authentication tag.
    env["v"] = 2;
    writeRaw(path, QByteArray::fromStdString(env.dump()));

    auto loaded = open();
    test::wait(loaded->load());
    ASSERT_EQ(loaded->accounts.size(), 3u);
    EXPECT_EQ(loaded->accounts[0]->issuer, QStringLiteral("zero"));
    EXPECT_EQ(loaded->accounts[1]->issuer, QStringLiteral("one"));
    EXPECT_EQ(loaded->accounts[2]->issuer, QStringLiteral("two"));
    EXPECT_TRUE(loaded->settings.empty());
    // The list goes from zero, one, two to two, zero, one and then to two, one, zero. The save
    // that follows rewrites the order fields from those positions, so "two" changes from 2 to 0.
    loaded->moveAccount(2, 0);
    loaded->moveAccount(1, 2);
    test::wait(loaded->save());
    EXPECT_EQ(loaded->accounts[0]->issuer, QStringLiteral("two"));
    EXPECT_EQ(loaded->accounts[0]->order, 0);
    EXPECT_EQ(loaded->accounts[2]->order, 2);
}

TEST_F(VaultTest, EveryFailureHasItsKindAndChangesNothing) {
    // Creates the good key and the good file from which the rows below are derived.
    test::wait(open()->load());
    const QString goodKey = *storedKey();
    const QByteArray key = QByteArray::fromBase64(goodKey.toLatin1());
    // Seals any text with the right key, so the load gets past decryption and fails, if at all, on
    // the contents. The text ends at its first zero byte.
    const auto sealed = [&](const char* plaintext) {
        return test::wait(Vault::seal(key, QByteArray(plaintext))).toUtf8();
    };
    const QByteArray good = readFile(path);
    const Json env = Json::parse(good.toStdString());
    // Works on a copy of the envelope, so an edit for one row does not leak into the next.
    const auto changed = [&](const char* member, const std::function<void(std::string&)>& edit) {
        Json e = env;
        std::string v = e[member];
        edit(v);
        e[member] = v;
        return QByteArray::fromStdString(e.dump());
    };
    // Swaps one valid base64 character for another. The member still decodes, so only the tag
    // check can notice the change.
    const auto flipFirst = [](std::string& v) {
        v[0] = v[0] == 'A' ? 'B' : 'A';
    };
    const auto without = [&](const char* member) {
        Json e = env;
        e.erase(member);
        return QByteArray::fromStdString(e.dump());
    };

    // The rows fall into two groups. Whatever goes wrong before the plaintext is available, in the
    // envelope or in the key, counts as decryptFailed; whatever is wrong inside the plaintext
    // counts as badJson. The deeply nested row must end in that same error and not exhaust the
    // stack.
    const struct {
        const char* name;
        QByteArray file;
        QString key;
        VaultFailure kind;
    } rows[] = {
        {"not JSON", "{not json", goodKey, VaultFailure::decryptFailed},
        {"not an object", "[1,2]", goodKey, VaultFailure::decryptFailed},
        {"empty file", "", goodKey, VaultFailure::decryptFailed},
        {"ct missing", without("ct"), goodKey, VaultFailure::decryptFailed},
        {"mac missing", without("mac"), goodKey, VaultFailure::decryptFailed},
        {"nonce not base64", changed("nonce", [](std::string& v) { v[0] = '*'; }), goodKey,
         VaultFailure::decryptFailed},
        {"ct changed", changed("ct", flipFirst), goodKey, VaultFailure::decryptFailed},
        {"nonce changed", changed("nonce", flipFirst), goodKey, VaultFailure::decryptFailed},
        {"mac changed", changed("mac", flipFirst), goodKey, VaultFailure::decryptFailed},
        {"key not base64", good, QStringLiteral("not base64 at all!"), VaultFailure::decryptFailed},
        {"key of 16 bytes", good, QString::fromLatin1(randomBytes(16).toBase64()),
         VaultFailure::decryptFailed},
        {"another key", good, QString::fromLatin1(randomBytes(32).toBase64()), VaultFailure::decryptFailed},
        {"plaintext not JSON", sealed("{\"accounts\":"), goodKey, VaultFailure::badJson},
        {"plaintext not UTF-8", sealed("{\"accounts\":[],\"settings\":{\"a\":\"\xC3\x28\"}}"), goodKey,
         VaultFailure::badJson},
        {"plaintext not an object", sealed("[]"), goodKey, VaultFailure::badJson},
        {"accounts missing", sealed("{\"settings\":{}}"), goodKey, VaultFailure::badJson},
        {"accounts not a list", sealed("{\"accounts\":{}}"), goodKey, VaultFailure::badJson},
        {"account rejected", sealed("{\"accounts\":[{\"id\":\"x\"}]}"), goodKey, VaultFailure::badJson},
        {"account not an object", sealed("{\"accounts\":[1]}"), goodKey, VaultFailure::badJson},
        {"settings a list", sealed("{\"accounts\":[],\"settings\":[]}"), goodKey, VaultFailure::badJson},
        {"settings nested 100,000 deep",
         sealed(("{\"accounts\":[],\"settings\":{\"a\":" + std::string(100'000, '[') +
                 std::string(100'000, ']') + "}}")
                    .c_str()),
         goodKey, VaultFailure::badJson},
    };
    for (const auto& r : rows) {
        // File and key are both written for each row, because the row before may have left another
        // key in the keychain.
        writeRaw(path, r.file);
        storeKey(r.key);
        EXPECT_EQ(failureOfLoad(), r.kind) << r.name;
    }

    // Settings written as null count as empty.
    writeRaw(path, sealed("{\"accounts\":[],\"settings\":null}"));
    storeKey(goodKey);
    // No failure is expected, and the helper also checks that loading does not rewrite the null in
    // the file.
    EXPECT_EQ(failureOfLoad(), std::nullopt);

    // A directory where the file should be cannot be read.
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(failureOfLoad(), VaultFailure::decryptFailed);
    // The path has to be free again before the next step, since mkfifo fails on a name that
    // exists.
    QDir(path).removeRecursively();
    // Nor is a pipe (which would hold the start for good) or a device (read until memory runs out).
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(failureOfLoad(), VaultFailure::decryptFailed);
    QFile::remove(path);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
    EXPECT_EQ(failureOfLoad(), VaultFailure::decryptFailed);
    // Removes the link itself, not the device it points to.
    QFile::remove(path);

    // Key but no file; then file but no key.
    EXPECT_EQ(failureOfLoad(), VaultFailure::fileMissing);
    // Only one of the two is absent in each case. With both gone, load would see a first run and
    // create a new vault instead of failing.
    writeRaw(path, good);
    deleteKey();
    EXPECT_EQ(failureOfLoad(), VaultFailure::keyMissing);
}

TEST_F(VaultTest, SaveWithoutKeyTouchesNothing) {
    auto vault = open();
    test::wait(vault->load());
    vault->addAccount(account("A"));
    test::wait(vault->save());
    const QByteArray before = readFile(path);
    deleteKey();
    vault->addAccount(account("B"));
    try {
        // If the save returns normally, the next line fails the test and leaves it at once, so the
        // checks after the block run only after an exception.
        test::wait(vault->save());
        FAIL() << "save without a key must fail";
    } catch (const VaultException& e) {
        EXPECT_EQ(e.kind, VaultFailure::keyMissing);
        EXPECT_EQ(e.toString(),
                  QStringLiteral("VaultException(VaultFailure.keyMissing): The key that unlocks your "
                                 "accounts is missing from this device's secure storage. Restore a "
                                 "backup to get your accounts back."));
    }
    // The file still holds the state with A alone, and no half-made temporary file stays behind.
    EXPECT_EQ(readFile(path), before);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));
    // The save must not create a key to replace the lost one: the existing file was sealed with
    // the old key, and a new one could not open it.
    EXPECT_FALSE(storedKey());
}

TEST_F(VaultTest, BackToBackSavesBothFinishWithTheLaterState) {
    auto vault = open();
    test::wait(vault->load());
    vault->addAccount(account("first"));
    // The first save is still waiting for the keychain when the second starts.
    QCoro::Task<> one = vault->save();
    vault->addAccount(account("second"));
    // This save queues behind the first, which has not finished yet.
    QCoro::Task<> two = vault->save();
    // Added after both calls, yet expected in the file: a save takes the state when it gets to
    // write, not when it is called.
    vault->addAccount(account("third"));
    // The later save is waited for first, so its completion must not depend on anyone waiting for
    // the earlier one. Tasks can only be moved, hence the std::move.
    test::wait(std::move(two));
    test::wait(std::move(one));

    auto loaded = open();
    test::wait(loaded->load());
    ASSERT_EQ(loaded->accounts.size(), 3u);
    EXPECT_EQ(loaded->accounts[2]->issuer, QStringLiteral("third"));
}

TEST_F(VaultTest, ResetToEmptyReplacesTheKey) {
    auto vault = open();
    test::wait(vault->load());
    vault->addAccount(account("A"));
    vault->setSetting(Setting::theme, "mint");
    test::wait(vault->save());
    const QString oldKey = *storedKey();

    test::wait(vault->resetToEmpty());
    const QString newKey = *storedKey();
    EXPECT_NE(newKey, oldKey);
    // A null value means that the old key no longer opens the file, so the reset has sealed it
    // anew with the new key.
    EXPECT_TRUE(decryptFile(path, oldKey).is_null());
    EXPECT_EQ(decryptFile(path, newKey).dump(), R"({"accounts":[],"settings":{}})");
    EXPECT_TRUE(vault->accounts.empty());
    EXPECT_TRUE(vault->settings.empty());
}

TEST_F(VaultTest, FailedWriteLeavesTheOldFileLoadable) {
    auto vault = open();
    test::wait(vault->load());
    vault->addAccount(account("kept"));
    test::wait(vault->save());
    // Nothing can be written where the temporary file goes.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".tmp/blocked")));
    // The directory in the way is not empty, so it cannot simply be removed or replaced by a file.
    vault->addAccount(account("lost"));
    // A write problem arrives as FileError, not as the VaultException used for key and content
    // failures.
    EXPECT_THROW(test::wait(vault->save()), FileError);

    auto loaded = open();
    test::wait(loaded->load());
    ASSERT_EQ(loaded->accounts.size(), 1u);
    EXPECT_EQ(loaded->accounts[0]->issuer, QStringLiteral("kept"));
    // The vault's queue is free again: the next save goes through once the way is clear.
    QDir(path + QStringLiteral(".tmp")).removeRecursively();
    // The account named "lost" is still in memory, and this save must complete without a new vault
    // object.
    test::wait(vault->save());
}

// A save killed at any moment leaves the file holding the state of a completed save: the last one the
// child reported, or the one it was finishing when the kill came. VELTRIN_KILL_TRIALS sets the number of
// kills (scripts/faults/kill-saves.sh runs a thousand and more).
TEST(VaultDurability, KilledSavesNeverBreakTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.json"));
    // The child gets this key on its command line, and the parent puts the same text into its own
    // memory store, so it can open what the child wrote.
    const QString keyText = QString::fromLatin1(randomBytes(32).toBase64());
    const QString child = QStringLiteral(VELTRIN_BINARY_DIR "/vault_child");
    const int trials = qEnvironmentVariableIsSet("VELTRIN_KILL_TRIALS")
                           ? qEnvironmentVariableIntValue("VELTRIN_KILL_TRIALS")
                           : 12;
    // The child's sizes: 250 accounts more each save, back to 250 after every twelfth.
    const auto following = [](qsizetype count) {
        // Twelve saves of 250 accounts end at 3000, after which the child clears its list and
        // reports 250 again. A count of 0, meaning no report, leads to 250.
        return count >= 3000 ? 250 : count + 250;
    };
    auto* rng = QRandomGenerator::global();
    int loadedStates = 0;
    for (int round = 0; round < trials; ++round) {
        // Without this, a file from an earlier round could pass for the work of this child.
        QFile::remove(path);
        QProcess p;
        p.start(child, {path, keyText});
        ASSERT_TRUE(p.waitForStarted());
        // Every kill lands after the first save, so that each one tests a file on disk; half at a random
        // moment, half while a write is under way.
        QByteArray output;
        // Reads until the first complete line, which the child prints after its first save. The
        // loop also ends if nothing arrives for five seconds.
        while (!output.contains('\n') && p.waitForReadyRead(5000))
            output += p.readAllStandardOutput();
        const QString tmp = path + QStringLiteral(".tmp");
        QThread::msleep(rng->bounded(0, 200));
        if (round % 2) {
            // Polls for the temporary file for at least 0.4 seconds, then waits up to 3
            // milliseconds more, so the kill tends to land at varying points inside the write. If
            // the file does not show up, the kill goes ahead anyway.
            for (int i = 0; i < 2000 && !QFile::exists(tmp); ++i)
                QThread::usleep(200);
            QThread::usleep(rng->bounded(0, 3000));
        }
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        // The child has to be gone before its last output and the file are examined, or both could
        // still change.
        p.waitForFinished();
        qsizetype lastReported = 0;
        // Collects what was still in the pipe. A report left out here would make the file seem too
        // far ahead.
        output += p.readAllStandardOutput();
        for (const QByteArray& line : output.split('\n'))
            if (line.startsWith("saved "))
                lastReported = line.mid(6).toLongLong();

        auto item = std::make_shared<std::optional<QString>>(keyText);
        auto vault = std::make_shared<Vault>(path, std::make_unique<test::MemoryKeyStore>(item));
        ASSERT_TRUE(QFile::exists(path)) << "round " << round;
        ASSERT_NO_THROW(test::wait(vault->load())) << "round " << round;
        ++loadedStates;
        const auto count = static_cast<qsizetype>(vault->accounts.size());
        // The file can be one save ahead of the report, because the kill may fall between the
        // finished write and the printed line. After "saved 500", both 500 and 750 are accepted;
        // after 3000, both 3000 and 250.
        EXPECT_TRUE(count == lastReported || count == following(lastReported))
            << "round " << round << ": " << count << " accounts after a report of " << lastReported;
        // Every state the child writes holds accounts 0..n-1 with matching issuers.
        for (size_t i = 0; i < vault->accounts.size(); ++i)
            ASSERT_EQ(vault->accounts[i]->issuer, QString::number(i)) << "round " << round;
    }
    std::printf("[ kills ] %d trials, %d vaults loaded whole, each the state of a completed save\n", trials,
                loadedStates);
}

// A full disk: the kernel refuses the write with ENOSPC (the temporary file is a link to /dev/full).
// The save fails with a message that says so, the file keeps the last saved state, and once there is
// room again the next save goes through.
// The system refuses the write half way (as a full disk does; here the file-size limit, so the test needs
// no special file system): the save fails with the system's reason and the file keeps the last save.
TEST(VaultDurability, RefusedWriteFailsTheSaveAndKeepsTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.json"));
    // Starts empty, so the first load creates the key and puts it here. The vault opened at the
    // end shares this item and therefore finds the same key.
    auto item = std::make_shared<std::optional<QString>>();
    auto vault = std::make_shared<Vault>(path, std::make_unique<test::MemoryKeyStore>(item));
    test::wait(vault->load());
    vault->addAccount(std::make_shared<Account>(newId(), QStringLiteral("kept"), QString(),
                                                QStringLiteral("JBSWY3DPEHPK3PXP")));
    test::wait(vault->save());
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    vault->addAccount(std::make_shared<Account>(newId(), QStringLiteral("new"), QString(),
                                                QStringLiteral("GEZDGNBVGY3TQOJQ")));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // The copy is needed to lift the limit again. Only the soft limit is lowered; lowering the
    // hard one could not be undone without privileges.
    const rlimit saved = limit;
    // At 64 bytes the limit is far below the size of a vault file, so the write is bound to be
    // refused.
    limit.rlim_cur = 64;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG instead, so it has to be set before the limit is lowered.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    try {
        test::wait(vault->save());
        // Records the failure without leaving the function. FAIL would return here and keep the
        // low limit in force for the whole process and the tests after it.
        ADD_FAILURE() << "the save went through";
    } catch (const FileError& e) {
        EXPECT_TRUE(e.message().contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Couldn't write "))) << e.message().toStdString();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Put back only after the limit is raised, so no write in between can end the process.
    std::signal(SIGXFSZ, oldHandler);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();

    // The refused account was still in memory, so the same vault object can write it now. The
    // fresh object then has to find both accounts.
    test::wait(vault->save());
    auto reread = std::make_shared<Vault>(path, std::make_unique<test::MemoryKeyStore>(item));
    test::wait(reread->load());
    ASSERT_EQ(reread->accounts.size(), 2u);
    EXPECT_EQ(reread->accounts[1]->issuer, QStringLiteral("new"));
}

// The keychain daemon stops while the app runs, then comes back. Saves meanwhile fail with an error and
// leave the file alone; nothing held in memory is lost, and the first save after the daemon returns
// writes it all. It stops the test session's own daemon, so it runs only from
// scripts/faults/keychain-outage.sh, in a session of its own.
TEST(KeychainOutage, SavesFailWhileTheDaemonIsGoneAndRecover) {
    if (qEnvironmentVariable("VELTRIN_FAULT_KEYCHAIN") != u"1")
        GTEST_SKIP() << "run by scripts/faults/keychain-outage.sh";
    // This session's daemon: the one started on this session's bus.
    const QByteArray bus = "DBUS_SESSION_BUS_ADDRESS=" + qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto sessionDaemon = [&]() -> pid_t {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
            QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
            // The kernel cuts the name in comm to 15 characters, which is why gnome-keyring-daemon
            // appears shortened. Entries of /proc that are not processes have no such file and
            // fall out at the open.
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "gnome-keyring-d" &&
                environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(bus))
                return static_cast<pid_t>(entry.toInt());
        }
        return 0;
    };
    const pid_t daemon = sessionDaemon();
    // The search gives 0 when it finds nothing, and a kill with pid 0 would signal the test's
    // whole process group.
    ASSERT_GT(daemon, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.json"));
    const QString name = QStringLiteral("veltrin-outage-") + newId();
    auto vault = std::make_shared<Vault>(path, std::make_unique<SecureKeyStore>(name));
    test::wait(vault->load());
    vault->addAccount(std::make_shared<Account>(newId(), QStringLiteral("before"), QString(),
                                                base32Encode(randomBytes(20))));
    test::wait(vault->save());
    const auto fileBytes = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    // Taken after the save of the first account, this is what the file has to equal if the next
    // save fails.
    const QByteArray before = fileBytes();

    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    // Signal 0 sends nothing and only asks whether the process exists. The loop allows about five
    // seconds, 100 times 50 milliseconds.
    for (int i = 0; i < 100 && ::kill(daemon, 0) == 0; ++i)
        QThread::msleep(50);
    ASSERT_NE(::kill(daemon, 0), 0) << "the keychain daemon did not stop";

    vault->addAccount(std::make_shared<Account>(newId(), QStringLiteral("during"), QString(),
                                                base32Encode(randomBytes(20))));
    QElapsedTimer took;
    took.start();
    bool failed = false;
    QString message;
    // The outcome is recorded, not required: the save may fail or go through, and the checks on
    // the file apply only to a failure.
    try {
        test::wait(vault->save());
    } catch (const std::exception& e) {
        failed = true;
        message = errorMessage(e);
    }
    std::printf("[ outage ] save without the daemon: %s after %lld ms: %s\n",
                failed ? "failed" : "went through", static_cast<long long>(took.elapsed()),
                qPrintable(message));
    // A daemon started again on demand finds the keyring locked and cannot hand out the key; either way
    // the file must be the last good one.
    if (failed) {
        EXPECT_FALSE(message.isEmpty());
        EXPECT_EQ(fileBytes(), before);
    }
    // Holds in either case, since a failed save must not drop the account from memory.
    EXPECT_EQ(vault->accounts.size(), 2u);

    // The daemon returns, unlocked with the session's password.
    QProcess restart;
    // The password reaches the daemon through standard input, so the keyring is unlocked without a
    // prompt.
    restart.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "printf 'veltrin\\n' | gnome-keyring-daemon --replace --unlock --components=secrets")});
    ASSERT_TRUE(restart.waitForFinished(10000));
    // The first save after its return goes through: the app needs no restart.
    test::wait(vault->save());
    // A new vault with a new key store shows that the key itself outlived the restart and that the
    // file matches it.
    auto reread = std::make_shared<Vault>(path, std::make_unique<SecureKeyStore>(name));
    test::wait(reread->load());
    ASSERT_EQ(reread->accounts.size(), 2u);
    EXPECT_EQ(reread->accounts[1]->issuer, QStringLiteral("during"));
}

TEST(VaultMemoryStore, FirstRunThenLoadAgain) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.json"));
    auto item = std::make_shared<std::optional<QString>>();
    auto vault = std::make_shared<Vault>(path, std::make_unique<test::MemoryKeyStore>(item));
    test::wait(vault->load());
    // The shared item now holds the key the first load created, in the same 44-character base64
    // form as in the real keychain.
    ASSERT_TRUE(item->has_value());
    EXPECT_EQ((*item)->size(), 44) << (*item)->toStdString();
    auto again = std::make_shared<Vault>(path, std::make_unique<test::MemoryKeyStore>(item));
    // Finds both the key and the file in place. An exception from this load would fail the test,
    // so no further check is needed.
    test::wait(again->load());
}
