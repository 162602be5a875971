/*
 * Checks encrypted backups from both sides: files sealed by the test itself, which can be broken
 * in precise ways, and files written by exportBackup. Reading is reduced to one text, either the
 * error message or the accounts in stored form, so a single comparison tells success from each
 * kind of failure. Hand-sealed files use 1000 iterations to keep the long table fast, while the
 * fixture's tests share one export made at the full count. The last tests cover merging, which
 * works on plain account lists and needs no encryption.
 */
#include "core/backup.h"
#include "core/crypto.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace veltrin;

// Readable failures: GoogleTest would print a QString as a list of UTF-16 code units.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {
// "ê" precomposed, so that the same text in decomposed form is another passphrase.
const QString kPass = QStringLiteral(" corr\u00eact horse ✓");
// Additional authenticated data is covered by the GCM tag but not stored in the file. It has to
// equal what importBackup uses, or every hand-sealed file would fail as a wrong passphrase.
constexpr char kAad[] = "veltrin-auth-backup:v1";

// Ids and creation time are fixed, so every call gives the same JSON and a test can compare
// against a second call. The order values 7 and 2 run against the list positions, so sorting by
// them anywhere along the way would change the result. An empty label, an empty issuer, non-ASCII
// text and characters that JSON escapes are covered as well.
AccountList sampleAccounts() {
    const auto at = DateTime::parseIso(QStringLiteral("2025-03-01T09:30:12.345678Z"));
    return {
        std::make_shared<Account>(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("ACME"),
                                  QStringLiteral("jane@acme.com"), QStringLiteral("JBSWY3DPEHPK3PXP"),
                                  AccountOptions{.domains = {QStringLiteral("acme.com")}, .createdAt = at}),
        std::make_shared<Account>(QStringLiteral("fedcba9876543210fedcba9876543210"),
                                  QStringLiteral("Bänk ✓"), QString(), QStringLiteral("GEZDGNBVGY3TQOJQ"),
                                  AccountOptions{.type = OtpType::hotp,
                                                 .algorithm = OtpAlgorithm::sha512,
                                                 .digits = 8,
                                                 .counter = 41,
                                                 .createdAt = at,
                                                 .order = 7}),
        std::make_shared<Account>(QStringLiteral("00000000000000000000000000000002"), QString(),
                                  QStringLiteral("a\"b\\c"), QStringLiteral("MFRGGZDFMZTWQ2LK"),
                                  AccountOptions{.period = 60, .createdAt = at, .order = 2}),
    };
}

// The compact stored form of a list, as the backup encrypts it.
std::string contentsOf(const AccountList& accounts) {
    // Starting from an array rather than a default Json makes an empty list dump as [] and not as
    // null.
    Json list = Json::array();
    for (const AccountPtr& a : accounts)
        list.push_back(a->toJson());
    return Json{{"accounts", list}}.dump();
}

// A backup sealed here rather than by exportBackup, so a test can choose the iteration count (small,
// to stay fast) and seal contents that exportBackup would never write.
Json sealByHand(const std::string& plaintext, const QString& passphrase = kPass, quint64 iterations = 1000) {
    // Sixteen bytes encode to 24 base64 characters: 22 that carry data and two of padding. Table
    // rows that touch index 21 or cut the salt at 22 depend on this length.
    const QByteArray salt = randomBytes(16);
    const QByteArray key = pbkdf2Sha256(passphrase.toUtf8(), salt, iterations);
    // The view passes the bytes with their length and without conversion, so contents that are not
    // valid UTF-8 are sealed exactly as given.
    const Sealed s = aesGcmSeal(key, QByteArrayView(plaintext.data(), qsizetype(plaintext.size())), kAad);
    return Json{{"format", "veltrin-auth-backup"},
                {"v", 1},
                {"kdf",
                 {{"name", "pbkdf2-hmac-sha256"},
                  {"iterations", iterations},
                  {"salt", salt.toBase64().toStdString()}}},
                {"nonce", s.nonce.toBase64().toStdString()},
                {"ct", s.ciphertext.toBase64().toStdString()},
                {"mac", s.tag.toBase64().toStdString()}};
}

// What reading a backup gives: the error's message, or the compact stored form of the accounts read.
// Caught inside a coroutine because QCoro::waitFor never returns when the awaited task throws.
QCoro::Task<QString> readBack(QString text, QString passphrase) {
    // Both texts are parameters by value because a suspended coroutine may outlive its caller's
    // temporaries; a reference could dangle by the time it resumes.
    QCoro::Task<AccountList> reading = importBackup(std::move(text), std::move(passphrase));
    try {
        const AccountList accounts = co_await reading;
        co_return QString::fromStdString(contentsOf(accounts));
    } catch (const BackupException& e) {
        co_return e.message();
    } catch (const std::exception& e) {
        // The prefix keeps any other exception from matching an expected message, even if its own
        // wording happened to be the same.
        co_return QStringLiteral("unexpected: ") + QString::fromUtf8(e.what());
    }
}

// Lets the tests treat the asynchronous import as a plain function: waitFor runs an event loop
// until the coroutine has finished.
QString outcome(const std::string& text, const QString& passphrase) {
    return QCoro::waitFor(readBack(QString::fromStdString(text), passphrase));
}

// The text with the character at the given index replaced by another base64 character.
std::string changedAt(const Json& value, size_t index) {
    // The replacement stays within the base64 alphabet, so the text still decodes and the altered
    // bytes themselves have to be noticed. 'A' becomes 'B' and anything else becomes 'A', so the
    // character always changes. Pick an index whose bits all carry data, not the last one before
    // padding; an index past the end throws.
    std::string text = value.get<std::string>();
    text.at(index) = text[index] == 'A' ? 'B' : 'A';
    return text;
}

// These four messages follow the stages of reading: recognising the file, checking its version,
// unlocking it and parsing what was inside. They are compared word for word, so a change of
// wording in the app has to be made here too.
const QString kNotABackup = QStringLiteral("That file isn't a Veltrin Auth backup.");
const QString kNewer =
    QStringLiteral("This backup was made by a newer version of Veltrin Auth. Update the app and try again.");
// Malformed key settings, nonce, ciphertext or tag give this same message as a wrong passphrase,
// so the rows expecting it cannot tell which check refused the file.
const QString kWrong = QStringLiteral("Wrong passphrase, or the backup file is damaged.");
const QString kDamaged = QStringLiteral("The backup unlocked but its contents are damaged.");
} // namespace

TEST(ImportBackup, ChecksInOrderWithTheirMessages) {
    const std::string sample = contentsOf(sampleAccounts());
    const QString ok = QString::fromStdString(sample);
    // Sealed once and shared by the edited rows, so they differ from a readable file only by their
    // own change.
    const Json base = sealByHand(sample);

    using Make = std::function<std::string()>;
    // Gives back a function that copies the base, applies the change and dumps it when the row is
    // run. The base is held by reference and must outlive the table, while the change is held by
    // value because the lambda passed in is a temporary.
    const auto edited = [&](std::function<void(Json&)> change) -> Make {
        return [&base, change] {
            Json j = base;
            change(j);
            return j.dump(1);
        };
    };
    // For texts that a Json value cannot hold, such as broken syntax or characters after the
    // closing brace.
    const auto raw = [](std::string text) -> Make {
        return [text] {
            return text;
        };
    };
    // Wraps arbitrary contents in a correct header with a valid tag, so unlocking succeeds and
    // only the contents can be at fault.
    const auto sealed = [](std::string plaintext) -> Make {
        return [plaintext] {
            return sealByHand(plaintext).dump();
        };
    };
    // The last character before "==" carries two unused bits; setting one leaves the decoded bytes as they
    // were.
    const auto spareBitSet = [](const Json& value) {
        // The first 21 characters hold 126 of the salt's 128 bits, so the one at index 21 supplies
        // the last two and its low four bits are spare. Setting the lowest turns 'Q' (16) into 'R'
        // (17) without changing the decoded salt. The row still expects a refusal, so only the
        // canonical encoding of a salt is accepted.
        const QByteArray alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
        std::string text = value.get<std::string>();
        text.at(21) = alphabet[alphabet.indexOf(text[21]) | 1];
        return text;
    };
    // nlohmann would store a count beyond 64 bits as a float, so it goes into the text itself.
    const auto beyond64Bits = [&] {
        // The search needs the compact dump, which has no space after the colon; in the indented
        // layout the text would not be found and replace would throw. The new count is 2^64, one
        // more than an unsigned 64-bit integer can hold.
        std::string text = base.dump();
        const std::string count = "\"iterations\":1000";
        text.replace(text.find(count), count.size(), "\"iterations\":18446744073709551616");
        return text;
    };

    // Each row names a file, a passphrase and the text that reading must give. The kdf name is not
    // checked, so a different or missing one still reads, whereas the salt and the iteration count
    // must be present and well formed. Rows with two faults fix the order of the checks.
    const struct Row {
        const char* what;
        Make file;
        QString passphrase;
        QString expected;
    } rows[] = {
        {"as sealed, 1000 iterations", edited([](Json&) {}), kPass, ok},
        {"compact layout", raw(base.dump()), kPass, ok},
        {"kdf name of another algorithm", edited([](Json& j) { j["kdf"]["name"] = "scrypt"; }), kPass, ok},
        {"kdf name missing", edited([](Json& j) { j["kdf"].erase("name"); }), kPass, ok},

        {"empty text", raw(""), kPass, kNotABackup},
        {"nested 100,000 deep",
         raw(R"({"format":"veltrin-auth-backup","v":1,"x":)" + std::string(100'000, '[') +
             std::string(100'000, ']') + "}"),
         kPass, kNotABackup},
        {"contents nested 100,000 deep",
         sealed(R"({"accounts":[)" + std::string(100'000, '[') + std::string(100'000, ']') + "]}"), kPass,
         kDamaged},
        {"not JSON", raw("{\"format\": "), kPass, kNotABackup},
        {"text after the object", raw(base.dump() + " x"), kPass, kNotABackup},
        {"a list", raw("[]"), kPass, kNotABackup},
        {"a string", raw("\"veltrin-auth-backup\""), kPass, kNotABackup},
        {"format missing", edited([](Json& j) { j.erase("format"); }), kPass, kNotABackup},
        {"format in other case", edited([](Json& j) { j["format"] = "Veltrin-Auth-Backup"; }), kPass,
         kNotABackup},
        {"format with a space", edited([](Json& j) { j["format"] = "veltrin-auth-backup "; }), kPass,
         kNotABackup},
        {"format in a list", edited([](Json& j) { j["format"] = {"veltrin-auth-backup"}; }), kPass,
         kNotABackup},
        {"format wrong and v 2", edited([](Json& j) {
             // With both members wrong the format is reported, so a foreign file is never
             // described as a newer backup.
             j["format"] = "x";
             j["v"] = 2;
         }),
         kPass, kNotABackup},

        {"v missing", edited([](Json& j) { j.erase("v"); }), kPass, kNewer},
        {"v 2", edited([](Json& j) { j["v"] = 2; }), kPass, kNewer},
        {"v 2, wrong passphrase", edited([](Json& j) { j["v"] = 2; }), QStringLiteral("wrong"), kNewer},
        {"v 2, no kdf", edited([](Json& j) {
             // The version is judged before the key settings, because a later format may keep them
             // elsewhere; the user is told to update, not that the passphrase is wrong.
             j["v"] = 2;
             j.erase("kdf");
         }),
         kPass, kNewer},
        {"v 0", edited([](Json& j) { j["v"] = 0; }), kPass, kNewer},
        {"v as text", edited([](Json& j) { j["v"] = "1"; }), kPass, kNewer},
        {"v true", edited([](Json& j) { j["v"] = true; }), kPass, kNewer},

        {"wrong passphrase", edited([](Json&) {}), QStringLiteral("wrong"), kWrong},
        {"empty passphrase", edited([](Json&) {}), QString(), kWrong},
        {"passphrase trimmed", edited([](Json&) {}), kPass.trimmed(), kWrong},
        {"passphrase decomposed", edited([](Json&) {}), kPass.normalized(QString::NormalizationForm_D),
         kWrong},
        {"kdf missing", edited([](Json& j) { j.erase("kdf"); }), kPass, kWrong},
        {"kdf a list", edited([](Json& j) { j["kdf"] = Json::array(); }), kPass, kWrong},
        {"salt missing", edited([](Json& j) { j["kdf"].erase("salt"); }), kPass, kWrong},
        {"salt a number", edited([](Json& j) { j["kdf"]["salt"] = 16; }), kPass, kWrong},
        {"salt changed", edited([](Json& j) { j["kdf"]["salt"] = changedAt(j["kdf"]["salt"], 5); }), kPass,
         kWrong},
        {"salt spare bit set", edited([&](Json& j) { j["kdf"]["salt"] = spareBitSet(j["kdf"]["salt"]); }),
         kPass, kWrong},
        {"salt without padding",
         edited([](Json& j) { j["kdf"]["salt"] = j["kdf"]["salt"].get<std::string>().substr(0, 22); }), kPass,
         kWrong},
        {"salt with a line break",
         edited([](Json& j) { j["kdf"]["salt"] = j["kdf"]["salt"].get<std::string>().insert(12, "\n"); }),
         kPass, kWrong},
        {"salt URL alphabet", edited([](Json& j) { j["kdf"]["salt"] = "-_-_-_-_-_-_-_-_-_-_-w=="; }), kPass,
         kWrong},
        {"iterations missing", edited([](Json& j) { j["kdf"].erase("iterations"); }), kPass, kWrong},
        {"iterations another count", edited([](Json& j) { j["kdf"]["iterations"] = 999; }), kPass, kWrong},
        {"iterations 0", edited([](Json& j) { j["kdf"]["iterations"] = 0; }), kPass, kWrong},
        {"iterations negative", edited([](Json& j) { j["kdf"]["iterations"] = -1000; }), kPass, kWrong},
        {"iterations a float", edited([](Json& j) { j["kdf"]["iterations"] = 1000.0; }), kPass, kWrong},
        {"iterations as text", edited([](Json& j) { j["kdf"]["iterations"] = "1000"; }), kPass, kWrong},
        {"iterations true", edited([](Json& j) { j["kdf"]["iterations"] = true; }), kPass, kWrong},
        {"iterations 2^63", edited([](Json& j) { j["kdf"]["iterations"] = 9223372036854775808ULL; }), kPass,
         kWrong},
        {"iterations beyond 64 bits", beyond64Bits, kPass, kWrong},
        {"iterations above the bound", edited([](Json& j) { j["kdf"]["iterations"] = 100'000'001; }), kPass,
         kWrong},
        {"nonce missing", edited([](Json& j) { j.erase("nonce"); }), kPass, kWrong},
        {"nonce changed", edited([](Json& j) { j["nonce"] = changedAt(j["nonce"], 3); }), kPass, kWrong},
        {"nonce of 8 bytes", edited([](Json& j) { j["nonce"] = "AAAAAAAAAAA="; }), kPass, kWrong},
        {"ct missing", edited([](Json& j) { j.erase("ct"); }), kPass, kWrong},
        {"ct a list", edited([](Json& j) { j["ct"] = Json::array(); }), kPass, kWrong},
        {"ct changed", edited([](Json& j) { j["ct"] = changedAt(j["ct"], 10); }), kPass, kWrong},
        {"ct with a bad character",
         edited([](Json& j) { j["ct"] = "*" + j["ct"].get<std::string>().substr(1); }), kPass, kWrong},
        {"mac missing", edited([](Json& j) { j.erase("mac"); }), kPass, kWrong},
        {"mac changed", edited([](Json& j) { j["mac"] = changedAt(j["mac"], 5); }), kPass, kWrong},
        {"mac of 12 bytes", edited([](Json& j) { j["mac"] = j["mac"].get<std::string>().substr(0, 16); }),
         kPass, kWrong},

        {"contents not JSON", sealed("accounts"), kPass, kDamaged},
        {"contents a list", sealed("[]"), kPass, kDamaged},
        {"accounts missing", sealed("{}"), kPass, kDamaged},
        {"accounts an object", sealed(R"({"accounts":{}})"), kPass, kDamaged},
        {"an account a number", sealed(R"({"accounts":[1]})"), kPass, kDamaged},
        {"contents not UTF-8", sealed("{\"accounts\":[],\"note\":\"\xc3\"}"), kPass, kDamaged},
        {"an account without secret", sealed([&] {
             // The inner lambda is called on the spot and passes the finished text to sealed.
             // Removing the second account's secret makes Account::fromJson throw, and the import
             // has to report that as damaged contents.
             Json c = Json::parse(sample);
             c["accounts"][1].erase("secret");
             return c.dump();
         }()),
         kPass, kDamaged},
    };
    // Files are built here, one row at a time, and the row's name is printed with a mismatch
    // because the table shares a single expectation line.
    for (const Row& row : rows)
        EXPECT_EQ(outcome(row.file(), row.passphrase), row.expected) << row.what;
}

// One real backup of the sample, made once: every real export costs a full key derivation.
class BackupFile : public testing::Test {
protected:
    // GoogleTest makes a new fixture object for every test, so the text has to be static to be
    // shared between them.
    static void SetUpTestSuite() {
        s_text = new QString(QCoro::waitFor(exportBackup(sampleAccounts(), kPass)));
    }
    static void TearDownTestSuite() { delete s_text; }
    static const QString& text() { return *s_text; }

private:
    // Null outside the span between suite set-up and tear-down, so text() can be called only from
    // this fixture's tests.
    static inline QString* s_text = nullptr;
};

TEST_F(BackupFile, PrettyLayoutWithFreshSaltNonceAndTag) {
    // The random fields are read out of the file and put back into the expected text, which leaves
    // everything else to be compared literally: member order, one-space indentation, the iteration
    // count and the lack of a final line break.
    const Json file = Json::parse(text().toStdString());
    const QString salt = QString::fromStdString(file["kdf"]["salt"]);
    const QString nonce = QString::fromStdString(file["nonce"]);
    const QString ct = QString::fromStdString(file["ct"]);
    const QString mac = QString::fromStdString(file["mac"]);
    EXPECT_EQ(text(), QStringLiteral("{\n"
                                     " \"format\": \"veltrin-auth-backup\",\n"
                                     " \"v\": 1,\n"
                                     " \"kdf\": {\n"
                                     "  \"name\": \"pbkdf2-hmac-sha256\",\n"
                                     "  \"iterations\": 600000,\n"
                                     "  \"salt\": \"%1\"\n"
                                     " },\n"
                                     " \"nonce\": \"%2\",\n"
                                     " \"ct\": \"%3\",\n"
                                     " \"mac\": \"%4\"\n"
                                     "}")
                          .arg(salt, nonce, ct, mac));
    // Base64 turns every three bytes into four characters, rounded up: the 16-byte salt and tag
    // take 24 characters each and the 12-byte nonce takes 16.
    EXPECT_EQ(salt.size(), 24);
    EXPECT_EQ(nonce.size(), 16);
    EXPECT_EQ(mac.size(), 24);
    // GCM ciphertext is exactly as long as its plaintext. A tag appended to it, rather than kept
    // apart in mac, would make it 16 bytes longer.
    EXPECT_EQ(QByteArray::fromBase64(ct.toLatin1()).size(), qsizetype(contentsOf(sampleAccounts()).size()));
}

// Decrypting with an independent implementation proves the format itself, not only our own round trip.
TEST_F(BackupFile, OpensWithAnIndependentDecryptor) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("backup.veltrinauth"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text().toUtf8());
    // Closing flushes the buffered text to disk before the other process opens the file.
    file.close();

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VELTRIN_SOURCE_DIR "/tests/core/fixtures/decrypt_backup.py"), path});
    // The passphrase goes through standard input, and closing the channel marks its end, so a
    // reader that waits for the end of input does not hang until the timeout.
    python.write(kPass.toUtf8());
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // Compared byte for byte, so even a trailing line break printed by the script would fail the
    // test.
    EXPECT_EQ(python.readAllStandardOutput().toStdString(), contentsOf(sampleAccounts()));
}

TEST_F(BackupFile, TwoBackupsOfTheSameAccountsShareNothingAndBothReadBack) {
    // Even the ciphertexts of identical accounts must differ, since a fresh salt gives another key
    // and the nonce is new as well.
    const QString second = QCoro::waitFor(exportBackup(sampleAccounts(), kPass));
    const Json a = Json::parse(text().toStdString());
    const Json b = Json::parse(second.toStdString());
    EXPECT_NE(a["kdf"]["salt"], b["kdf"]["salt"]);
    EXPECT_NE(a["nonce"], b["nonce"]);
    EXPECT_NE(a["ct"], b["ct"]);
    EXPECT_NE(a["mac"], b["mac"]);
    const QString expected = QString::fromStdString(contentsOf(sampleAccounts()));
    EXPECT_EQ(outcome(text().toStdString(), kPass), expected);
    EXPECT_EQ(outcome(second.toStdString(), kPass), expected);
}

TEST(ExportBackup, TakesTheAccountsAsTheyAreWhenCalled) {
    AccountList accounts = sampleAccounts();
    // The task is kept while the caller changes both the list and one account in it. The list
    // holds shared pointers, so an export that had copied only the list would still pick up the
    // changed secret; the account values themselves must be taken before the call returns.
    auto task = exportBackup(accounts, kPass);
    accounts.front()->secret = QStringLiteral("CHANGEDCHANGED");
    accounts.clear();
    const QString text = QCoro::waitFor(std::move(task));
    EXPECT_EQ(outcome(text.toStdString(), kPass), QString::fromStdString(contentsOf(sampleAccounts())));
}

TEST(ExportBackup, EmptyListRoundTrips) {
    const QString text = QCoro::waitFor(exportBackup({}, kPass));
    EXPECT_EQ(outcome(text.toStdString(), kPass), QStringLiteral(R"({"accounts":[]})"));
}

TEST(ExportBackup, EmptyPassphraseIsAccepted) {
    // An empty passphrase is treated like any other: it opens a file sealed with it, while the
    // table above shows it failing on a file sealed with another.
    const QString text = QCoro::waitFor(exportBackup(sampleAccounts(), QString()));
    EXPECT_EQ(outcome(text.toStdString(), QString()), QString::fromStdString(contentsOf(sampleAccounts())));
}

TEST(DeriveKey, RunsOffTheEventLoop) {
    const QByteArray salt = randomBytes(16);
    // Counts turns of this thread's event loop, which waitFor keeps running while the key is
    // derived. The timer is due every millisecond, far shorter than 600000 iterations take.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    const QByteArray key = QCoro::waitFor(_deriveKey(kPass, salt, 600000));
    timer.stop();
    // A derivation on the event loop's own thread would let the timer fire once at most, afterwards.
    EXPECT_GE(ticks, 2);
    // The direct call with the same inputs shows that moving the work elsewhere does not alter the
    // key, and that the passphrase is encoded as UTF-8.
    EXPECT_EQ(key, pbkdf2Sha256(kPass.toUtf8(), salt, 600000));
}

TEST(MergeAccounts, SkipsSameIdOrSameSecretAndKeepsOrder) {
    // Issuer and label stay empty for all of them, which shows that equal names do not make two
    // accounts duplicates.
    const auto account = [](const char* id, const char* secret) {
        return std::make_shared<Account>(QString::fromLatin1(id), QString(), QString(),
                                         QString::fromLatin1(secret));
    };
    const auto ids = [](const AccountList& list) {
        QStringList out;
        for (const AccountPtr& a : list)
            out.append(a->id);
        return out.join(u' ');
    };
    // Every row starts from a with AAAA and b with BBBB, and added plus skipped equals the number
    // incoming. Accounts just added count as stored for the next one: of c and d, both with CCCC,
    // only c gets in. In the mixed row b repeats an id and f repeats the secret AAAA, so e and g
    // are added and two are skipped. Secrets are neither trimmed nor case-folded before comparing.
    const struct {
        const char* what;
        AccountList incoming;
        const char* ids;
        int added;
        int skipped;
    } rows[] = {
        {"nothing incoming", {}, "a b", 0, 0},
        {"same id, other secret", {account("a", "ZZZZ")}, "a b", 0, 1},
        {"new id, stored secret", {account("c", "BBBB")}, "a b", 0, 1},
        {"new accounts keep their order", {account("d", "DDDD"), account("c", "CCCC")}, "a b d c", 2, 0},
        {"two with one secret", {account("c", "CCCC"), account("d", "CCCC")}, "a b c", 1, 1},
        {"two with one id", {account("c", "CCCC"), account("c", "DDDD")}, "a b c", 1, 1},
        {"secrets compared exactly", {account("c", "aaaa"), account("d", "AAAA ")}, "a b c d", 2, 0},
        {"mixed",
         {account("b", "XXXX"), account("e", "EEEE"), account("f", "AAAA"), account("g", "GGGG")},
         "a b e g",
         2,
         2},
    };
    for (const auto& row : rows) {
        // Rebuilt for each row because mergeAccounts appends to the list it is given.
        AccountList existing{account("a", "AAAA"), account("b", "BBBB")};
        const MergeResult result = mergeAccounts(existing, row.incoming);
        EXPECT_EQ(ids(existing), QString::fromLatin1(row.ids)) << row.what;
        EXPECT_EQ(result.added, row.added) << row.what;
        EXPECT_EQ(result.skipped, row.skipped) << row.what;
    }
}

TEST(MergeAccounts, AppendsTheIncomingObjectsIntoAnEmptyList) {
    AccountList existing;
    const AccountList incoming = sampleAccounts();
    const MergeResult result = mergeAccounts(existing, incoming);
    EXPECT_EQ(result.added, 3);
    EXPECT_EQ(result.skipped, 0);
    // The stored forms match in full, so merging keeps each account's own order value and does not
    // renumber by position.
    EXPECT_EQ(contentsOf(existing), contentsOf(incoming));
}
