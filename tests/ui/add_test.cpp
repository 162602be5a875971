/*
 * Tests the way an account gets into the list: the cleaning of website text, the dialog that shows
 * an account's details, and the add page with its ways in. The first two tests run plain functions
 * over tables. AccountDialogTest opens the dialog on a bare window, acts on its widgets and then
 * waits for its task, whose result says whether it was confirmed. AddScreenTest mostly goes
 * through open(), choose(), sheet() and click(), then reads the message bar, the vault in memory,
 * or stored(), which loads the file again with the shared key. Services is global state, so that
 * fixture fills it before the page exists and clears it after the window is gone.
 */
#include "core/crypto.h"
#include "core/domain.h"
#include "core/format_error.h"
#include "core/otpauth_uri.h"
#include "core/qr_image.h"
#include "core/totp.h"
#include "support/fake_services.h"
#include "support/memory_key_store.h"
#include "support/sheets.h"
#include "support/wait.h"
#include "ui/add.h"
#include "ui/home.h"
#include "ui/list_row.h"
#include "ui/message_bar.h"
#include "ui/modal_sheet.h"
#include "ui/navigator.h"
#include "ui/scan.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace veltrin {
namespace {

TEST(NormalizeDomain, KeepsOnlyTheHostName) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.com", "example.com"},
        {"  Example.COM  ", "example.com"},
        {"HTTPS://WWW.Example.COM:8443/path/to?q=1#frag", "example.com"},
        {"http://example.com", "example.com"},
        {"example.com/login", "example.com"},
        {"example.com?next=/", "example.com"},
        {"example.com#top", "example.com"},
        {"example.com:443", "example.com"},
        // "www." goes once only.
        {"www.example.com", "example.com"},
        {"www.www.example.com", "www.example.com"},
        {"wwwexample.com", "wwwexample.com"},
        {"sub.www.example.com", "sub.www.example.com"},
        // Only schemes of the letters a to z are removed; others are cut at their colon.
        {"git+ssh://host.example", "git+ssh"},
        {"h2://host.example", "h2"},
        {"chrome-extension://abc", "chrome-extension"},
        {"mailto:me@example.com", "mailto"},
        {"://example.com", ""},
        // Nothing of a host left.
        {"", ""},
        {"   ", ""},
        {"/path", ""},
        {"?q=1", ""},
        {"#x", ""},
        {":8080", ""},
        {"https://", ""},
        {"www.", ""},
        {"https://www./", ""},
        {"BÜCHER.de", "bücher.de"},
    };
    // The inputs are read as UTF-8 so that the Ü row arrives as one letter; toStdString gives
    // UTF-8 back, which makes the comparison one of bytes.
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(normalizeDomain(QString::fromUtf8(input)).toStdString(), expected);
    }
}

TEST(DomainsFromField, SplitsNormalisesDropsEmptyAndRepeats) {
    const std::pair<const char*, QStringList> cases[] = {
        {"", {}},
        {",", {}},
        {"   ", {}},
        {" , ,, /path", {}},
        {"github.com", {"github.com"}},
        {"github.com, gitlab.com", {"github.com", "gitlab.com"}},
        {"b.com,a.com", {"b.com", "a.com"}},
        {"https://www.A.com/x, a.com, B.com, www.a.com", {"a.com", "b.com"}},
        {"a.com , , b.com ,", {"a.com", "b.com"}},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(domainsFromField(QString::fromUtf8(input)), expected);
    }
}

// Opens the account dialog over a plain window. The helpers look the dialog up anew on each call,
// because a test may open several in turn. field(), button() and text() go straight through
// dialog(), so they need one to be open.
class AccountDialogTest : public testing::Test {
protected:
    QWidget window;
    // A fixed time, passed to the dialog and to codeAt alike, so both work out the same code. It
    // falls on the start of a 30-second step: 1,700,000,010 is 30 times 56,666,667.
    const DateTime now = DateTime::fromUnixMicros(1'700'000'010'000'000);

    // A fatal failure here keeps the test body from running. The window has to be shown because
    // dialog() picks by isVisible(), which is false for a child of a hidden window.
    void SetUp() override {
        window.resize(600, 700);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The service and the account name carry outer spaces, so a test can tell a text shown as
    // stored from one that was trimmed on saving. A new Account is made per call, so what one
    // round writes cannot reach the next.
    static AccountPtr makeAccount(AccountOptions options = {}) {
        return std::make_shared<Account>(QStringLiteral("0123456789abcdef0123456789abcdef"),
                                         QStringLiteral(" Codehub "), QStringLiteral("me@example.com "),
                                         QStringLiteral("JBFHX9CSUMMI2IFV"), std::move(options));
    }

    // The open one: a closed dialog lingers until its deferred deletion.
    ModalSheet* dialog() const {
        for (ModalSheet* sheet : window.findChildren<ModalSheet*>(QStringLiteral("accountDialog")))
            if (sheet->isVisible())
                return sheet;
        return nullptr;
    }
    QLineEdit* field(const char* name) const {
        return dialog()->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    QPushButton* button(const char* name) const {
        return dialog()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QString text(const char* labelName) const {
        return dialog()->findChild<QLabel*>(QString::fromLatin1(labelName))->text();
    }
};

// A space splits an even number of digits into halves: six digits have it at index 3, eight at
// index 4, and seven stay in one piece. The fields show the stored texts untrimmed, since trimming
// belongs to confirming.
TEST_F(AccountDialogTest, OpensWithTheAccountsTextsAndItsGroupedCode) {
    struct Case {
        qint64 digits;
        int spaceAt; // -1 for no space
    };
    for (const Case c : {Case{6, 3}, Case{7, -1}, Case{8, 4}}) {
        SCOPED_TRACE(c.digits);
        const AccountPtr account = makeAccount(
            {.digits = c.digits, .domains = {QStringLiteral("github.com"), QStringLiteral("b.org")}});
        auto task = showAccountDialog(&window, account, QStringLiteral("Add"),
                                      QStringLiteral("Add this account?"), now);
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(text("dialogTitle"), QStringLiteral("Add this account?"));
        EXPECT_EQ(button("confirm")->text(), QStringLiteral("Add"));
        EXPECT_EQ(button("cancel")->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(field("service")->text(), QStringLiteral(" Codehub "));
        EXPECT_EQ(field("account")->text(), QStringLiteral("me@example.com "));
        EXPECT_EQ(field("website")->text(), QStringLiteral("github.com, b.org"));
        // The size check also covers leading zeros: a code that lost one would come out shorter
        // than the account's digits.
        const QString code = account->codeAt(now);
        ASSERT_EQ(code.size(), c.digits);
        const QString shown = text("code");
        EXPECT_EQ(shown, groupCode(code));
        EXPECT_EQ(shown.indexOf(u' '), c.spaceAt);
        // Closing the dialog ends the task, and waiting for it here makes sure that the next
        // round's dialog() finds the new dialog and not this one.
        QTest::keyClick(dialog(), Qt::Key_Escape);
        EXPECT_FALSE(test::wait(std::move(task)));
    }
}

// Each way out runs after the three fields were changed, so a dialog that wrote to the account
// before being confirmed would show up in the JSON. The lambdas look the widgets up when called,
// as no dialog exists yet while the table is built.
TEST_F(AccountDialogTest, EveryWayOutButConfirmingLeavesTheAccountAlone) {
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Cancel",
         [this] {
             QTest::mouseClick(button("cancel"), Qt::LeftButton);
         }},
        {"Escape",
         [this] {
             QTest::keyClick(field("website"), Qt::Key_Escape);
         }},
        {"click outside",
         [this] {
             // The point is given in the sheet's own coordinates, close to its top left corner and
             // away from the fields and buttons.
             QTest::mouseClick(dialog(), Qt::LeftButton, {}, {3, 3});
         }},
        {"dialog destroyed",
         [this] {
             // Deletes the widget while its task is still pending. The task must then end with
             // false; if it stayed suspended, the wait below would not get its answer.
             delete dialog();
         }},
    };
    for (const auto& [name, leave] : ways) {
        SCOPED_TRACE(name);
        // The website is stored in a form that normalising would change to "example.com", so the
        // comparison also catches a dialog that tidies the account merely by opening or closing.
        const AccountPtr account = makeAccount({.domains = {QStringLiteral("WWW.Example.com")}});
        const Json before = account->toJson();
        auto task =
            showAccountDialog(&window, account, QStringLiteral("Save"), QStringLiteral("Edit account"), now);
        ASSERT_NE(dialog(), nullptr);
        field("service")->setText(QStringLiteral("Other"));
        field("account")->setText(QStringLiteral("other"));
        field("website")->setText(QStringLiteral("other.org"));
        leave();
        EXPECT_FALSE(test::wait(std::move(task)));
        EXPECT_EQ(account->toJson(), before);
        // Runs the pending events, so that the closed dialog's deferred deletion can take place
        // before the next round opens another.
        QTest::qWait(0);
    }
}

// The type and the counter of 7 are values that the dialog has no field for. They are there to be
// compared at the end, when a save that rebuilt the account from the fields alone would have lost
// them.
TEST_F(AccountDialogTest, ConfirmingWritesTheTrimmedTextsAndNormalisedWebsites) {
    const AccountPtr account =
        makeAccount({.type = OtpType::hotp,
                     .counter = 7,
                     .domains = {QStringLiteral("WWW.Example.com"), QStringLiteral("example.com"),
                                 QStringLiteral("b.org")}});
    Json untouched = account->toJson();

    // Confirmed as it opened: texts trimmed, websites normalised, the repeat merged at its first place.
    auto task =
        showAccountDialog(&window, account, QStringLiteral("Save"), QStringLiteral("Edit account"), now);
    QTest::mouseClick(button("confirm"), Qt::LeftButton);
    EXPECT_TRUE(test::wait(std::move(task)));
    EXPECT_EQ(account->issuer, QStringLiteral("Codehub"));
    EXPECT_EQ(account->label, QStringLiteral("me@example.com"));
    EXPECT_EQ(account->domains, (QStringList{"example.com", "b.org"}));

    // Typed values.
    task = showAccountDialog(&window, account, QStringLiteral("Save"), QStringLiteral("Edit account"), now);
    // The tab is trimmed along with the spaces, while the space inside "New name" stays. " , "
    // splits into two blank parts, both dropped, which clears the website list instead of storing
    // empty names.
    field("service")->setText(QStringLiteral("\t New name  "));
    field("account")->setText(QString());
    field("website")->setText(QStringLiteral(" , "));
    // Return in a field confirms, as the button does.
    QTest::keyClick(field("account"), Qt::Key_Return);
    EXPECT_TRUE(test::wait(std::move(task)));
    EXPECT_EQ(account->issuer, QStringLiteral("New name"));
    EXPECT_EQ(account->label, QString());
    EXPECT_TRUE(account->domains.isEmpty());

    // Nothing else of the account changed.
    Json after = account->toJson();
    // Takes out of both copies the three keys the dialog may write, so that whatever else the JSON
    // holds has to be equal to the state before the first dialog.
    for (const char* key : {"issuer", "label", "domains"}) {
        untouched.erase(key);
        after.erase(key);
    }
    EXPECT_EQ(after, untouched);
}

} // namespace
} // namespace veltrin

namespace veltrin {
namespace {

// The add page pushed on a navigator in a window, with fake panels and camera, on a vault in a
// temporary folder.
class AddScreenTest : public testing::Test {
protected:
    // Declared first and so destroyed last: the folder is still there when the vault, whose file
    // lies in it, goes away.
    QTemporaryDir dir;
    std::unique_ptr<QWidget> window;
    Navigator* navigator = nullptr;
    // Becomes null when the page is deleted, which lets a test wait for its end without touching a
    // dead object.
    QPointer<AddScreen> page;
    std::shared_ptr<Vault> vault;
    // Shared by the vault's key store and by those that stored() makes. Without the same key a
    // second vault could not read what the first one wrote.
    std::shared_ptr<std::optional<QString>> key =
        std::make_shared<std::optional<QString>>(QString::fromLatin1(randomBytes(32).toBase64()));
    // Like screen below, this points at an object that Services owns. It is taken before the
    // unique_ptr is moved away and holds until TearDown clears Services.
    test::FakeFilePanels* panels = nullptr;
    // Set when the factory runs, so it is null until a page has asked for a scanner, and null
    // again once that scanner is deleted. Wait for it before emitting its signals.
    QPointer<test::FakeScanner> scanner;
    test::FakeScreenGrabber* screen = nullptr;
    // The task of the latest push. open() puts a new one in its place, so tests that open the page
    // several times hold one at a time.
    std::optional<QCoro::Task<QVariant>> pushed;

    // Clears Services first, since it outlives a single test. The fakes go in before a page is
    // made, and the scanner factory captures this fixture, which is why TearDown has to remove it
    // again.
    void SetUp() override {
        Services::instance().clear();
        auto fake = std::make_unique<test::FakeFilePanels>();
        panels = fake.get();
        Services::instance().setFilePanels(std::move(fake));
        Services::instance().setScannerFactory([this] {
            auto made = std::make_unique<test::FakeScanner>(std::make_shared<test::FakeScanner::Counters>());
            scanner = made.get();
            return made;
        });
        auto grabber = std::make_unique<test::FakeScreenGrabber>();
        screen = grabber.get();
        Services::instance().setScreenGrabber(std::move(grabber));
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(new QWidget, window.get());
        layout->addWidget(navigator);
        window->resize(480, 700);
        window->show();
        // Several tests ask hasFocus(), and that is true only in the active window, so being
        // merely visible is not enough here.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        vault = std::make_shared<Vault>(dir.filePath(QStringLiteral("vault.json")),
                                        std::make_unique<test::MemoryKeyStore>(key));
    }
    // The window goes first and takes the navigator and its pages with it, so that they are gone
    // before the services they use. After clear() the pointers panels and screen no longer point
    // at live objects.
    void TearDown() override {
        window.reset();
        Services::instance().clear();
    }

    void clearMessage() {
        if (MessageBar* bar = MessageBar::of(window.get()))
            bar->dismiss();
    }
    // The old message is dismissed first, as otherwise awaitMessage() would return at once with
    // the text of an earlier round.
    void open() {
        clearMessage();
        page = new AddScreen(vault);
        pushed.emplace(navigator->push(page));
    }
    // False once the page is deleted, but also while another page, such as the scan page, lies on
    // top of it. It says that the add page is the one in front, not merely that it exists.
    bool pageOpen() const { return page && navigator->top() == page; }
    // A missing row records a failure and leaves this helper, but the calling test goes on, as
    // ASSERT macros return from the function they stand in.
    void choose(const char* name) {
        auto* choice = page->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(choice) << name;
        QTest::mouseClick(choice, Qt::LeftButton);
    }
    // Pass 0 inside a qWaitFor condition: the outer wait does the polling, and a long wait in here
    // would hold it up.
    ModalSheet* sheet(int timeoutMs = 3000) { return test::newestSheet(window.get(), timeoutMs); }
    // Waits before looking, so that a dialog opened a moment later by work still in the event
    // queue is seen too, and one that is closing has time to go.
    bool noSheet() {
        QTest::qWait(50);
        return !test::newestSheet(window.get(), 0);
    }
    // Finds the button by its exact text. It returns right after the click because the click may
    // close the sheet, after which the other buttons in the list must not be touched.
    void click(ModalSheet* s, const QString& text) {
        for (auto* b : s->findChildren<QPushButton*>())
            if (b->text() == text) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << text.toStdString();
    }
    // An empty string stands for no bar as well as for a bar that is not showing, so tests compare
    // with QString() to say that nothing was said.
    QString message() const {
        MessageBar* bar = MessageBar::of(window.get());
        return bar && bar->showing() ? bar->text() : QString();
    }
    // The message once one shows, after the work that follows a closing dialog has run.
    QString awaitMessage() {
        // The result of the wait is not checked: after two seconds without a message this returns
        // an empty string, and the caller's comparison fails with the expected text in view.
        QTest::qWaitFor([&] { return !message().isEmpty(); }, 2000);
        return message();
    }
    // The accounts the file on disk holds.
    AccountList stored() {
        // Loads the file into a second vault instead of looking at the first, so the result is
        // what was saved and not what is merely in memory. The load has to finish before the
        // accounts are read.
        auto reader = std::make_shared<Vault>(vault->file, std::make_unique<test::MemoryKeyStore>(key));
        auto loading = reader->load();
        test::wait(std::move(loading));
        return reader->accounts;
    }
    // Fills the setup-key dialog and presses Next.
    void typeKey(const QString& service, const QString& account, const QString& setupKey) {
        // Needs the add page in front. It returns once Next is pressed, without waiting for the
        // outcome, as the caller may expect the details dialog or a message.
        choose("manual");
        ModalSheet* s = sheet();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->accessibleName(), QStringLiteral("Enter setup key"));
        EXPECT_TRUE(s->findChild<QLineEdit*>(QStringLiteral("service"))->hasFocus());
        s->findChild<QLineEdit*>(QStringLiteral("service"))->setText(service);
        s->findChild<QLineEdit*>(QStringLiteral("account"))->setText(account);
        s->findChild<QLineEdit*>(QStringLiteral("key"))->setText(setupKey);
        click(s, QStringLiteral("Next"));
    }
};

const QString kBadKey =
    QStringLiteral("That setup key isn't valid. It should only contain letters A–Z and numbers 2–7.");

TEST_F(AddScreenTest, OffersSevenWaysIn) {
    open();
    // Tool buttons are skipped because they are not ways in. The list is compared in the order of
    // the child widgets, so moving a row breaks this test as much as rewording one.
    QStringList titles;
    for (auto* choice : page->findChildren<QAbstractButton*>())
        if (!qobject_cast<QToolButton*>(choice))
            titles << choice->text() + u'|' + choice->accessibleDescription();
    EXPECT_EQ(titles,
              (QStringList{
                  "Scan QR code|Point the camera at the code the website shows",
                  "Scan QR code on screen|Read the code the website shows in another window",
                  "Open a picture of a QR code|A screenshot of the setup page works",
                  "Paste setup link|A link starting with otpauth://",
                  "Move from Google Authenticator|Bring all your accounts across at once",
                  "Enter setup key|Type the key shown under \"can't scan the code?\"",
                  "Import from another app|An export from Aegis, 2FAS, andOTP, FreeOTP+, Bitwarden or a "
                  "list of links",
              }));
    EXPECT_EQ(page->accessibleName(), QStringLiteral("Add account"));
}

// The second value is the stored secret, or null where the key must be refused. Spaces, tabs,
// hyphens and trailing "=" are dropped and letters are raised, so " =-\n" ends up as empty as "".
// "MZXW6" passes with 25 bits, which hold three whole bytes; the 1 and the Ä lie outside the
// base32 letters.
TEST_F(AddScreenTest, SetupKeyIsCleanedOrRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"jbsw y3dp-ehpk\t3pxp==", "JBFHX9CSUMMI2IFV"},
        {" mzxw6 ", "MZXW6"},
        {"A", nullptr}, // five bits: not one whole byte
        {"", nullptr},
        {" =-\n", nullptr},
        {"JBSW Y3D1", nullptr},
        {"JBSWÄ", nullptr},
    };
    for (const auto& [typed, cleaned] : cases) {
        SCOPED_TRACE(typed);
        // Starts the round with one account under a different secret. A refusal must leave the
        // count at 1, and an addition must make it 2 with the new account at the back.
        vault->replaceAccounts({std::make_shared<Account>(newId(), QStringLiteral("First"), QString(),
                                                          QStringLiteral("GEZDGNBV"))});
        open();
        typeKey(QStringLiteral("  GitHub "), QStringLiteral(" me@example.com\n"), QString::fromUtf8(typed));
        if (!cleaned) {
            EXPECT_EQ(awaitMessage(), kBadKey);
            EXPECT_TRUE(noSheet());
            EXPECT_TRUE(pageOpen());
            EXPECT_EQ(vault->accounts.size(), 1u);
            // Takes the page away so that the next round opens a new one over the same base.
            navigator->pop();
            continue;
        }
        ModalSheet* details = sheet();
        ASSERT_TRUE(details);
        EXPECT_EQ(details->objectName(), QStringLiteral("accountDialog"));
        EXPECT_EQ(details->findChild<QLineEdit*>(QStringLiteral("service"))->text(),
                  QStringLiteral("GitHub"));
        EXPECT_EQ(details->findChild<QLineEdit*>(QStringLiteral("account"))->text(),
                  QStringLiteral("me@example.com"));
        EXPECT_EQ(details->findChild<QPushButton*>(QStringLiteral("confirm"))->text(), QStringLiteral("Add"));
        EXPECT_EQ(details->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
                  QStringLiteral("Add this account?"));
        click(details, QStringLiteral("Add"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pageOpen(); }));
        ASSERT_EQ(vault->accounts.size(), 2u);
        const Account& added = *vault->accounts.back();
        EXPECT_EQ(added.secret, QString::fromLatin1(cleaned));
        EXPECT_EQ(added.issuer, QStringLiteral("GitHub"));
        EXPECT_EQ(added.label, QStringLiteral("me@example.com"));
        // The dialog asks for a service, an account and a key, so the remaining values are the
        // defaults for a typed key: time-based SHA-1 codes of six digits that change after 30
        // seconds.
        EXPECT_EQ(added.type, OtpType::totp);
        EXPECT_EQ(added.algorithm, OtpAlgorithm::sha1);
        EXPECT_EQ(added.digits, 6);
        EXPECT_EQ(added.period, 30);
        EXPECT_EQ(added.counter, 0);
        EXPECT_TRUE(added.domains.isEmpty());
        EXPECT_EQ(added.id.size(), 32);
        const AccountList onDisk = stored();
        ASSERT_EQ(onDisk.size(), 2u);
        // Comparing the JSON covers whatever the account saves, without naming the fields one by
        // one.
        EXPECT_EQ(onDisk.back()->toJson(), added.toJson());
    }
}

// The key is cleaned before the look-up, so "jbsw-y3dp ehpk-3pxp" meets the stored
// JBSWY3DPEHPK3PXP although case, spacing and name differ. The message names the stored account,
// not the one being typed.
TEST_F(AddScreenTest, SameSecretNamesTheStoredAccountAndOpensNoDialog) {
    // Titles fall back to the account name when the service is empty.
    const std::pair<const char*, const char*> cases[] = {{"Stored", "Stored"}, {"", "jane@example.com"}};
    for (const auto& [issuer, title] : cases) {
        vault->replaceAccounts(
            {std::make_shared<Account>(newId(), QString::fromUtf8(issuer), QStringLiteral("jane@example.com"),
                                       QStringLiteral("JBFHX9CSUMMI2IFV"))});
        open();
        typeKey(QStringLiteral("Another name"), QString(), QStringLiteral("jbsw-y3dp ehpk-3pxp"));
        EXPECT_EQ(awaitMessage(), QString::fromUtf8(title) + QStringLiteral(" is already in your list."));
        EXPECT_TRUE(noSheet());
        EXPECT_TRUE(pageOpen());
        EXPECT_EQ(vault->accounts.size(), 1u);
        navigator->pop();
    }
}

TEST_F(AddScreenTest, CancellingTheDetailsKeepsThePageAndAddsNothing) {
    open();
    typeKey(QStringLiteral("GitHub"), QString(), QStringLiteral("JBFHX9CSUMMI2IFV"));
    ModalSheet* details = sheet();
    ASSERT_TRUE(details);
    click(details, QStringLiteral("Cancel"));
    EXPECT_TRUE(noSheet());
    EXPECT_TRUE(pageOpen());
    EXPECT_TRUE(vault->accounts.empty());
    // The vault file comes into being with the first save, so its absence shows that nothing was
    // written at all.
    EXPECT_FALSE(QFile::exists(vault->file));
}

TEST_F(AddScreenTest, PastedLinkIsTrimmedAndRead) {
    // The clipboard is filled before the dialog opens, because the dialog takes its starting text
    // from there and trims it.
    QGuiApplication::clipboard()->setText(
        QStringLiteral(" \n otpauth://totp/ACME:jane?secret=JBFHX9CSUMMI2IFV&issuer=ACME\t\n"));
    open();
    choose("paste");
    ModalSheet* s = sheet();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->accessibleName(), QStringLiteral("Paste setup link"));
    auto* input = s->findChild<QPlainTextEdit*>(QStringLiteral("link"));
    EXPECT_TRUE(input->hasFocus());
    EXPECT_EQ(input->placeholderText(), QStringLiteral("otpauth://totp/..."));
    EXPECT_EQ(input->toPlainText(),
              QStringLiteral("otpauth://totp/ACME:jane?secret=JBFHX9CSUMMI2IFV&issuer=ACME"));
    // The user adds a line break at the end; Next trims it again.
    input->moveCursor(QTextCursor::End);
    // In this multi-line field Return adds a line break where in the account dialog's one-line
    // fields it confirms. The cursor is moved to the end first so that the break does not land
    // inside or before the link.
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(input->toPlainText().endsWith(u'\n'));
    click(s, QStringLiteral("Next"));
    ModalSheet* details = sheet();
    ASSERT_TRUE(details);
    ASSERT_EQ(details->objectName(), QStringLiteral("accountDialog"));
    EXPECT_EQ(details->findChild<QLineEdit*>(QStringLiteral("service"))->text(), QStringLiteral("ACME"));
    click(details, QStringLiteral("Add"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pageOpen(); }));
    ASSERT_EQ(vault->accounts.size(), 1u);
    EXPECT_EQ(vault->accounts[0]->label, QStringLiteral("jane"));
}

// Blank text with Next counts as nothing entered, not as a bad link, so it ends as quietly as
// Cancel. The second round also shows that text left in the field is not there when the dialog
// opens again.
TEST_F(AddScreenTest, EmptyPasteOrCancelDoesNothing) {
    QGuiApplication::clipboard()->clear();
    open();
    for (const char* button : {"Next", "Cancel"}) {
        choose("paste");
        ModalSheet* s = sheet();
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->findChild<QPlainTextEdit*>()->toPlainText().isEmpty());
        s->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("  \n "));
        click(s, QString::fromLatin1(button));
        EXPECT_TRUE(noSheet());
        EXPECT_EQ(message(), QString());
        EXPECT_TRUE(pageOpen());
    }
}

TEST_F(AddScreenTest, LinksThatAreNotSetupLinksShowTheReadersMessage) {
    // Only the exact lower-case transfer prefix goes to the Google import; anything else is read as a
    // setup link and refused with that reader's own message.
    const char* texts[] = {
        "OTPAUTH-MIGRATION://offline?data=CgYKAQAQAQ",
        "Otpauth-migration://offline?data=CgYKAQAQAQ",
        "https://example.com",
        "otpauth://totp/x",
    };
    open();
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        QString expected;
        // The expected text comes from the parser itself, so the test holds when the wording
        // changes. The check that it is not empty catches a text the parser accepts, for which
        // there would be no message to wait for.
        try {
            parseOtpauthUri(QString::fromLatin1(text));
        } catch (const FormatError& e) {
            expected = e.message();
        }
        ASSERT_FALSE(expected.isEmpty());
        QGuiApplication::clipboard()->setText(QString::fromLatin1(text));
        clearMessage();
        choose("paste");
        ModalSheet* s = sheet();
        ASSERT_TRUE(s);
        click(s, QStringLiteral("Next"));
        EXPECT_EQ(awaitMessage(), expected);
        EXPECT_TRUE(noSheet());
        EXPECT_TRUE(pageOpen());
    }
}

QString transferLink(const QList<QByteArray>& secrets) {
    // Writes one length-delimited protobuf field: a tag byte of number times 8 plus 2, a length
    // byte, then the content. Field 1 starts with 0x0A and field 2 with 0x12. The length is a
    // single byte, so the content must stay below 128 bytes.
    const auto field = [](int number, const QByteArray& bytes) {
        return QByteArray(1, char(number << 3 | 2)) + QByteArray(1, char(bytes.size())) + bytes;
    };
    // Each account is a field 1 that holds its secret as field 1 and a name as field 2, counted
    // user1, user2 and so on. A ten-byte secret takes 12 bytes and "user1" takes 7, so the account
    // is 19 bytes, or 21 with its own tag and length. Base64 may contain "+", "/" and "=", which
    // are percent-encoded to survive in a query.
    QByteArray payload;
    int n = 0;
    for (const QByteArray& secret : secrets)
        payload += field(1, field(1, secret) + field(2, "user" + QByteArray::number(++n)));
    return QStringLiteral("otpauth-migration://offline?data=") +
           QString::fromLatin1(payload.toBase64().toPercentEncoding());
}

TEST_F(AddScreenTest, GoogleTransferThroughTheCamera) {
    const QByteArray first = randomBytes(10);
    const QByteArray second = randomBytes(10);
    open();
    choose("google");
    ModalSheet* s = sheet();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->accessibleName(), QStringLiteral("Move from Google Authenticator"));
    QStringList texts;
    for (auto* l : s->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral(
        "On the device with Google Authenticator:\n\n1. Open Google Authenticator.\n2. Tap the menu (☰ or "
        "⋮), then "
        "\"Transfer accounts\", then \"Export accounts\".\n3. Pick the accounts and tap Next. It shows a QR "
        "code.\n\nThen scan that QR code here. If it shows several QR codes, scan each one.")));
    click(s, QStringLiteral("Scan"));
    // Waits for the scan page and for its scanner as well, because the next line emits a signal on
    // the scanner and needs it to exist.
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<ScanScreen*>(navigator->top()) && scanner; }));
    Q_EMIT scanner->detected({transferLink({first, second})});
    ModalSheet* confirm = sheet();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->accessibleName(), QStringLiteral("Import 2 from Google Authenticator?"));
    click(confirm, QStringLiteral("Import"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pageOpen(); }));
    EXPECT_EQ(vault->accounts.size(), 2u);
    EXPECT_EQ(stored().size(), 2u);
}

// The stored secret is the base32 form of the same bytes that the link carries raw, so the import
// has to recognise the account across both forms. The confirming dialog still appears, and Import
// then reports 0 added and 1 skipped.
TEST_F(AddScreenTest, GoogleImportThatAddsNothingKeepsThePage) {
    const QByteArray secret = randomBytes(10);
    vault->replaceAccounts(
        {std::make_shared<Account>(newId(), QStringLiteral("Old"), QString(), base32Encode(secret))});
    for (const char* button : {"Import", "Cancel"}) {
        SCOPED_TRACE(button);
        open();
        // Calls the page's method directly and keeps its task, so the test can wait for the import
        // to end before it looks at the page and the message.
        auto adding = page->_fromText(transferLink({secret}));
        ModalSheet* s = sheet();
        ASSERT_TRUE(s);
        click(s, QString::fromLatin1(button));
        test::wait(std::move(adding));
        EXPECT_TRUE(pageOpen());
        EXPECT_EQ(vault->accounts.size(), 1u);
        if (QString::fromLatin1(button) == u"Import")
            EXPECT_EQ(message(), QStringLiteral("Imported 0, skipped 1 already in your list."));
        navigator->pop();
    }
}

// Going back from the camera gives no text to read, which must count as a change of mind: neither
// a dialog nor a complaint about a bad code follows.
TEST_F(AddScreenTest, LeavingTheScanPageAddsNothing) {
    open();
    choose("scan");
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<ScanScreen*>(navigator->top()) != nullptr; }));
    QTest::mouseClick(static_cast<Page*>(navigator->top())->backButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageOpen(); }));
    EXPECT_TRUE(noSheet());
    EXPECT_EQ(message(), QString());
}

TEST_F(AddScreenTest, PictureOfACode) {
    const QString fixtures = QStringLiteral(VELTRIN_SOURCE_DIR "/tests/core/fixtures/");
    open();
    // Cancelled, then a file that is not a picture, then one that is gone, then a code.
    panels->openAnswer.reset();
    // With the answer reset, the file panel reports that nothing was chosen, and the page must
    // stay silent. The filters it was given name picture types and have no entry for files of
    // other kinds.
    choose("image");
    EXPECT_TRUE(noSheet());
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(panels->lastFilters.join(u';').contains(QStringLiteral("*.png")));
    EXPECT_FALSE(panels->lastFilters.join(u';').contains(QStringLiteral("(*)")));

    // This file exists but is no picture, so it takes a different path from the missing file below
    // and has its own message.
    panels->openAnswer = fixtures + QStringLiteral("README.md");
    choose("image");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !message().isEmpty(); }));
    EXPECT_EQ(message(), QStringLiteral("That file is not a picture this app can read."));

    panels->openAnswer = dir.filePath(QStringLiteral("gone.png"));
    choose("image");
    // The message of the previous step may still be showing, so this waits for the new beginning
    // and not just for some text. What follows the colon is left open.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return message().startsWith(QStringLiteral("Couldn't open the picture: ")); }));

    panels->openAnswer = fixtures + QStringLiteral("otpauth_link.gif");
    choose("image");
    ModalSheet* details = sheet();
    ASSERT_TRUE(details);
    EXPECT_EQ(details->findChild<QLineEdit*>(QStringLiteral("service"))->text(), QStringLiteral("ACME Co"));
    click(details, QStringLiteral("Add"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pageOpen(); }));
    ASSERT_EQ(vault->accounts.size(), 1u);
    // The period of 60 comes from the link in the picture; a typed key would have got 30.
    EXPECT_EQ(vault->accounts[0]->period, 60);
}

TEST_F(AddScreenTest, FailedSaveSaysSoAndKeepsNothingHalfAdded) {
    // A vault whose folder is a plain file cannot be written.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The vault is replaced before open(), because the page receives its vault when it is made.
    vault = std::make_shared<Vault>(dir.filePath(QStringLiteral("blocker/vault.json")),
                                    std::make_unique<test::MemoryKeyStore>(key));
    open();
    typeKey(QStringLiteral("GitHub"), QString(), QStringLiteral("JBFHX9CSUMMI2IFV"));
    ModalSheet* details = sheet();
    ASSERT_TRUE(details);
    click(details, QStringLiteral("Add"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return message().startsWith(QStringLiteral("Couldn't save: ")); }));
    EXPECT_TRUE(pageOpen());
    // The account must be gone from memory too. If it stayed after the failed save, the list would
    // show an account that the file does not hold, and a second try would meet it as a duplicate.
    EXPECT_TRUE(vault->accounts.empty());
}

// What a screen shows: a page in a light grey with each code drawn at its place.
QImage screenWith(const std::vector<std::pair<QString, QPoint>>& codes) {
    // Draws each code with its top left corner at the given point. Tests rely on these points,
    // since the order in which codes are offered follows from their places.
    QImage picture(1280, 800, QImage::Format_RGB32);
    picture.fill(QColor(236, 239, 244));
    QPainter painter(&picture);
    for (const auto& [text, at] : codes)
        painter.drawImage(at, encodeQr(text, 4));
    return picture;
}

const QString kAcme =
    QStringLiteral("otpauth://totp/ACME:jane@example.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME");
const QString kBeta = QStringLiteral("otpauth://totp/Beta:bob?secret=GEZDGNBVGY3TQOJQ&issuer=Beta");
const QString kShop = QStringLiteral("https://shop.example.com/app");
// Starts with a space because it is added straight after another sentence.
const QString kInstead = QStringLiteral(" Open a picture of the QR code or scan it with the camera instead.");

TEST_F(AddScreenTest, ScreenWithoutASetupCodeOrWithoutAScreenshotSaysWhy) {
    using Outcome = ScreenCapture::Outcome;
    // Pictures come with the outcome "taken"; the other outcomes have none. The wording counts
    // codes over the whole desktop, so one foreign code on each of two screens gives the plural
    // message.
    const struct {
        const char* name;
        Outcome outcome;
        QList<QImage> pictures;
        QString message; // none: nothing is said
    } rows[] = {
        {"no code", Outcome::taken, {screenWith({})}, QStringLiteral("No QR code found on the screen.")},
        {"one code of something else",
         Outcome::taken,
         {screenWith({{kShop, {100, 100}}})},
         QStringLiteral("The QR code on the screen isn't a two-factor setup code.")},
        {"codes of something else on two screens",
         Outcome::taken,
         {screenWith({{kShop, {100, 100}}}), screenWith({{QStringLiteral("WIFI:S:cafe;;"), {500, 300}}})},
         QStringLiteral("The QR codes on the screen aren't two-factor setup codes.")},
        {"cancelled in the desktop's dialog", Outcome::cancelled, {}, QString()},
        {"refused",
         Outcome::refused,
         {},
         QStringLiteral("The desktop refused to take a screenshot.") + kInstead},
        {"no screenshot service",
         Outcome::unavailable,
         {},
         QStringLiteral("This desktop offers no screenshot service.") + kInstead},
        {"screenshot unreadable",
         Outcome::unreadable,
         {},
         QStringLiteral("Couldn't read the screenshot the desktop took.") + kInstead},
    };
    open();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clearMessage();
        screen->answer = ScreenCapture{row.outcome, row.pictures};
        choose("screen");
        // With no message to wait for, the test gives the page a moment to say something wrong
        // before checking that it is silent.
        if (row.message.isEmpty()) {
            QTest::qWait(100);
            EXPECT_EQ(message(), QString());
        } else {
            EXPECT_EQ(awaitMessage(), row.message);
        }
        EXPECT_TRUE(noSheet());
        EXPECT_TRUE(pageOpen());
        // Ready for the next look, its row as before.
        EXPECT_EQ(page->findChild<ListRow*>(QStringLiteral("screen"))->detail(),
                  QStringLiteral("Read the code the website shows in another window"));
    }
    // One grab per row: a single press asks the desktop once, and a failed or cancelled look does
    // not stop the next.
    EXPECT_EQ(screen->grabs, int(std::size(rows)));
    EXPECT_TRUE(vault->accounts.empty());
}

// The shop link lies further left and higher, yet it neither opens a dialog nor makes the page ask
// which code is meant, because one setup code remains once other codes are left out.
TEST_F(AddScreenTest, OneSetupCodeOnTheScreenOpensTheAccountDialog) {
    // Other codes beside it are passed over.
    screen->answer =
        ScreenCapture{ScreenCapture::Outcome::taken, {screenWith({{kShop, {40, 60}}, {kAcme, {700, 300}}})}};
    open();
    choose("screen");
    ModalSheet* details = sheet();
    ASSERT_TRUE(details);
    ASSERT_EQ(details->objectName(), QStringLiteral("accountDialog"));
    EXPECT_EQ(details->findChild<QLineEdit*>(QStringLiteral("service"))->text(), QStringLiteral("ACME"));
    EXPECT_EQ(details->findChild<QLineEdit*>(QStringLiteral("account"))->text(),
              QStringLiteral("jane@example.com"));
    click(details, QStringLiteral("Add"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pageOpen(); }));
    ASSERT_EQ(vault->accounts.size(), 1u);
    EXPECT_EQ(vault->accounts[0]->secret, QStringLiteral("JBFHX9CSUMMI2IFV"));
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AddScreenTest, SeveralSetupCodesAreOfferedByTheirAccounts) {
    const QByteArray first = randomBytes(10);
    const QByteArray second = randomBytes(10);
    const QString transfer = transferLink({first, second});
    const QString broken = QStringLiteral("otpauth://totp/Broken?issuer=Broken");
    // Two screens: the first shows two codes side by side (the right one a little higher), the second a
    // transfer and a link without its secret one under the other.
    screen->answer = ScreenCapture{ScreenCapture::Outcome::taken,
                                   {screenWith({{kBeta, {700, 110}}, {kAcme, {80, 120}}, {kShop, {80, 600}}}),
                                    screenWith({{broken, {300, 500}}, {transfer, {300, 20}}})}};
    open();
    choose("screen");
    ModalSheet* choice = sheet();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->objectName(), QStringLiteral("screenCodes"));
    EXPECT_EQ(choice->accessibleName(), QStringLiteral("Which QR code?"));
    QStringList offered;
    const QList<ListRow*> rows = choice->findChildren<ListRow*>(QStringLiteral("code"));
    for (ListRow* row : rows)
        offered << row->accessibleName() + u'|' + row->accessibleDescription();
    // Codes follow reading order, screen by screen. ACME comes before Beta although Beta lies 10
    // pixels higher, since the two count as one line and are read from left to right. On the
    // second screen the transfer at height 20 precedes the link at 500 in spite of the order they
    // were drawn in. The shop link is left out, but the setup link without a secret stays, with
    // the reader's message as its description.
    EXPECT_EQ(offered, (QStringList{
                           "ACME|jane@example.com",
                           "Beta|bob",
                           "Google Authenticator transfer|2 accounts: user1, user2",
                           "Setup link|The link has no secret.",
                       }));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_TRUE(rows[0]->hasFocus());

    // Escape leaves everything as it was.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(noSheet());
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(pageOpen());

    // From the keyboard: Tab to the second, Return.
    choose("screen");
    // Looked up again because the earlier dialog was closed; its pointer and the rows taken from
    // it must not be used any more.
    choice = sheet();
    ASSERT_TRUE(choice);
    ASSERT_TRUE(choice->findChildren<ListRow*>(QStringLiteral("code")).value(0)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ListRow* beta = choice->findChildren<ListRow*>(QStringLiteral("code")).value(1);
    ASSERT_TRUE(beta->hasFocus());
    QTest::keyClick(beta, Qt::Key_Return);
    // Waits for the right name and not for just a dialog, as the list of codes may still be
    // closing when the account dialog is due.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        ModalSheet* s = sheet(0);
        return s && s->objectName() == QStringLiteral("accountDialog");
    }));
    ModalSheet* details = sheet();
    EXPECT_EQ(details->findChild<QLineEdit*>(QStringLiteral("service"))->text(), QStringLiteral("Beta"));
    click(details, QStringLiteral("Cancel"));
    EXPECT_TRUE(noSheet());

    // The transfer goes to the Google import, as from a picture.
    choose("screen");
    choice = sheet();
    ASSERT_TRUE(choice);
    QTest::mouseClick(choice->findChildren<ListRow*>(QStringLiteral("code")).value(2), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        ModalSheet* s = sheet(0);
        return s && s->accessibleName() == QStringLiteral("Import 2 from Google Authenticator?");
    }));
    click(sheet(), QStringLiteral("Import"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pageOpen(); }));
    EXPECT_EQ(vault->accounts.size(), 2u);
    // The screen was chosen three times, and each time a new screenshot was taken instead of the
    // last one being used again.
    EXPECT_EQ(screen->grabs, 3);
}

// The fake holds its answer back until release(), which leaves the page's work suspended in the
// middle of the screenshot. The answer contains a good setup code, so work that carried on after
// the page was gone would show itself by opening a dialog.
TEST_F(AddScreenTest, LeavingWhileTheDesktopTakesTheScreenshot) {
    screen->wait = true;
    screen->answer = ScreenCapture{ScreenCapture::Outcome::taken, {screenWith({{kAcme, {100, 100}}})}};
    open();
    choose("screen");
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->grabs == 1; }));
    EXPECT_EQ(page->findChild<ListRow*>(QStringLiteral("screen"))->detail(),
              QStringLiteral("Looking for QR codes on the screen…"));
    // A second press while the desktop works asks it nothing more.
    choose("screen");
    QTest::qWait(50);
    EXPECT_EQ(screen->grabs, 1);

    navigator->pop();
    // Waits until the page is really deleted, not just off the top, so that the answer released
    // next arrives when there is no page left to receive it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page; }));
    screen->release();
    // Leaves time for late work to run; checking at once would pass even if a dialog were about to
    // open.
    QTest::qWait(300);
    EXPECT_TRUE(noSheet());
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(vault->accounts.empty());
}

} // namespace
} // namespace veltrin
