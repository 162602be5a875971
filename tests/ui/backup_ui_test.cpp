/*
 * Drives the backup, restore and import flows in a shown window, with fake file panels standing in
 * for the system's dialogs. A test sets the panel's answer, starts a flow that returns a running
 * task, answers the sheets the flow puts on the window, and then waits for the task. Waiting first
 * would stall, because the flow needs the sheet's answer to finish. Outcomes are read from the
 * message bar, the vault's accounts and files in a temporary directory. The window, the vault and
 * the panels are shared by the steps within a test, so an old message or answer lasts until it is
 * replaced.
 */
#include "ui/backup_ui.h"

#include "core/async.h"
#include "core/backup.h"
#include "core/crypto.h"
#include "core/otpauth_uri.h"
#include "core/totp.h"
#include "support/fake_services.h"
#include "support/memory_key_store.h"
#include "support/sheets.h"
#include "support/wait.h"
#include "ui/message_bar.h"
#include "ui/modal_sheet.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veltrin;

namespace {
// The secret is 20 fresh random bytes on each call, so two accounts with the same issuer and label
// still differ. A test that needs a duplicate has to reuse a secret itself.
AccountPtr account(const QString& issuer, const QString& label = QStringLiteral("me")) {
    return std::make_shared<Account>(newId(), issuer, label, base32Encode(randomBytes(20)));
}

// GoogleTest builds a new fixture for each test, so no vault or key carries over. Members are
// destroyed in reverse order, which keeps the directory in place until the vault and the window
// are gone.
class FlowTest : public testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<QWidget> screen;
    // Borrowed: ownership moves to Services in SetUp, so the pointer must not be used once
    // TearDown has cleared the services.
    test::FakeFilePanels* panels = nullptr;
    std::shared_ptr<Vault> vault;
    // Held through a shared pointer so that a second key store can be built on the same item and
    // open the same vault file, as the reload after an export does.
    std::shared_ptr<std::optional<QString>> item =
        std::make_shared<std::optional<QString>>(QString::fromLatin1(randomBytes(32).toBase64()));

    void SetUp() override {
        Services::instance().clear();
        auto fake = std::make_unique<test::FakeFilePanels>();
        // Taken before the move below, which leaves the unique_ptr empty.
        panels = fake.get();
        Services::instance().setFilePanels(std::move(fake));
        screen = std::make_unique<QWidget>();
        screen->resize(480, 640);
        screen->show();
        // Qt gives keyboard focus to widgets in the active window, so the focus check on the
        // passphrase field depends on this and on the wait that follows.
        QApplication::setActiveWindow(screen.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
        vault = std::make_shared<Vault>(dir.filePath(QStringLiteral("vault.json")),
                                        std::make_unique<test::MemoryKeyStore>(item));
    }
    // The window goes first, taking its sheets and message bar with it while the services are
    // still registered.
    void TearDown() override {
        screen.reset();
        Services::instance().clear();
    }

    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    // A timeout of 0 is for callers that do their own polling or expect no sheet at all.
    ModalSheet* sheet(int timeoutMs = 5000) { return test::newestSheet(screen.get(), timeoutMs); }
    // Null gives an empty title, so a poll can ask before any sheet has appeared and simply fail
    // to match.
    QString titleOf(ModalSheet* s) { return s ? s->accessibleName() : QString(); }
    // The newest sheet showing whose title starts with the text, waited for.
    ModalSheet* sheetTitled(const QString& start) {
        ModalSheet* found = nullptr;
        // qWaitFor runs the event loop between checks, which lets the flow move on to its next
        // sheet. It gives up after five seconds by default.
        const bool shown = QTest::qWaitFor([&] {
            found = sheet(0);
            return titleOf(found).startsWith(start);
        });
        // After a timeout, found may still point at a sheet with another title, so it counts only
        // if the title matched.
        return shown ? found : nullptr;
    }
    // Hidden labels are included too. Each label's text ends with a line break, and breaks inside
    // a label are kept, so a search may span lines.
    QString shownIn(ModalSheet* s) {
        QString shown;
        for (auto* l : s->findChildren<QLabel*>())
            shown += l->text() + u'\n';
        return shown;
    }

    // The text must match the whole button label. A missing button is recorded as a failure but
    // does not stop the test.
    void click(ModalSheet* s, const QString& text) {
        for (auto* b : s->findChildren<QPushButton*>())
            if (b->text() == text) {
                // Leaving the loop here keeps it from touching buttons that may go away with the
                // sheet the click closes.
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << text.toStdString();
    }
    // Types into the passphrase fields and presses OK; returns the error line shown, if any.
    QString typePassphrase(ModalSheet* s, const QString& first, const std::optional<QString>& second = {}) {
        // The sheet must exist and hold one field, or two when a second text is given; the first
        // field found is taken as the passphrase and the next as its repetition.
        const auto fields = s->findChildren<QLineEdit*>();
        fields[0]->setText(first);
        if (second)
            fields[1]->setText(*second);
        click(s, QStringLiteral("OK"));
        // The sheet is searched again after the click, so it must outlive the click even when the
        // passphrase was accepted. An empty result means no error is visible.
        auto* error = s->findChild<QLabel*>(QStringLiteral("errorText"));
        return error && error->isVisible() ? error->text() : QString();
    }
    // Empty both when there is no bar and when the bar is not showing, so comparing with an empty
    // string checks that nothing is being said.
    QString message() {
        MessageBar* bar = MessageBar::of(screen.get());
        return bar && bar->showing() ? bar->text() : QString();
    }
    // ASSERT_TRUE needs a void function and ends just this helper, not the calling test. The file
    // is flushed and closed when f goes out of scope, before a flow opens it.
    void writeFile(const QString& p, const QByteArray& bytes) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // An unreadable file looks the same as an empty one, so a caller that depends on the contents
    // must check for that.
    QByteArray readFile(const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};
} // namespace

TEST_F(FlowTest, PassphraseRules) {
    {
        auto task = _askPassphrase(screen.get(), true);
        ModalSheet* s = sheet();
        ASSERT_TRUE(s);
        EXPECT_EQ(titleOf(s), QStringLiteral("Choose a backup passphrase"));
        EXPECT_TRUE(s->findChildren<QLineEdit*>()[0]->hasFocus());
        EXPECT_EQ(s->findChildren<QLineEdit*>()[0]->echoMode(), QLineEdit::Password);
        // Both fields agree and hold seven characters, so length is the one rule broken. The next
        // pair has eight and differs in the last digit, which leaves just the mismatch.
        EXPECT_EQ(typePassphrase(s, QStringLiteral("1234567"), QStringLiteral("1234567")),
                  QStringLiteral("Use at least 8 characters. A few random words works well."));
        EXPECT_EQ(typePassphrase(s, QStringLiteral("12345678"), QStringLiteral("12345679")),
                  QStringLiteral("The two passphrases don't match."));
        // Read out as it appears.
        QAccessibleInterface* alert =
            QAccessible::queryAccessibleInterface(s->findChild<QLabel*>(QStringLiteral("errorText")));
        EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
        EXPECT_EQ(alert->text(QAccessible::Name), QStringLiteral("The two passphrases don't match."));
        // Eight spaces meet the length rule and come back untrimmed: any trimming would make the
        // passphrase differ from what was typed.
        typePassphrase(s, QStringLiteral("        "), QStringLiteral("        "));
        EXPECT_EQ(test::wait(std::move(task)), QStringLiteral("        "));
    }
    {
        auto task = _askPassphrase(screen.get(), false);
        ModalSheet* s = sheet();
        ASSERT_TRUE(s);
        EXPECT_EQ(titleOf(s), QStringLiteral("Backup passphrase"));
        EXPECT_EQ(s->findChildren<QLineEdit*>().size(), 1);
        EXPECT_EQ(typePassphrase(s, QString()), QStringLiteral("Type the passphrase."));
        // One character is enough here, since the minimum length applies when choosing a
        // passphrase, not when entering one for an existing backup.
        typePassphrase(s, QStringLiteral("x"));
        EXPECT_EQ(test::wait(std::move(task)), QStringLiteral("x"));
    }
    {
        auto task = _askPassphrase(screen.get(), false);
        QTest::keyClick(sheet(), Qt::Key_Escape);
        // Cancelling gives nullopt, which stays distinct from a passphrase string.
        EXPECT_EQ(test::wait(std::move(task)), std::nullopt);
    }
}

TEST_F(FlowTest, TheWindowKeepsWorkingWhileTheKeyIsDerived) {
    vault->replaceAccounts({account(QStringLiteral("ACME"))});
    panels->saveAnswer = path("busy.veltrinauth");
    int ticksWhileBusy = 0;
    bool sawBusy = false;
    QTimer ticker;
    // The timer lives on the window's own thread and can fire only when that thread's event loop
    // turns, so its ticks show whether the loop is blocked.
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        for (auto* s : screen->findChildren<ModalSheet*>())
            if (s->isVisible() && s->accessibleName() == u"Encrypting backup…") {
                // Ticks count only while the encrypting sheet is visible; time spent at the
                // passphrase question adds nothing.
                sawBusy = true;
                ++ticksWhileBusy;
            }
    });
    ticker.start();
    auto exporting = exportBackupFlow(screen.get(), vault);
    typePassphrase(sheet(), QStringLiteral("correct horse"), QStringLiteral("correct horse"));
    test::wait(std::move(exporting));
    EXPECT_TRUE(sawBusy);
    // Hundreds of thousands of hash rounds take far longer than one tick: a blocked event loop would
    // have fired the timer once at most.
    EXPECT_GE(ticksWhileBusy, 2);
    EXPECT_EQ(message(), QStringLiteral("Backup of 1 accounts saved."));
}

TEST_F(FlowTest, BackupSavedAndRestoredWithWrongPassphrasesFirst) {
    vault->replaceAccounts({account(QStringLiteral("ACME"))});
    panels->saveAnswer = path("out.veltrinauth");
    auto exporting = exportBackupFlow(screen.get(), vault);
    typePassphrase(sheet(), QStringLiteral("correct horse"), QStringLiteral("correct horse"));
    test::wait(std::move(exporting));
    EXPECT_EQ(message(), QStringLiteral("Backup of 1 accounts saved."));
    // Remembered (for the reminder to make one), in the file too.
    const auto made =
        DateTime::parseIso(QString::fromStdString(vault->setting(Setting::lastBackup).get<std::string>()));
    ASSERT_TRUE(made.has_value());
    // The two times may differ by up to 60,000,000 microseconds, one minute, to leave room for a
    // slow run.
    EXPECT_LT(std::abs(DateTime::nowUtc().unixMicros() - made->unixMicros()), 60'000'000);
    // A second vault on the same file and key item has none of the first one's memory, so a
    // matching setting must have come from disk.
    auto reloaded = std::make_shared<Vault>(vault->file, std::make_unique<test::MemoryKeyStore>(item));
    test::wait(reloaded->load());
    EXPECT_EQ(reloaded->setting(Setting::lastBackup), vault->setting(Setting::lastBackup));
    EXPECT_TRUE(panels->lastSuggestedName.startsWith(QStringLiteral("Veltrin Auth backup ") + _today()));
    EXPECT_TRUE(panels->lastSuggestedName.endsWith(QStringLiteral(".veltrinauth")));

    // Three wrong passphrases, each followed by the question again; then Cancel ends it.
    panels->openAnswer = path("out.veltrinauth");
    auto picking = pickAndOpenBackup(screen.get());
    for (int i = 0; i < 3; ++i) {
        ModalSheet* s = sheet();
        ASSERT_TRUE(s);
        typePassphrase(s, QStringLiteral("wrong"));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return message().startsWith(QStringLiteral("Wrong passphrase")); }, 10000));
        // Without this the next round would find the old message at once and pass without waiting
        // for its own.
        MessageBar::of(screen.get())->dismiss();
    }
    click(sheet(), QStringLiteral("Cancel"));
    EXPECT_EQ(test::wait(std::move(picking)), std::nullopt);

    // The right one brings every account back; all of them are already in the vault.
    auto importing = importBackupFlow(screen.get(), vault);
    // The open panel still answers with the file chosen above, so this reads the same backup.
    typePassphrase(sheet(), QStringLiteral("correct horse"));
    test::wait(std::move(importing));
    EXPECT_EQ(message(), QStringLiteral("Imported 0, skipped 1 already in your list."));
    EXPECT_EQ(vault->accounts.size(), 1u);
}

// The binary case passes its length, 7, because its third byte is zero and would otherwise end the
// string early.
TEST_F(FlowTest, BackupFilesThatAreNotUsable) {
    // Not UTF-8: said at once, no passphrase asked.
    writeFile(path("binary"), QByteArray("\xff\xfe\x00junk", 7));
    panels->openAnswer = path("binary");
    auto picking = pickAndOpenBackup(screen.get());
    EXPECT_EQ(test::wait(std::move(picking)), std::nullopt);
    EXPECT_EQ(message(), QStringLiteral("That file isn't a Veltrin Auth backup."));
    // Nor is a pipe, which would otherwise be waited on for good, or a device read without end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path("zero")));
    for (const char* name : {"pipe", "zero"}) {
        // The expected text is the same as in the case before, so an old message left showing
        // would satisfy the check.
        MessageBar::of(screen.get())->dismiss();
        panels->openAnswer = path(name);
        picking = pickAndOpenBackup(screen.get());
        EXPECT_EQ(test::wait(std::move(picking)), std::nullopt);
        EXPECT_EQ(message(), QStringLiteral("That file isn't a Veltrin Auth backup.")) << name;
    }

    // A newer version is only found out after the passphrase, and is said once.
    writeFile(path("newer"), R"({"format":"veltrin-auth-backup","v":2})");
    panels->openAnswer = path("newer");
    picking = pickAndOpenBackup(screen.get());
    // The passphrase does not matter: the file holds nothing but a format and a version.
    typePassphrase(sheet(), QStringLiteral("anything"));
    EXPECT_EQ(test::wait(std::move(picking)), std::nullopt);
    EXPECT_EQ(message(),
              QStringLiteral(
                  "This backup was made by a newer version of Veltrin Auth. Update the app and try again."));

    // Empty vault; save panel cancelled after encrypting: nothing said, nothing written.
    auto exporting = exportBackupFlow(screen.get(), vault);
    // No sheet is answered first, because an empty vault ends the flow before it asks for a
    // passphrase.
    test::wait(std::move(exporting));
    EXPECT_EQ(message(), QStringLiteral("There are no accounts to back up yet."));
    vault->replaceAccounts({account(QStringLiteral("ACME"))});
    MessageBar::of(screen.get())->dismiss();
    panels->saveAnswer = std::nullopt;
    exporting = exportBackupFlow(screen.get(), vault);
    typePassphrase(sheet(), QStringLiteral("12345678"), QStringLiteral("12345678"));
    test::wait(std::move(exporting));
    // The count includes a panel that was cancelled. It is 1 because the empty vault's export
    // never got as far as the panel.
    EXPECT_EQ(panels->saved, 1);
    EXPECT_EQ(message(), QString());

    // A place that cannot be written is said, not passed over.
    panels->saveAnswer = QStringLiteral("/proc/veltrin-cannot-write-here.veltrinauth");
    // Files cannot be created in /proc even by root, so the failure does not depend on which user
    // runs the tests.
    exporting = exportBackupFlow(screen.get(), vault);
    typePassphrase(sheet(), QStringLiteral("12345678"), QStringLiteral("12345678"));
    test::wait(std::move(exporting));
    EXPECT_TRUE(message().startsWith(QStringLiteral("Couldn't save: "))) << message().toStdString();
}

TEST_F(FlowTest, PlainExportWritesOneLinkPerLine) {
    // The second account has no issuer, so a link with a bare label is covered as well.
    vault->replaceAccounts({account(QStringLiteral("ACME")), account(QString(), QStringLiteral("solo"))});
    panels->saveAnswer = path("links.txt");
    auto dismissed = exportPlainFlow(screen.get(), vault);
    ModalSheet* warning = sheet();
    ASSERT_TRUE(warning);
    EXPECT_EQ(titleOf(warning), QStringLiteral("Export unencrypted?"));
    click(warning, QStringLiteral("Cancel"));
    test::wait(std::move(dismissed));
    // Cancelling the warning ends the flow before the save panel is asked for.
    EXPECT_EQ(panels->saved, 0);

    auto exporting = exportPlainFlow(screen.get(), vault);
    click(sheet(), QStringLiteral("I understand, export"));
    test::wait(std::move(exporting));
    const QByteArray expected =
        (toOtpauthUri(*vault->accounts[0]) + u'\n' + toOtpauthUri(*vault->accounts[1]) + u'\n').toUtf8();
    EXPECT_EQ(readFile(path("links.txt")), expected);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("links.txt")).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type. The links carry the secrets in
    // clear, so no one but the owner may read the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(panels->lastSuggestedName.startsWith(QStringLiteral("Veltrin Auth setup links ")));
    EXPECT_EQ(message(), QString());
}

TEST_F(FlowTest, GoogleImportConfirmsAndMerges) {
    // Two entries: ACME:jane with no issuer field, and a bare label; built from the wire format.
    const auto field = [](int number, const QByteArray& bytes) {
        // A length-delimited field starts with its number shifted left by three, plus wire type 2:
        // field 1 gives 10, field 2 gives 18. One length byte is valid up to 127; the longest
        // entry here is 23 bytes, 12 for the secret's field and 11 for the name's.
        return QByteArray(1, char(number << 3 | 2)) + QByteArray(1, char(bytes.size())) + bytes;
    };
    const QByteArray secret = randomBytes(10);
    const QByteArray payload = field(1, field(1, secret) + field(2, "ACME:jane")) +
                               field(1, field(1, randomBytes(10)) + field(2, "solo"));
    // Base64 may contain +, / and =, which have meanings of their own in a query, hence the
    // percent encoding.
    const QString link = QStringLiteral("otpauth-migration://offline?data=") +
                         QString::fromLatin1(payload.toBase64().toPercentEncoding());
    // Same secret as ACME:jane under another issuer and label. The import below skips that entry,
    // so a differing name does not make it a new account.
    vault->replaceAccounts({std::make_shared<Account>(newId(), QStringLiteral("Old"), QStringLiteral("x"),
                                                      base32Encode(secret))});

    auto importing = importGoogleFlow(screen.get(), vault, link);
    ModalSheet* s = sheet();
    ASSERT_TRUE(s);
    EXPECT_EQ(titleOf(s), QStringLiteral("Import 2 from Google Authenticator?"));
    QStringList texts;
    for (auto* l : s->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("• ACME (jane)\n• solo"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(
        QStringLiteral("If Google Authenticator showed more than one QR code, scan each of them.")));
    click(s, QStringLiteral("Import"));
    test::wait(std::move(importing));
    EXPECT_EQ(message(), QStringLiteral("Imported 1, skipped 1 already in your list."));
    EXPECT_EQ(vault->accounts.size(), 2u);

    auto broken =
        importGoogleFlow(screen.get(), vault, QStringLiteral("otpauth-migration://offline?data=%%%"));
    test::wait(std::move(broken));
    EXPECT_EQ(message(), QStringLiteral("That Google Authenticator code couldn't be read."));
}

TEST_F(FlowTest, AnotherAppsExportAsksItsPasswordAgainWhenWrongAndSaysWhatIsLeftOut) {
    const QString fixtures = QStringLiteral(VELTRIN_SOURCE_DIR "/tests/core/fixtures/other_apps/");
    panels->openAnswer = fixtures + QStringLiteral("twofas_encrypted.2fas");
    auto importing = importOtherAppFlow(screen.get(), vault);
    // Waits for the title rather than taking the newest sheet, since the file has to be read
    // before the question appears.
    ModalSheet* asking = sheetTitled(QStringLiteral("2FAS password"));
    ASSERT_TRUE(asking);
    EXPECT_EQ(titleOf(asking), QStringLiteral("2FAS password"));
    typePassphrase(asking, QStringLiteral("wrong"));
    // Told, and asked again.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return message() == QStringLiteral("Wrong password, or the file is damaged.");
    })) << message().toStdString();
    typePassphrase(sheetTitled(QStringLiteral("2FAS password")), QStringLiteral("correct horse ✓"));
    ModalSheet* list = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        list = sheet();
        // Matching the start alone leaves the count and the source's name open, and passes over
        // sheets shown while the file is being opened.
        return titleOf(list).startsWith(QStringLiteral("Import "));
    }));
    QString shown;
    for (auto* l : list->findChildren<QLabel*>())
        shown += l->text() + u'\n';
    EXPECT_TRUE(shown.contains(QStringLiteral("Left out, not supported here:"))) << shown.toStdString();
    // Cancelled at the list: nothing is added.
    click(list, QStringLiteral("Cancel"));
    test::wait(std::move(importing));
    EXPECT_TRUE(vault->accounts.empty());

    // A file with nothing this app can use says so and adds nothing; one that is no export says that.
    const struct {
        QByteArray contents;
        QString said;
    } cases[] = {
        {"otpauth://steam/Valve:alice?secret=JBFHX9CSUMMI2IFV\n",
         QStringLiteral(
             "Nothing in that file can be imported: 1 not supported here (Steam: Valve (alice)).")},
        {"{\"format\":\"veltrin-auth-backup\",\"v\":1}",
         QStringLiteral("That file isn't an export we can read.")},
    };
    // Neither file leads to a sheet, so each task is awaited directly. The expected texts differ
    // from each other and from the earlier message, so an old one cannot pass for a new one.
    for (const auto& c : cases) {
        writeFile(path("export"), c.contents);
        panels->openAnswer = path("export");
        auto reading = importOtherAppFlow(screen.get(), vault);
        test::wait(std::move(reading));
        EXPECT_EQ(message(), c.said);
        EXPECT_TRUE(vault->accounts.empty());
    }

    // Confirmed: imported, and the report ends with what was left out.
    writeFile(path("export"), "otpauth://totp/Codehub:me?secret=JBFHX9CSUMMI2IFV\n"
                              "otpauth://steam/Valve:alice?secret=JBFHX9CSUMMI2IFV\n");
    // The path is the one used for the refused files; opening with WriteOnly truncates, so nothing
    // of them remains.
    panels->openAnswer = path("export");
    auto confirmed = importOtherAppFlow(screen.get(), vault);
    ModalSheet* confirming = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        confirming = sheet();
        return titleOf(confirming).startsWith(QStringLiteral("Import "));
    }));
    click(confirming, QStringLiteral("Import"));
    test::wait(std::move(confirmed));
    EXPECT_EQ(message(),
              QStringLiteral("Imported 1. Left out: 1 not supported here (Steam: Valve (alice))."));
    ASSERT_EQ(vault->accounts.size(), 1u);
    EXPECT_EQ(vault->accounts.front()->issuer, QStringLiteral("Codehub"));
}

// An export that takes long to open can be left: Cancel ends the wait at once, says nothing and adds
// nothing, and what the worker still derives is dropped.
TEST_F(FlowTest, OpeningAnExportCanBeCancelled) {
    QByteArray file = readFile(
        QStringLiteral(VELTRIN_SOURCE_DIR "/tests/core/fixtures/other_apps/andotp_encrypted.json.aes"));
    // A missing fixture would read as empty, and the replacement below would then produce a file
    // of just four bytes.
    ASSERT_FALSE(file.isEmpty());
    // The most iterations an andOTP export may ask for: about a second of work.
    file.replace(0, 4, QByteArray::fromHex("000f4240"));
    writeFile(path("slow.json.aes"), file);
    panels->openAnswer = path("slow.json.aes");
    auto importing = importOtherAppFlow(screen.get(), vault);
    typePassphrase(sheetTitled(QStringLiteral("andOTP password")), QStringLiteral("anything"));
    // The sheet has to be caught while the key is still being derived, which is why the file asks
    // for so much work.
    ModalSheet* opening = sheetTitled(QStringLiteral("Opening the export…"));
    ASSERT_TRUE(opening);
    click(opening, QStringLiteral("Cancel"));
    test::wait(std::move(importing));
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(vault->accounts.empty());
    // Nothing comes back once the derivation ends either.
    QTest::qWait(1500);
    // The wait above outlasts the derivation of about a second and keeps the event loop running,
    // so a late result would have had its chance to show.
    EXPECT_EQ(message(), QString());
    EXPECT_EQ(sheet(0), nullptr);
}

// A long list is summed up rather than laid out line by line, which would hold the window for seconds.
TEST_F(FlowTest, ALongImportListIsSummedUp) {
    QByteArray links;
    // The links share one secret and differ by site number; the title still counts 250, so entries
    // are not merged before the list is shown.
    for (int i = 1; i <= 250; ++i)
        links += "otpauth://totp/Site" + QByteArray::number(i) + ":me?secret=JBFHX9CSUMMI2IFV\n";
    writeFile(path("links.txt"), links);
    panels->openAnswer = path("links.txt");
    auto importing = importOtherAppFlow(screen.get(), vault);
    ModalSheet* confirming = sheetTitled(QStringLiteral("Import 250 from a list of setup links?"));
    ASSERT_TRUE(confirming);
    const QString shown = shownIn(confirming);
    // The first 200 entries get a line each and the remaining 250 - 200 = 50 become a count.
    // Site201 is the first one left out, so its absence marks the cut.
    EXPECT_TRUE(shown.contains(QStringLiteral("• Site200 (me)\n…and 50 more."))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Site201")));
    click(confirming, QStringLiteral("Cancel"));
    test::wait(std::move(importing));
}
