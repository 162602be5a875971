/*
 * Drives the QR code sheets in real windows with synthetic mouse and key input: one account's
 * setup link, the export of many accounts as a series of codes, closing when the app leaves the
 * foreground, and the message when there is nothing to export. The fixture gives the tests an
 * active window with a focused button, and a vault stored in a temporary directory. A typical test
 * starts a flow, keeps its task, finds the newest sheet and acts on it by button text. Codes are
 * checked by decoding a grab of the widget. The task is waited for after the sheet has been
 * closed, since the flow ends with it.
 */
#include "ui/qr_sheet.h"

#include "core/async.h"
#include "core/google_migration.h"
#include "core/otpauth_uri.h"
#include "core/qr_image.h"
#include "core/totp.h"
#include "support/memory_key_store.h"
#include "support/sheets.h"
#include "support/wait.h"
#include "ui/message_bar.h"
#include "ui/modal_sheet.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace veltrin;

namespace {
// Every account gets the same secret, 20 bytes of 'k', so tests tell accounts apart by issuer,
// label and options.
AccountPtr account(const QString& issuer, const QString& label, AccountOptions options = {}) {
    return std::make_shared<Account>(newId(), issuer, label, base32Encode(QByteArray(20, 'k')),
                                     std::move(options));
}

class QrSheetTest : public testing::Test {
protected:
    // Declared before the vault so that it is destroyed after it: the vault's file path lies in
    // this directory.
    QTemporaryDir dir;
    std::unique_ptr<QWidget> window;
    // Owned by the window as its child, so it is valid only until TearDown.
    QPushButton* opener = nullptr;
    std::shared_ptr<Vault> vault;

    // Leaves the focus on the opener, which lets tests check that a closing sheet gives it back.
    // If the window never becomes active, the assertion leaves SetUp before the vault exists, and
    // googletest then skips the test body.
    void SetUp() override {
        // The program's first window size: the smallest room a code gets.
        window = std::make_unique<QWidget>();
        window->resize(420, 640);
        opener = new QPushButton(QStringLiteral("Opener"), window.get());
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        opener->setFocus();
        auto key =
            std::make_shared<std::optional<QString>>(QString::fromLatin1(QByteArray(32, 'v').toBase64()));
        vault = std::make_shared<Vault>(dir.filePath(QStringLiteral("vault.json")),
                                        std::make_unique<test::MemoryKeyStore>(key));
    }
    // Destroys the window with its child widgets while the vault and the directory still exist, as
    // members go only after TearDown.
    void TearDown() override { window.reset(); }

    ModalSheet* sheet() { return test::newestSheet(window.get(), 2000); }
    // Skips hidden buttons, so finding one also shows that it is on screen; null means that no
    // visible button has this text.
    static QPushButton* button(ModalSheet* s, const QString& text) {
        for (auto* b : s->findChildren<QPushButton*>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    }
    // The assertion returns from this helper only: after a missing button the test is marked
    // failed but carries on with its next line.
    static void click(ModalSheet* s, const QString& text) {
        QPushButton* b = button(s, text);
        ASSERT_NE(b, nullptr) << text.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // What a camera reads from the code on screen, through our own reader.
    static QString scanned(ModalSheet* s) {
        // A missing and a hidden view count the same. Otherwise the widget is grabbed as painted
        // and passed through an in-memory PNG to the decoder, so the check covers the drawn
        // picture and not just the text behind it.
        auto* view = s->findChild<QrCodeView*>(QStringLiteral("qrCode"));
        if (!view || !view->isVisible())
            return QStringLiteral("<no code>");
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        view->grab().toImage().save(&buffer, "png");
        return decodeQrImage(png);
    }
    QString message() {
        MessageBar* bar = MessageBar::of(window.get());
        return bar && bar->showing() ? bar->text() : QString();
    }
};
} // namespace

TEST_F(QrSheetTest, AnAccountsLinkShowsOnlyAfterShowAndLargeEnoughForAPhone) {
    const struct {
        const char* what;
        AccountPtr account;
        // An account without an issuer is named by its label alone, hence "bob" with no brackets.
        const char* title;
    } rows[] = {
        {"TOTP", account(QStringLiteral("ACME"), QStringLiteral("jane@example.com")),
         "QR code for ACME (jane@example.com)"},
        {"HOTP", account(QString(), QStringLiteral("bob"), {.type = OtpType::hotp, .counter = 4}),
         "QR code for bob"},
    };
    for (const auto& r : rows) {
        auto task = showAccountQr(window.get(), r.account);
        ModalSheet* s = sheet();
        ASSERT_NE(s, nullptr) << r.what;
        EXPECT_EQ(s->accessibleName(), QString::fromUtf8(r.title)) << r.what;
        EXPECT_EQ(s->findChild<QLabel*>(QStringLiteral("warning"))->text(),
                  QStringLiteral("Anyone who sees this code can make this account's login codes."));
        EXPECT_EQ(scanned(s), QStringLiteral("<no code>")) << r.what;
        // Showing a secret takes a choice: Return alone cancels.
        EXPECT_TRUE(button(s, QStringLiteral("Cancel"))->hasFocus()) << r.what;
        EXPECT_TRUE(button(s, QStringLiteral("Cancel"))->isDefault()) << r.what;

        // The counter moves on while the warning shows (a "Next" elsewhere): the code has the new one.
        r.account->counter += 1;
        click(s, QStringLiteral("Show"));
        // The expected link is built after the counter went up, from 4 to 5 in the HOTP row, so a
        // link made when the sheet opened would not match.
        EXPECT_EQ(scanned(s), toOtpauthUri(*r.account)) << r.what;
        auto* view = s->findChild<QrCodeView*>(QStringLiteral("qrCode"));
        EXPECT_GE(view->codeRect().width(), 240) << r.what;
        QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(view);
        EXPECT_EQ(picture->role(), QAccessible::Graphic);
        EXPECT_EQ(picture->text(QAccessible::Name), QStringLiteral("Setup QR code"));
        EXPECT_TRUE(button(s, QStringLiteral("Close"))->hasFocus()) << r.what;

        // Escape goes to whichever widget has the focus, which is the Close button checked just
        // above.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        test::wait(std::move(task));
        EXPECT_TRUE(opener->hasFocus()) << r.what;
    }
}

// Runs each of the three ways of leaving against both flows, six rounds in all, with a new sheet
// each time.
TEST_F(QrSheetTest, CodesCloseWhenTheAppGoesToTheBackground) {
    vault->replaceAccounts({account(QStringLiteral("ACME"), QStringLiteral("jane"))});
    const struct {
        const char* what;
        std::function<void()> away;
    } ways[] = {
        {"another app comes forward",
         [] {
             // Emitting the signal by hand leaves QGuiApplication::applicationState() as it was,
             // so only code connected to the signal notices.
             Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
         }},
        {"the app is hidden",
         [] {
             Q_EMIT qApp->applicationStateChanged(Qt::ApplicationHidden);
         }},
        {"the window is minimised",
         [this] {
             window->setWindowState(Qt::WindowMinimized);
         }},
    };
    const struct {
        const char* what;
        std::function<QCoro::Task<>()> open;
    } flows[] = {
        {"account",
         [this] {
             return showAccountQr(window.get(), vault->accounts[0]);
         }},
        {"export",
         [this] {
             return exportGoogleFlow(window.get(), vault);
         }},
    };
    for (const auto& way : ways) {
        for (const auto& flow : flows) {
            const std::string what = std::string(flow.what) + ", " + way.what;
            auto task = flow.open();
            ModalSheet* s = sheet();
            ASSERT_NE(s, nullptr) << what;
            click(s, QStringLiteral("Show"));
            ASSERT_NE(scanned(s), QStringLiteral("<no code>")) << what;
            way.away();
            // Nothing here presses Close: the flow has to end because of the way the app was left.
            test::wait(std::move(task));
            EXPECT_FALSE(s->isVisible()) << what;

            // Undoes all three ways of leaving, whichever was used, so that the next round starts
            // with an active, unminimised window.
            Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
            window->setWindowState(Qt::WindowNoState);
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        }
    }
}

TEST_F(QrSheetTest, ExportShowsTheChosenAccountsCodeByCode) {
    for (int i = 0; i < 9; ++i)
        vault->addAccount(
            account(QStringLiteral("Service %1").arg(i), QStringLiteral("user%1@example.com").arg(i)));
    vault->addAccount(account(QStringLiteral("Seven"), QStringLiteral("x"), {.digits = 7}));
    // Puts Seven among the accounts that can be exported. From then on vault places and list rows
    // differ: place 2 holds Seven while row 2 is Service 2, so mixing the two up would show in the
    // issuers read back.
    vault->moveAccount(9, 2);
    vault->addAccount(account(QStringLiteral("Minute"), QString(), {.period = 60}));

    auto task = exportGoogleFlow(window.get(), vault);
    ModalSheet* s = sheet();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->accessibleName(), QStringLiteral("Export for Google Authenticator"));
    EXPECT_EQ(
        s->findChild<QLabel*>(QStringLiteral("leftOut"))->text(),
        QStringLiteral("Left out, as Google Authenticator can't take them: Seven (x) (7 digits), Minute "
                       "(60-second codes)."));
    EXPECT_EQ(s->findChild<QLabel*>(QStringLiteral("warning"))->text(),
              QStringLiteral("Anyone who sees these codes can make your login codes."));
    auto* list = s->findChild<QListWidget*>(QStringLiteral("accountList"));
    // Eleven accounts are in the vault; the two named as left out get no row.
    ASSERT_EQ(list->count(), 9);
    for (int i = 0; i < list->count(); ++i)
        EXPECT_EQ(list->item(i)->checkState(), Qt::Checked) << i;
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Service 1 (user1@example.com)"));

    // Space on an account leaves it out; with none chosen there is nothing to show.
    QTest::keyClick(list, Qt::Key_Down);
    // Down has moved from row 0 to row 1, so Space unticks Service 1.
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(button(s, QStringLiteral("Show"))->isEnabled());
    // Leaves a gap in the choice: rows 0 and 2 to 8 are ticked, eight accounts in all.
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(i == 1 ? Qt::Unchecked : Qt::Checked);
    ASSERT_TRUE(button(s, QStringLiteral("Show"))->isEnabled());
    click(s, QStringLiteral("Show"));

    // Eight accounts make two codes; the steps say where the user is.
    auto* position = s->findChild<QLabel*>(QStringLiteral("position"));
    EXPECT_EQ(position->text(), QStringLiteral("1 of 2"));
    EXPECT_FALSE(button(s, QStringLiteral("Previous"))->isEnabled());
    EXPECT_TRUE(button(s, QStringLiteral("Next"))->hasFocus());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(s->findChild<QrCodeView*>(QStringLiteral("qrCode")))
                  ->text(QAccessible::Name),
              QStringLiteral("QR code 1 of 2"));
    QStringList read;
    const QString first = scanned(s);
    // Space presses Next, which has the focus. The first code was read before this because both
    // steps use the same view.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(position->text(), QStringLiteral("2 of 2"));
    EXPECT_FALSE(button(s, QStringLiteral("Next"))->isEnabled());
    EXPECT_TRUE(button(s, QStringLiteral("Previous"))->hasFocus()) << "the focus moves off the spent step";
    const QString second = scanned(s);
    // Each link is parsed by itself and the issuers are joined in code order, so the comparison
    // below catches a lost, repeated or reordered account.
    for (const QString& link : {first, second})
        for (const Account& a : parseGoogleMigration(link))
            read << a.issuer;
    QStringList chosen;
    for (int i = 0; i < 9; ++i)
        if (i != 1)
            chosen << QStringLiteral("Service %1").arg(i);
    EXPECT_EQ(read, chosen);

    // The focus is on Previous now, so the same key steps back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(position->text(), QStringLiteral("1 of 2"));
    // Compares the whole link, so going back must show exactly the same code as before.
    EXPECT_EQ(scanned(s), first);
    click(s, QStringLiteral("Close"));
    test::wait(std::move(task));
    EXPECT_TRUE(opener->hasFocus());
}

TEST_F(QrSheetTest, NothingToExportIsSaidWithoutASheet) {
    const struct {
        const char* what;
        AccountList accounts;
        const char* message;
    } rows[] = {
        {"no accounts", {}, "There are no accounts to export yet."},
        {"none Google Authenticator takes",
         {account(QStringLiteral("Seven"), QString(), {.digits = 7}),
          account(QStringLiteral("Minute"), QString(), {.period = 60})},
         "Google Authenticator can't take any of your accounts: it only has 6- and 8-digit codes that change "
         "every 30 seconds."},
    };
    for (const auto& r : rows) {
        vault->replaceAccounts(r.accounts);
        // Waits straight away with no input, so the flow must finish by itself after putting its
        // text in the window's message bar. The second row also needs its message to replace the
        // first one.
        test::wait(exportGoogleFlow(window.get(), vault));
        EXPECT_EQ(message(), QString::fromUtf8(r.message)) << r.what;
        // Looks at visibility only; a hidden sheet that still exists would pass.
        for (auto* s : window->findChildren<ModalSheet*>())
            EXPECT_FALSE(s->isVisible()) << r.what;
    }
}
