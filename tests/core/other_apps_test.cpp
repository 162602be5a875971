/*
 * Feeds export files of other authenticator apps through the two import stages and compares the
 * result with text written out in full. recogniseOtherAppExport names the app from the bytes, then
 * readOtherAppExport turns that value and a password into accounts plus notes on skipped entries.
 * outcome() runs both stages and flattens accounts, notes or the error into one string, which the
 * table tests compare row by row. The later tests call the stages directly to check account ids,
 * entry limits, picked files and that slow work leaves the event loop running.
 */
#include "core/other_apps.h"
#include "support/wait.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include <sys/stat.h>

using namespace veltrin;

// Readable failures: GoogleTest would print a QString as a list of UTF-16 code units.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {
// The files of tests/core/fixtures/other_apps are written by make_fixtures.py there.
const QString kPassword = QStringLiteral("correct horse ✓");
const QString kBackupPassword = QStringLiteral("second password");
// The right password without its last space and check mark, so a near miss that shares the whole
// beginning must still be refused.
const QString kWrongPassword = QStringLiteral("correct horse");

// ADD_FAILURE records the failure but doesn't stop the test, so a missing fixture goes on as an
// empty array. FAIL() can't be used here because it returns without a value. VELTRIN_SOURCE_DIR
// has to be a string literal, as it is joined to the path by the preprocessor.
QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(VELTRIN_SOURCE_DIR "/tests/core/fixtures/other_apps/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return file.readAll();
}

// What importing a file gives, one line each: the app, then each account as "issuer / label / code at
// 59 s" (RFC 6238's first instant; an HOTP code at its counter), then what was skipped; or the error.
QString outcome(const QByteArray& bytes, const QString& password = kPassword) {
    // Declared outside the try block so that lines gathered before an exception survive it. That
    // shows which stage failed: "Aegis, encrypted" followed by an error means that reading threw,
    // while an error with no app line above it means that recognition did.
    QStringList lines;
    try {
        const OtherAppExport file = recogniseOtherAppExport(bytes);
        lines << file.app + (file.encrypted ? QStringLiteral(", encrypted") : QString());
        // Reading errors must surface inside this try block, after the app line has been stored.
        // An unencrypted file goes the same way, whatever password is passed along.
        const OtherAppEntries entries = test::wait(readOtherAppExport(file, password));
        // Accounts come first, then unsupported entries, then unreadable ones, so the expected
        // texts follow this grouping and not the order of entries in the file.
        for (const Account& a : entries.accounts)
            lines << a.issuer + QStringLiteral(" / ") + a.label + QStringLiteral(" / ") +
                         a.codeAt(DateTime::fromUnixMicros(59'000'000));
        for (const QString& line : entries.unsupported)
            lines << QStringLiteral("unsupported ") + line;
        for (const QString& line : entries.unreadable)
            lines << QStringLiteral("unreadable ") + line;
    } catch (const WrongPassword& e) {
        lines << QStringLiteral("wrong password: ") + e.message();
    } catch (const FormatError& e) {
        // Other exception types are not caught here; GoogleTest then reports the whole test as
        // failed instead of one row.
        lines << QStringLiteral("error: ") + e.message();
    }
    // Joining puts no newline after the last line, so expected texts must not end with one either.
    return lines.join(u'\n');
}

// One fixture with the password tried on it and the full text outcome() must give. Unencrypted
// fixtures carry an empty QString as password.
struct Row {
    const char* file;
    QString password;
    QString expected;
};

// Uses EXPECT_EQ, so a failing row doesn't keep the later ones from running. The file name and
// password are added to the message because several rows share one fixture.
void check(std::initializer_list<Row> rows) {
    for (const Row& r : rows)
        EXPECT_EQ(outcome(fixture(r.file), r.password), r.expected)
            << r.file << " with " << r.password.toStdString();
}

// Starts with a newline because it is appended directly to the app line. A wrong password is
// reported after recognition, so that line must already be there.
const QString kWrong = QStringLiteral("\nwrong password: Wrong password, or the file is damaged.");
// Expected where the password was accepted and the decrypted contents then turned out to be bad.
// It must stay distinct from kWrong, or the user would go on retrying a password that is right.
const QString kUnlockedButDamaged =
    QStringLiteral("\nerror: The export unlocked but its contents are damaged.");
} // namespace

TEST(OtherApps, Aegis) {
    // The codes are published test values: 287082 is the end of RFC 6238's SHA-1 value 94287082 at
    // 59 s, 46119246 and 90693936 are its SHA-256 and SHA-512 values, and 254676 is RFC 4226's
    // code for counter 5. The line that begins with " / " has no issuer, and the colon in
    // "erin:home" must not be taken for a separator that supplies one.
    const QString accounts = QStringLiteral("GitHub / bob / 287082\n"
                                            "Bänk ✓ / anna@example.com / 46119246\n"
                                            "Example / carol / 254676\n"
                                            " / erin:home / 90693936\n"
                                            "unsupported Steam: Valve (alice)\n"
                                            "unsupported Yandex: Yandex (frank)\n"
                                            "unreadable Shop (dave): Digits must be 6, 7 or 8.");
    const QString plain = QStringLiteral("Aegis\n") + accounts;
    // Only the first line differs from the plain export, so encryption must not change which
    // entries are read or skipped.
    const QString encrypted = QStringLiteral("Aegis, encrypted\n") + accounts;
    check({
        {"aegis_plain.json", QString(), plain},
        {"aegis_encrypted.json", kPassword, encrypted},
        // The slot of a separate backup password opens it too.
        {"aegis_encrypted.json", kBackupPassword, encrypted},
        // Scrypt with the cost Aegis itself uses.
        {"aegis_encrypted_n15.json", kPassword, encrypted},
        {"aegis_encrypted.json", kWrongPassword, QStringLiteral("Aegis, encrypted") + kWrong},
        {"aegis_damaged.json", kPassword, QStringLiteral("Aegis, encrypted") + kUnlockedButDamaged},
    });
}

TEST(OtherApps, TwoFas) {
    const QString accounts = QStringLiteral("GitHub work / bob / 287082\n"
                                            "Bänk ✓ / anna@example.com / 46119246\n"
                                            "Example / carol / 254676\n"
                                            "unsupported Steam: Valve (alice)\n"
                                            "unreadable Shop (dave): Digits must be 6, 7 or 8.");
    // The damaged file gives an error without an app line: it has to be refused during
    // recognition, before the password is tried. The Aegis and andOTP files with damaged contents
    // fail only after unlocking.
    check({
        {"twofas_plain.2fas", QString(), QStringLiteral("2FAS\n") + accounts},
        {"twofas_encrypted.2fas", kPassword, QStringLiteral("2FAS, encrypted\n") + accounts},
        {"twofas_encrypted.2fas", kWrongPassword, QStringLiteral("2FAS, encrypted") + kWrong},
        {"twofas_damaged.2fas", kPassword, "error: That 2FAS export is damaged."},
    });
}

TEST(OtherApps, AndOtp) {
    const QString accounts = QStringLiteral("GitHub / bob / 287082\n"
                                            "Bänk ✓ / anna@example.com / 46119246\n"
                                            "Example / carol / 254676\n"
                                            "unsupported Steam: Valve (alice)\n"
                                            "unsupported mOTP: mOTP (gina)\n"
                                            "unreadable Shop (dave): Digits must be 6, 7 or 8.");
    // The encrypted export must be recognised and named before a password is used, since even the
    // row with the wrong password expects the app line.
    check({
        {"andotp_plain.json", QString(), QStringLiteral("andOTP\n") + accounts},
        {"andotp_encrypted.json.aes", kPassword, QStringLiteral("andOTP, encrypted\n") + accounts},
        {"andotp_encrypted.json.aes", kWrongPassword, QStringLiteral("andOTP, encrypted") + kWrong},
        {"andotp_damaged.json.aes", kPassword, QStringLiteral("andOTP, encrypted") + kUnlockedButDamaged},
    });
}

TEST(OtherApps, FreeOtpPlus) {
    // The damaged file is still recognised, so its error follows the app line. An unknown
    // algorithm such as MD5 makes an entry unreadable with a reason, and the entries after it are
    // still read.
    check({
        {"freeotp_plus.json", QString(),
         "FreeOTP+\n"
         "GitHub / bob / 287082\n"
         // The name the user gave wins over the original one.
         "Bänk ✓ / anna@example.com / 46119246\n"
         "Example / carol / 254676\n"
         // Bytes Java writes as negative numbers.
         "Signed / henry / 537124\n"
         "unreadable Legacy (ivan): Unsupported algorithm \"MD5\".\n"
         "unreadable Shop (dave): Digits must be 6, 7 or 8."},
        {"freeotp_plus_damaged.json", QString(), "FreeOTP+\nerror: That FreeOTP+ export is damaged."},
    });
}

TEST(OtherApps, Bitwarden) {
    // Setup links as they stand, bare keys named after the item and its user; other items and logins
    // without a key are no entries.
    const QString accounts = QStringLiteral("GitHub / bob / 287082\n"
                                            "Bänk ✓ / anna@example.com / 46119246\n"
                                            "Example / carol / 254676\n"
                                            "Mail, \"home\" / gina / 287082\n"
                                            "unsupported Steam: Valve (alice)\n"
                                            "unreadable Shop (dave): Digits must be 6, 7 or 8.");
    // One text serves both JSON and CSV, so the two readers must agree on names, order and skipped
    // entries.
    const QString expected = QStringLiteral("Bitwarden\n") + accounts;
    // The encrypted export is turned down during recognition, with advice on how to export again,
    // so no app line appears and no password matters.
    check({
        {"bitwarden.json", QString(), expected},
        // Quoted fields with commas, quotes and a line break; CRLF line ends.
        {"bitwarden.csv", QString(), expected},
        {"bitwarden_damaged.csv", QString(), "Bitwarden\nerror: That Bitwarden export is damaged."},
        {"bitwarden_encrypted.json", QString(),
         "error: That Bitwarden export is encrypted. Export from Bitwarden again as unencrypted JSON or "
         "CSV."},
    });
}

TEST(OtherApps, TextFileOfLinks) {
    // Links carry no app name, hence the general first line. A transfer link that can't be decoded
    // yields no issuer or label to show, so its line number in the file identifies it.
    check({
        {"links.txt", QString(),
         "Ente Auth or another app\n"
         "GitHub / bob / 287082\n"
         "Bänk ✓ / anna@example.com / 46119246\n"
         "Example / carol / 254676\n"
         // A Google Authenticator transfer link gives its accounts.
         "Transferred / henry / 287082\n"
         "unsupported Steam: Valve (alice)\n"
         "unreadable Shop (dave): Digits must be 6, 7 or 8.\n"
         "unreadable Line 8: That Google Authenticator code couldn't be read."},
    });
}

TEST(OtherApps, FilesThatAreNoExport) {
    // Has no app line in front, so rows that expect it require recognition itself to refuse the
    // bytes.
    const QString notAnExport = QStringLiteral("error: That file isn't an export we can read.");
    // Holds bytes instead of fixture names, since most rows are built in place. Data with zero
    // bytes needs an explicit length or fromHex, because a plain literal would end at the first
    // zero. Read as big-endian counts, the two binary headers are 65,536 for the font and 150,000
    // for 000249f0. The shortened fixtures must be at least as long as the cut: first(600) needs
    // 600 bytes, chopped(40) needs 40.
    const struct {
        const char* what;
        QByteArray bytes;
        QString expected;
    } rows[] = {
        {"empty", QByteArray(), notAnExport},
        {"text", "hello\nworld\n", notAnExport},
        {"a Veltrin Auth backup",
         R"({"format":"veltrin-auth-backup","v":1,"kdf":{"name":"pbkdf2-hmac-sha256","iterations":600000,)"
         R"("salt":"AAAAAAAAAAAAAAAAAAAAAA=="},"nonce":"AAAAAAAAAAAAAAAA","ct":"","mac":"AAAAAAAAAAAAAAAAAAAAAA=="})",
         notAnExport},
        {"other JSON", R"({"services":[],"name":"x"})", notAnExport},
        {"a JSON list of numbers", "[1, 2, 3]", notAnExport},
        {"a JSON list of objects without secrets", R"([{"name":"x"}])", notAnExport},
        {"a link and a line that is none", "otpauth://totp/x?secret=JBSWY3DP\nsee above\n", notAnExport},
        {"CSV of another kind", "name,login_username\nx,y\n", notAnExport},
        // A binary file whose first four bytes read as an iteration count below andOTP's.
        {"a TrueType font", QByteArray("\x00\x01\x00\x00\x00\x10\x01\x00", 8) + QByteArray(64, '\xf0'),
         notAnExport},
        {"andOTP's header and no room for a tag", QByteArray::fromHex("000249f0") + QByteArray(30, '\xf0'),
         notAnExport},
        {"bytes that are not UTF-8", QByteArray(64, '\xff'), notAnExport},
        {"too large", QByteArray(kMaxOtherAppExportSize + 1, ' '),
         QStringLiteral("error: That file is too large to be an export we can read.")},
        // Deep enough to overflow the stack of anything that walks it.
        {"an andOTP list nested 100,000 deep",
         "[{\"type\":\"TOTP\",\"secret\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}]",
         notAnExport},
        {"an andOTP list with a list for its secret", R"([{"type":"TOTP","secret":[[["JBSWY3DP"]]]}])",
         QStringLiteral("andOTP\nerror: That andOTP export is damaged.")},
        {"2FAS with an object for its digits",
         R"({"schemaVersion":4,"services":[{"name":"x","secret":"JBSWY3DP","otp":{"digits":{"a":6}}}]})",
         QStringLiteral("2FAS\nerror: That 2FAS export is damaged.")},
        // Two million tiny objects would make a parsed tree of hundreds of megabytes.
        {"more JSON values than any export has",
         "[" + QByteArray("{\"secret\":1},").repeated(1'000'000) + "{\"secret\":1}]", notAnExport},
        // Cut short, yet named by its members.
        {"an Aegis export cut short", fixture("aegis_encrypted.json").first(600),
         QStringLiteral("error: That Aegis export is damaged.")},
        {"a 2FAS export cut short", fixture("twofas_plain.2fas").chopped(40),
         QStringLiteral("error: That 2FAS export is damaged.")},
        {"a FreeOTP+ export cut short", fixture("freeotp_plus.json").chopped(40),
         QStringLiteral("error: That FreeOTP+ export is damaged.")},
        {"Ente Auth's encrypted export",
         R"({"version":1,"kdfParams":{"memLimit":67108864,"opsLimit":2,"salt":"AAAA"},)"
         R"("encryptedData":"AAAA","encryptionNonce":"AAAA"})",
         QStringLiteral(
             "error: That Ente Auth export is encrypted. Export from Ente Auth again as plain text.")},
    };
    // The default password is passed for each row, so a refusal here can't come from a missing
    // one. The row's description stands in for a file name in the failure message.
    for (const auto& r : rows)
        EXPECT_EQ(outcome(r.bytes), r.expected) << r.what;
}

TEST(OtherApps, DamagedContainersAreNamedBeforeAnyPassword) {
    const QByteArray aegis = fixture("aegis_encrypted.json");
    // Parses the untouched export again on each call, so one row's change never carries over into
    // the next. Each result therefore differs from a working file by its own edit alone.
    const auto edited = [&aegis](std::function<void(Json&)> change) {
        Json json = Json::parse(aegis.toStdString());
        change(json);
        return QByteArray::fromStdString(json.dump());
    };
    // The right password is supplied, yet the expected text has no "Aegis, encrypted" line: the
    // damage must be found during recognition, before any key is derived.
    const QString damaged = QStringLiteral("error: That Aegis export is damaged.");
    // The edits rely on the fixture's slot order: slot 0 is not a password slot and slot 1 is.
    // Reordering the slots in the fixture would make these rows test something else.
    const struct {
        const char* what;
        QByteArray bytes;
    } rows[] = {
        {"db not base64", edited([](Json& j) { j["db"] = "%%%"; })},
        {"short nonce", edited([](Json& j) { j["header"]["params"]["nonce"] = "00"; })},
        {"tag not hex", edited([](Json& j) { j["header"]["params"]["tag"] = std::string(32, 'g'); })},
        {"no password slot",
         edited([](Json& j) { j["header"]["slots"] = Json::array({j["header"]["slots"][0]}); })},
        {"n not a power of two", edited([](Json& j) { j["header"]["slots"][1]["n"] = 1000; })},
        // 128 * r * n = 1 GiB: more memory than any Aegis export needs.
        {"scrypt memory", edited([](Json& j) { j["header"]["slots"][1]["n"] = 1 << 20; })},
        {"nine password slots", edited([](Json& j) {
             // Seven copies join the two password slots already there, the main and the backup
             // one, which makes nine.
             for (int i = 0; i < 7; ++i)
                 j["header"]["slots"].push_back(j["header"]["slots"][1]);
         })},
        // Each wrong password would cost every slot's derivation in turn: together they may ask for four
        // slots of Aegis's own work (n = 2^15, r = 8, p = 1), no more.
        {"five slots of Aegis's work", edited([](Json& j) {
             // Must be set before the loop, because the copies take over the cost of slot 1. One
             // slot and four copies make five times the work, one more than allowed.
             j["header"]["slots"][1]["n"] = 1 << 15;
             for (int i = 0; i < 4; ++i)
                 j["header"]["slots"].push_back(j["header"]["slots"][1]);
         })},
        {"one slot of five times the work", edited([](Json& j) {
             // The same total as five slots, reached through p in a single slot, so counting slots
             // is not enough to enforce the limit.
             j["header"]["slots"][1]["n"] = 1 << 15;
             j["header"]["slots"][1]["p"] = 5;
         })},
        {"a slot of twice Aegis's memory and more", edited([](Json& j) {
             // 128 * 17 * 2^15 is 68 MiB, against 32 MiB for r = 8. The work is only 17 / 8 =
             // 2.125 times that of an Aegis slot, below the four allowed, so memory has to be what
             // refuses it.
             j["header"]["slots"][1]["r"] = 17;
             j["header"]["slots"][1]["n"] = 1 << 15;
         })},
    };
    for (const auto& r : rows)
        EXPECT_EQ(outcome(r.bytes), damaged) << r.what;
}

TEST(OtherApps, AccountsAreNewAndWithoutWebsites) {
    const OtherAppEntries entries =
        test::wait(readOtherAppExport(recogniseOtherAppExport(fixture("aegis_plain.json")), QString()));
    QSet<QString> ids;
    for (const Account& a : entries.accounts) {
        EXPECT_EQ(a.id.size(), 32);
        EXPECT_TRUE(a.domains.isEmpty());
        ids.insert(a.id);
    }
    // The set drops duplicates, so equal sizes mean that no two accounts share an id.
    EXPECT_EQ(ids.size(), qsizetype(entries.accounts.size()));
}

TEST(OtherApps, KeyDerivationRunsOffTheEventLoop) {
    // Uses the fixture with the full scrypt cost, as a cheap derivation could end before the timer
    // has fired twice. Recognition is done before the timer starts and doesn't count.
    const OtherAppExport file = recogniseOtherAppExport(fixture("aegis_encrypted_n15.json"));
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    // The callback runs on this thread while test::wait lets events through, so a plain int is
    // enough. The timer is declared after ticks and destroyed before it, which keeps the captured
    // reference valid.
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    const OtherAppEntries entries = test::wait(readOtherAppExport(file, kPassword));
    timer.stop();
    // Scrypt on the event loop's own thread would let the timer fire once at most, afterwards.
    EXPECT_GE(ticks, 2);
    // The four accounts of the Aegis test: bob, anna, carol and erin. Skipped entries are not
    // among them.
    EXPECT_EQ(entries.accounts.size(), 4u);
}

// What another app's export costs stays in proportion to what is kept: a file of more entries than anyone
// has is refused as soon as reading passes the limit, and the listing of a file's blank lines keeps none.
TEST(OtherApps, ListsLongerThanAnImportTakesAreRefused) {
    const QByteArray link = "otpauth://totp/x?secret=JBSWY3DP\n";
    // The app line comes first, so the file is recognised and the limit strikes while its entries
    // are being read.
    const QString tooMany =
        QStringLiteral("Ente Auth or another app\n"
                       "error: That file holds more than 10,000 accounts, too many to import at once.");
    EXPECT_EQ(outcome(link.repeated(kMaxOtherAppEntries + 1)), tooMany);
    // The accounts alone are exactly at the limit here; the unsupported Steam link takes the total
    // one over. Skipped entries therefore count as well.
    EXPECT_EQ(outcome("otpauth://steam/x?secret=JBSWY3DP\n" + link.repeated(kMaxOtherAppEntries)), tooMany);

    // A file exactly at the limit must still be read in full, which fixes the boundary between
    // this and one entry more.
    const OtherAppEntries most = test::wait(
        readOtherAppExport(recogniseOtherAppExport(link.repeated(kMaxOtherAppEntries)), QString()));
    EXPECT_EQ(qsizetype(most.accounts.size()), kMaxOtherAppEntries);

    // Over eight million blank lines stand between the header and the only item. They must neither
    // count towards the entry limit nor be listed as unreadable. The item has a name but no user,
    // so its label is empty and two spaces stand between the slashes.
    const QByteArray csv = "name,login_totp\n" + QByteArray(8 * 1024 * 1024, '\n') + "x,JBSWY3DP\n";
    EXPECT_EQ(outcome(csv), QStringLiteral("Bitwarden\nx /  / 409098"));
}

// A picked file is read only when it is a regular one: a pipe is never waited on, a device never read.
TEST(OtherApps, OnlyRegularFilesArePickedUp) {
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("2fas-export.2fas"));
    // Opening a pipe for reading blocks until something opens it for writing, and nothing does
    // here. Code that opened it before checking its type would hang the test instead of failing
    // it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString zero = dir.filePath(QStringLiteral("aegis-export.json"));
    // The link has an ordinary name but leads to a device that never runs out of bytes, so the
    // type that matters is that of the target, not of the link.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString big = dir.filePath(QStringLiteral("big.json"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sets the size without writing any contents, one byte over the limit. A size check is
        // enough to refuse the file.
        ASSERT_TRUE(f.resize(kMaxOtherAppExportSize + 1));
    }
    const QString links = dir.filePath(QStringLiteral("links.txt"));
    {
        // The inner scope closes the file, which flushes the buffered write before the path is
        // read again.
        QFile f(links);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("otpauth://totp/x?secret=JBSWY3DP\n");
    }
    // Gives the app's name or the error message as one QString, so accepted and refused paths are
    // compared alike. Both returns must have the same type for the lambda's return type to be
    // deduced.
    const auto said = [](const QString& path) {
        try {
            return recogniseOtherAppFile(path).app;
        } catch (const FormatError& e) {
            return e.message();
        }
    };
    EXPECT_EQ(said(pipe), QStringLiteral("That file isn't an export we can read."));
    EXPECT_EQ(said(zero), QStringLiteral("That file isn't an export we can read."));
    EXPECT_EQ(said(big), QStringLiteral("That file is too large to be an export we can read."));
    EXPECT_EQ(said(links), QStringLiteral("Ente Auth or another app"));
    // Only the beginning is compared, which leaves the rest of the message free to vary.
    EXPECT_TRUE(said(dir.filePath(QStringLiteral("gone"))).startsWith(QStringLiteral("Couldn't read ")));
}

// The entries of a big file are read on a worker, so the window goes on meanwhile.
TEST(OtherApps, EntriesAreReadOffTheEventLoop) {
    // Plain links need no key derivation, so this covers the reading of entries itself. The
    // largest accepted number of them gives the timer time to fire.
    const OtherAppExport file = recogniseOtherAppExport(
        QByteArray("otpauth://totp/x?secret=JBSWY3DP\n").repeated(kMaxOtherAppEntries));
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    const OtherAppEntries entries = test::wait(readOtherAppExport(file, QString()));
    timer.stop();
    // A reader that held this thread throughout would leave room for one tick at most, so two show
    // that the loop kept turning.
    EXPECT_GE(ticks, 2);
    EXPECT_EQ(qsizetype(entries.accounts.size()), kMaxOtherAppEntries);
}
