/*
 * Drives the home screen of an authenticator through its real widgets and checks what the user
 * gets: layout, search, cards, keys, clipboard, dialogs, saves and backup notices. A fixture gives
 * each of its tests a vault on disk in a temporary folder, a key store that can be told to fail, a
 * clock the test sets by hand and clipboard timers the test advances. A test usually fills the
 * vault, shows a screen of a chosen size over it, acts by mouse, key, menu or vault call, then
 * reads back the cards, the vault in memory and, for saves, a second vault loaded from the same
 * file. Time moves only when a test changes the clock value, and the screen shows the new time
 * after its next tick. The few tests of plain helper functions need no fixture.
 */
#include "core/totp.h"
#include "support/active_auto_backups.h"
#include "support/manual_timers.h"
#include "support/memory_key_store.h"
#include "support/sheets.h"
#include "support/wait.h"
#include "core/auto_backup.h"
#include "ui/account_list_model.h"
#include "ui/add.h"
#include "ui/card_list_accessible.h"
#include "ui/home.h"
#include "ui/home_card.h"
#include "ui/home_list.h"
#include "ui/message_bar.h"
#include "ui/modal_sheet.h"
#include "ui/navigator.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QDir>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace veltrin {

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using namespace std::chrono_literals;

// Times in these tests are whole microseconds, so 30 seconds is 30 * kSecond = 30'000'000.
constexpr qint64 kSecond = 1'000'000;
// A whole-seconds value that is a multiple of 30 (and of 60).
constexpr qint64 kPeriodStart = 1'700'000'040 * kSecond;

// A key store that can be made to fail or to lose its key after the vault has loaded.
class FlakyKeyStore final : public SecureKeyStore {
public:
    // The mode is looked at on each read: work returns the stored key, fail throws, and lose
    // returns nothing as if the key had gone. Writing is the same in all three.
    enum class Mode { work, fail, lose };
    // The mode comes in as a shared pointer because the vault takes ownership of the store; the
    // test keeps the other pointer and can change the mode at any later moment.
    explicit FlakyKeyStore(std::shared_ptr<Mode> mode)
        : SecureKeyStore(QStringLiteral("flaky"))
        , m_mode(std::move(mode)) {}
    // This is a coroutine, so the error thrown for Mode::fail reaches whoever awaits the task and
    // not the plain call that creates it.
    QCoro::Task<std::optional<QString>> read() override {
        if (*m_mode == Mode::fail)
            throw KeychainError("The keychain refused.");
        if (*m_mode == Mode::lose)
            co_return std::nullopt;
        co_return std::optional<QString>(m_value);
    }
    // Stores the value whatever the mode, so a key written before a switch to lose is still there
    // when the mode goes back to work.
    QCoro::Task<> write(QString value) override {
        m_value = value;
        co_return;
    }

private:
    // The same object as the fixture's keyMode, not a copy of it.
    std::shared_ptr<Mode> m_mode;
    // Empty until the first write, so a new vault finds no key at first, even in Mode::work.
    std::optional<QString> m_value;
};

// The members are destroyed in reverse order of declaration, so the screen goes before the clock
// values its lambda reads, and the temporary folder goes last, after the vault whose file lies in
// it. Keep that order when adding a member.
class HomeTest : public testing::Test {
protected:
    QTemporaryDir dir;
    // Starts as work so that SetUp can load the vault; a test switches it by assigning through the
    // pointer.
    std::shared_ptr<FlakyKeyStore::Mode> keyMode =
        std::make_shared<FlakyKeyStore::Mode>(FlakyKeyStore::Mode::work);
    std::shared_ptr<Vault> vault;
    // What the screen's clock returns, in microseconds since the Unix epoch. It begins exactly at
    // a period start, so 30-second codes have their full 30 seconds left until a test moves it.
    qint64 now = kPeriodStart;
    // Goes up by one each time a screen made by show() asks for the time. Tests set it to zero and
    // use it to count the reads of a redraw or to notice that the screen's own timer fired.
    int clockReads = 0;
    // Stands in for real timers when the clipboard is to be cleared, so a test can pass 30 seconds
    // without waiting for them.
    test::ManualTimers timers;
    // Empty until a test calls show() or builds a screen itself; the helpers below that look for
    // widgets need it to be set.
    std::unique_ptr<HomeScreen> home;

    // The vault is loaded before a test adds anything, and the timer source is replaced before a
    // copy can start a timer.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        vault = std::make_shared<Vault>(dir.filePath(QStringLiteral("vault.json")),
                                        std::make_unique<FlakyKeyStore>(keyMode));
        test::wait(vault->load());
        setClearingTimerSource(timers.source());
        // A known text tells the two quiet outcomes apart: it is still there when nothing was
        // copied, while a cleared clipboard reads as an empty string.
        QGuiApplication::clipboard()->setText(QStringLiteral("nothing copied"));
    }

    // The screen goes first, while all that it uses is still in place. The timer source and the
    // palette are shared by the whole process, so both are put back for the next test; the source
    // in particular must not outlive the fixture's timers.
    void TearDown() override {
        home.reset();
        setClearingTimerSource({});
        Palette::setCurrent(darkPalette());
    }

    // Puts a new account in the vault and returns the same shared object, so a test can change it
    // in place or compare it with the account of a card. The serial number counts on across tests
    // in one process. It gives the id as 32 hexadecimal digits and the secret as ten bytes: serial
    // 7 becomes "7kkkkkkkkk" before base32, which makes 16 characters without padding.
    AccountPtr add(const QString& issuer, const QString& label = {}, AccountOptions options = {}) {
        static int serial = 0;
        ++serial;
        // Every account its own secret, so that their codes differ.
        auto account = std::make_shared<Account>(
            QStringLiteral("%1").arg(serial, 32, 16, QLatin1Char('0')), issuer, label,
            base32Encode(QByteArray::number(serial).leftJustified(10, 'k')), std::move(options));
        vault->addAccount(account);
        return account;
    }
    // The issuers run from "Service 0" to "Service n-1" with empty labels, so a search for
    // "service" finds every one of them.
    void addMany(int n) {
        for (int i = 0; i < n; ++i)
            add(QStringLiteral("Service %1").arg(i));
    }

    // Builds a new screen over the vault and waits until its window is exposed. A second call
    // replaces the first screen, so card and widget pointers taken before it are no longer valid.
    // Many expectations on which cards are in view depend on the default height of 700.
    HomeScreen& show(int width, int height = 700) {
        home = std::make_unique<HomeScreen>(vault, nullptr, [this] {
            ++clockReads;
            return now;
        });
        home->resize(width, height);
        home->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(home.get()));
        return *home;
    }

    // The window as on screen, and as a full paint of the screen draws it.
    QImage onScreen() const {
        // Repaints are posted, not done at once, so pending events are run first; without this the
        // grab could show the picture from before the last change. Both pictures are converted to
        // the same format so that comparing them compares only the pixels.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return home->screen()->grabWindow(home->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Grabbing the widget renders it and its children afresh, so the result does not depend on
    // which parts were marked for repainting before.
    QImage fullPaint() const { return home->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    CardArea* area() const { return home->cardArea(); }
    std::vector<AccountCard*> cards() const { return area()->cardsInView(); }
    // Returns null for an account whose card is not in view, be it scrolled away or left out by
    // the search; tests use that to ask whether an account is on screen.
    AccountCard* card(const AccountPtr& account) const {
        for (AccountCard* c : cards())
            if (c->account() == account)
                return c;
        return nullptr;
    }
    // The titles of the cards in view, in the order shown. Compare order(), which reads the
    // issuers from the vault and so takes no notice of search or scrolling.
    QStringList titles() const {
        QStringList list;
        for (AccountCard* c : cards())
            list << accountTitle(*c->account());
        return list;
    }
    QStringList order() const {
        QStringList list;
        for (const AccountPtr& a : vault->accounts)
            list << a->issuer;
        return list;
    }
    // Finds a widget by its object name and type at any depth, or null if there is none. Renaming
    // an object in the screen therefore breaks the tests that look for it.
    template <typename T> T* named(const char* name) const {
        return home->findChild<T*>(QString::fromLatin1(name));
    }
    void search(const QString& text) { named<QLineEdit>("search")->setText(text); }
    // Sends the key straight to the card area, so it arrives there whichever widget has the focus.
    // Tests about focus send keys to the focused widget instead.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(area(), k, mods); }
    QString clipboard() const { return QGuiApplication::clipboard()->text(); }
    // An empty string stands for no message bar at all, so a test can wait for a message by
    // waiting for text.
    QString message() const {
        MessageBar* bar = MessageBar::of(home.get());
        return bar ? bar->text() : QString();
    }
    // The vault as a fresh load from its file reads it.
    std::shared_ptr<Vault> reloaded() const {
        // The key is copied out of the live store into one in memory, and the second vault opens
        // the same file with it. That proves what was written and not just what is held in memory.
        // It reads through the flaky store, so the mode must be work at that moment.
        auto copy = std::make_shared<Vault>(
            vault->file, std::make_unique<test::MemoryKeyStore>(
                             std::make_shared<std::optional<QString>>(test::wait(vault->keyStore().read()))));
        test::wait(copy->load());
        return copy;
    }

    // The More menu of a card, open.
    QMenu* menuOf(const AccountPtr& account) {
        // Opens the menu by clicking the card's button, so the account must have a card in view.
        AccountCard* c = card(account);
        EXPECT_NE(c, nullptr);
        c->moreButton()->click();
        EXPECT_NE(c->openMenu(), nullptr);
        return c->openMenu();
    }
    // Writes each entry as its text and its data value, such as "Edit=edit", so that one
    // comparison covers wording, value and order.
    static QStringList entries(QMenu* menu) {
        QStringList list;
        for (QAction* a : menu->actions())
            list << a->text() + QStringLiteral("=") + a->data().toString();
        return list;
    }
    // Picks a menu entry by its data value and not by its text. It returns void because the fatal
    // assertions of googletest can only be used in such a function.
    void choose(const AccountPtr& account, const char* value) {
        QMenu* menu = menuOf(account);
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions()) {
            if (a->data().toString() == QLatin1String(value)) {
                // The menu is closed before the action runs, so that a dialog opened by the action
                // does not come up under an open menu. The action has to outlive close() for the
                // next line to work.
                menu->close();
                a->trigger();
                QTest::qWait(0);
                return;
            }
        }
        FAIL() << "no menu entry " << value;
    }
    ModalSheet* sheet(const char* name) const {
        return test::newestSheet(home.get(), 2000, QString::fromLatin1(name));
    }
};

// --- Shared helpers ---

TEST(GroupCode, SplitsSixAndEightCharacterCodes) {
    // Codes of six and eight characters are split in the middle and other lengths stay as they
    // are, the empty one too. Only the length counts, as "abcdef" shows.
    const std::pair<const char*, const char*> cases[] = {
        {"123456", "123 456"},
        {"12345678", "1234 5678"},
        {"1234567", "1234567"},
        {"12345", "12345"},
        {"", ""},
        {"abcdef", "abc def"},
    };
    for (const auto& [code, shown] : cases)
        EXPECT_EQ(groupCode(QString::fromLatin1(code)), QString::fromLatin1(shown)) << code;
    EXPECT_EQ(spokenCode(QStringLiteral("123456")), QStringLiteral("1 2 3 4 5 6"));
}

// A single space is not empty, so it wins over the label; an account with neither name has an
// empty title.
TEST(AccountTitle, IsTheIssuerUnlessEmptyAndNothingIsTrimmed) {
    const auto title = [](const char* issuer, const char* label) {
        return accountTitle(Account(QString(), QString::fromLatin1(issuer), QString::fromLatin1(label),
                                    QStringLiteral("JBSWY3DPEHPK3PXP")));
    };
    EXPECT_EQ(title("Codehub", "me"), QStringLiteral("Codehub"));
    EXPECT_EQ(title("", "me"), QStringLiteral("me"));
    EXPECT_EQ(title(" ", "me"), QStringLiteral(" "));
    EXPECT_EQ(title("", ""), QString());
}

// --- Layout ---

TEST_F(HomeTest, WidthDecidesTheLayoutAt760Pixels) {
    add(QStringLiteral("Codehub"));
    // 760 is the first wide width and 759 the last narrow one, so the two checks pin the limit
    // from both sides.
    show(760);
    EXPECT_TRUE(home->wideLayout());
    EXPECT_TRUE(named<Sidebar>("sidebar")->isVisible());
    EXPECT_TRUE(named<QLabel>("footerHint")->isVisible());
    EXPECT_EQ(named<QLabel>("footerHint")->text(),
              QStringLiteral("Click (Copy) · Enter (Copy) · Arrows (Navigate)"));
    EXPECT_FALSE(named<QPushButton>("fab")->isVisible());
    EXPECT_EQ(area()->arrangement(), CardArea::Arrangement::grid);

    home->resize(759, 700);
    QTest::qWait(0);
    EXPECT_FALSE(home->wideLayout());
    EXPECT_FALSE(named<Sidebar>("sidebar")->isVisible());
    EXPECT_TRUE(named<QPushButton>("fab")->isVisible());
    EXPECT_EQ(named<QPushButton>("fab")->text(), QStringLiteral("Add account"));
    EXPECT_TRUE(named<QToolButton>("settingsButton")->isVisible());
    EXPECT_EQ(named<QToolButton>("settingsButton")->toolTip(), QStringLiteral("Settings"));
    EXPECT_EQ(area()->arrangement(), CardArea::Arrangement::reorderableList);
    // The card survives the switch with its account.
    ASSERT_EQ(cards().size(), 1u);
    EXPECT_TRUE(cards()[0]->isVisible());
}

TEST_F(HomeTest, GridColumnsFollowTheInnerWidth) {
    add(QStringLiteral("A"));
    show(1100);
    // The grid's inner width is the window less the sidebar, its divider and two 20-pixel margins; a
    // column more comes only when every tile stays wide enough for its whole top row.
    const int tile = AccountCard::wholeTopRowWidth();
    // At 760 one column is expected whatever a tile needs. The loop adds two widths for each
    // further column: the first that fits it and the one a pixel below.
    std::vector<std::pair<int, int>> cases = {{760, 1}};
    for (int columns = 2; columns <= 4; ++columns) {
        // 221 is the sidebar with its divider, 40 the two margins and 14 the gap between tiles. If
        // a tile needed 300 pixels, two columns would start at 221 + 40 + 600 + 14 = 875, so 874
        // must still give one column.
        const int from = 221 + 40 + columns * tile + (columns - 1) * 14;
        cases.insert(cases.end(), {{from - 1, columns - 1}, {from, columns}});
    }
    for (const auto& [width, columns] : cases) {
        home->resize(width, 700);
        QTest::qWait(0);
        SCOPED_TRACE(width);
        EXPECT_EQ(area()->viewport()->width(), width - 221);
        EXPECT_EQ(area()->columns(), columns);
        const QRect first = area()->slotRect(0);
        EXPECT_EQ(first.topLeft(), QPoint(20, 20));
        EXPECT_EQ(first.height(), 184);
        EXPECT_GE(first.width(), tile);
        // QRect::right() is the last pixel inside the rectangle, hence the + 1. One pixel of
        // tolerance is left because the inner width need not divide evenly among the columns.
        EXPECT_NEAR(area()->slotRect(columns - 1).right() + 1, width - 221 - 20, 1);
        // The vault holds one account, so this slot has no card: slotRect works out positions past
        // the last account too. The second row begins at 20 + 184 + 14 = 218.
        EXPECT_EQ(area()->slotRect(columns).top(), 20 + 184 + 14);
        if (columns > 1) {
            EXPECT_NEAR(area()->slotRect(1).left() - first.right() - 1, 14, 1);
        }
    }
}

TEST_F(HomeTest, TheSearchHintReadsWholeAtEveryWideWidth) {
    add(QStringLiteral("A"));
    show(1100);
    auto* search = named<QLineEdit>("search");
    // Measured with the field's own font, so the check holds whatever font the test machine uses.
    const int hint = search->fontMetrics().horizontalAdvance(search->placeholderText());
    for (const int width : {760, 800, 840, 900, 1100}) {
        home->resize(width, 700);
        QTest::qWait(0);
        SCOPED_TRACE(width);
        // After the search icon's 40 pixels.
        EXPECT_GE(search->width(), 40 + hint);
        EXPECT_TRUE(search->isVisible());
    }
    // Beside the title where it fits, on a row of its own where it does not.
    home->resize(760, 700);
    QTest::qWait(0);
    // Taken in the screen's coordinates, since the field may sit in different parents. A larger y
    // is lower down, so the field must move up when the window widens to 1100.
    const int narrowTop = search->mapTo(home.get(), QPoint()).y();
    home->resize(1100, 700);
    QTest::qWait(0);
    EXPECT_LT(search->mapTo(home.get(), QPoint()).y(), narrowTop);
}

// Each width gets a newly built screen, and three cards are measured: a long TOTP line, a website
// too wide for its pill, and a HOTP line made long by a five-digit counter.
TEST_F(HomeTest, TheWebsiteGetsItsWidthFirstAndTheKindLineStillReadsWholeInTheGrid) {
    // A website pill of about 170 pixels (the most a pill takes), beside the longest usual kind line.
    const QString website = QStringLiteral("accounts.longer-example.com");
    // Wider than the 170 pixels a pill may take, so this one must be held to that width while the
    // shorter names keep their natural one.
    const QString longest = QStringLiteral("a-very-long-subdomain.of-an-example-website.com");
    const auto wide =
        add(QStringLiteral("Shop"), QStringLiteral("me"), {.digits = 8, .period = 60, .domains = {website}});
    const auto cut = add(QStringLiteral("Bank"), QStringLiteral("me"), {.domains = {longest}});
    const auto hotp =
        add(QStringLiteral("Vpn"), QStringLiteral("me"),
            {.type = OtpType::hotp, .counter = 10300, .domains = {QStringLiteral("vpn.example.com")}});
    for (const int width : {800, 1100, 1280, 1920}) {
        show(width);
        SCOPED_TRACE(width);
        const QFontMetricsF caps(CapsLabel::font());
        for (const auto& account : {wide, cut, hotp}) {
            const AccountCard::TopRow row = card(account)->topRow();
            // The line is measured in upper case with the font of the caps label; measuring the
            // text as kindText() returns it would ask for too little room.
            EXPECT_GE(row.kind.width(), caps.horizontalAdvance(card(account)->kindText().toUpper()))
                << account->issuer.toStdString();
            const qreal natural = Pill::sizeFor(account->domains.first()).width();
            EXPECT_DOUBLE_EQ(row.pill.width(), std::min<qreal>(natural, 170))
                << account->issuer.toStdString();
            // At least ten pixels stay free between the end of the kind line and the pill.
            EXPECT_LE(row.kind.right() + 10, row.pill.left());
        }
    }
}

TEST_F(HomeTest, NarrowLayoutSearchesOnlyFromFourAccounts) {
    addMany(3);
    show(420);
    EXPECT_FALSE(named<QLineEdit>("search")->isVisible());
    // The fourth account brings the field at once: nothing is called between adding it and the
    // check, so the screen has to react to the vault's own notice.
    add(QStringLiteral("Fourth"));
    EXPECT_TRUE(named<QLineEdit>("search")->isVisible());
    EXPECT_EQ(named<QLineEdit>("search")->placeholderText(), QStringLiteral("Search accounts or websites…"));

    // The wide layout always has it, even with no account.
    vault->replaceAccounts({});
    home->resize(1100, 700);
    QTest::qWait(0);
    EXPECT_TRUE(named<QLineEdit>("search")->isVisible());
}

// A search changes the arrangement from the reorderable list to the plain one, and the cards must
// not jump when it does. The query matches all three accounts, so the third slot is a real one in
// both.
TEST_F(HomeTest, ListKeepsItsMarginsAndGaps) {
    addMany(3);
    show(420);
    const int width = area()->viewport()->width();
    EXPECT_EQ(area()->slotRect(0), QRect(16, 4, width - 32, 184));
    // A slot takes 184 + 12 = 196 pixels, so the second begins at 200 and the third, below, at 4 +
    // 392 = 396.
    EXPECT_EQ(area()->slotRect(1).top(), 4 + 184 + 12);
    search(QStringLiteral("service"));
    EXPECT_EQ(area()->arrangement(), CardArea::Arrangement::list);
    EXPECT_EQ(area()->slotRect(2).top(), 4 + 2 * (184 + 12));
}

// --- Account area ---

TEST_F(HomeTest, EmptyVaultAndEmptySearchSayDifferentThings) {
    // With no accounts the text invites the user to add one; with accounts but no match it speaks
    // of the search. Once a card shows, the text is empty.
    show(1100);
    EXPECT_EQ(area()->emptyText(), QStringLiteral("No accounts yet.\nAdd one to scan a setup QR code."));
    EXPECT_TRUE(cards().empty());
    add(QStringLiteral("Codehub"));
    search(QStringLiteral("zzz"));
    EXPECT_EQ(area()->emptyText(), QStringLiteral("No accounts match your search."));
    EXPECT_TRUE(cards().empty());
    search(QString());
    EXPECT_EQ(area()->emptyText(), QString());
    EXPECT_EQ(cards().size(), 1u);
}

TEST_F(HomeTest, SearchMatchesIssuerLabelAndWebsitesTrimmedAndCaseless) {
    add(QStringLiteral("Codehub"), QStringLiteral("me@work.example"));
    add(QStringLiteral("Mailbox"), QStringLiteral("personal"),
        {.domains = {QStringLiteral("mail.example.org")}});
    add(QString(), QStringLiteral("bank-login"));
    add(QStringLiteral("Chat"), QString(), {.domains = {QStringLiteral("CHAT.io")}});
    show(1100);
    // Each query is trimmed and compared without regard to case on either side, so "chat.io" finds
    // a website stored as "CHAT.io". "example" finds one account by its label and another by its
    // website. Blanks alone count as no query and show all four.
    const std::pair<const char*, QStringList> cases[] = {
        {"hub", {"Codehub"}},
        {"  CODEHUB  ", {"Codehub"}},
        {"mail.example.org", {"Mailbox"}},
        {"example", {"Codehub", "Mailbox"}},
        {"chat.io", {"Chat"}},
        {"LOGIN", {"bank-login"}},
        {"   ", {"Codehub", "Mailbox", "bank-login", "Chat"}},
        {"nothing", {}},
    };
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(query);
        search(QString::fromUtf8(query));
        EXPECT_EQ(titles(), expected);
        // Each new query puts the selection back to the first place, and the index stays 0 even
        // when nothing matches.
        EXPECT_EQ(home->selectedIndex(), 0);
        // The badge counts every account, not the visible ones.
        EXPECT_EQ(named<CountBadge>("countBadge")->value(), 4);
    }
}

TEST_F(HomeTest, OnlyCardsInViewExistAndOneRedrawReadsTheClockOnce) {
    addMany(300);
    show(1100);
    const auto inView = cards();
    EXPECT_GE(inView.size(), 3u * area()->columns()); // three rows in 700 pixels
    EXPECT_LE(inView.size(), 18u);
    // This counts all card widgets that exist, including those not in view, so its limit is a
    // little above the 18 allowed in view. It must not grow with the 300 accounts.
    EXPECT_LE(home->findChildren<AccountCard*>().size(), 24);
    clockReads = 0;
    home->listModel()->tick();
    // One reading serves all the cards of a redraw. With a reading per card, two cards could fall
    // on different sides of a period's end.
    EXPECT_EQ(clockReads, 1);

    // Scrolling to the end shows the last accounts with the same few widgets.
    area()->verticalScrollBar()->setValue(area()->verticalScrollBar()->maximum());
    EXPECT_EQ(cards().back()->account(), vault->accounts.back());
    EXPECT_LE(home->findChildren<AccountCard*>().size(), 24);
}

// The store says what changed (a page, the browser extension or a restore changed it); nobody asks for a
// redraw. The selection stays with its account, also among the results of a search.
TEST_F(HomeTest, ChangesMadeElsewhereShowAtOnce) {
    const auto first = add(QStringLiteral("First"));
    show(1100);
    const auto second = add(QStringLiteral("Second"));
    ASSERT_EQ(cards().size(), 2u);
    EXPECT_EQ(named<CountBadge>("countBadge")->value(), 2);
    area()->focusPosition(1);

    // The second account was selected at position 1 and moves to 0; its card must still be the
    // selected one.
    vault->moveAccount(1, 0);
    EXPECT_EQ(cards().front()->account(), second);
    EXPECT_TRUE(card(second)->model().selected);
    vault->changeAccount(first, [](Account& a) { a.issuer = QStringLiteral("Renamed"); });
    EXPECT_EQ(accountTitle(*card(first)->account()), QStringLiteral("Renamed"));

    // "re" matches "Renamed" but not "Second", and it will match "Read later" as well, so the
    // filter is applied again when the next account arrives.
    named<QLineEdit>("search")->setText(QStringLiteral("re"));
    ASSERT_EQ(cards().size(), 1u);
    const auto third = add(QStringLiteral("Read later"));
    ASSERT_EQ(cards().size(), 2u);
    EXPECT_EQ(cards().back()->account(), third);
    vault->removeAccount(first);
    ASSERT_EQ(cards().size(), 1u);
    EXPECT_EQ(cards().front()->account(), third);
    // Three accounts less the removed one leaves two, though the search lets only one of them
    // show.
    EXPECT_EQ(named<CountBadge>("countBadge")->value(), 2);

    vault->replaceAccounts({});
    EXPECT_TRUE(cards().empty());
    EXPECT_EQ(area()->emptyText(), QStringLiteral("No accounts yet.\nAdd one to scan a setup QR code."));
}

// --- The card ---

TEST_F(HomeTest, CardShowsItsKindWebsiteTitleAndAccountName) {
    // Two websites are given and the card has room for its digits, period and kind; the kind line
    // shows the period for TOTP and the counter for HOTP, as in "#4".
    const auto totp =
        add(QStringLiteral("Codehub"), QStringLiteral("me@example.com"),
            {.digits = 8, .period = 60, .domains = {QStringLiteral("codehub.io"), QStringLiteral("b.io")}});
    const auto hotp = add(QString(), QStringLiteral("only-label"), {.type = OtpType::hotp, .counter = 4});
    show(1100);
    EXPECT_EQ(card(totp)->kindText(), QStringLiteral("TOTP · 8 digits · 60s"));
    EXPECT_EQ(card(hotp)->kindText(), QStringLiteral("HOTP · 6 digits · #4"));
    EXPECT_EQ(card(totp)->shownCode(), groupCode(totp->codeAt(DateTime::fromUnixMicros(now))));
    EXPECT_EQ(card(hotp)->shownCode(), groupCode(hotp->codeAt(DateTime::fromUnixMicros(now))));
    EXPECT_FALSE(card(totp)->nextButton()->isVisible());
    EXPECT_TRUE(card(hotp)->nextButton()->isVisible());
    EXPECT_EQ(card(totp)->moreButton()->toolTip(), QStringLiteral("More"));
    // A counter-based code does not run out, so there is no share of a ring to draw and it cannot
    // become urgent.
    EXPECT_FALSE(card(hotp)->ringShare().has_value());
    EXPECT_FALSE(card(hotp)->urgent());
}

// A screen reader reaches every account in the order shown, in view or not: the list has an item for each,
// reading issuer, account name, the code digit by digit and the seconds left. One item at a time has the
// focus; moving to one shows its card; its actions copy, select and move it, as Alt and an arrow do.
TEST_F(HomeTest, ScreenReadersReachEveryAccountInOrderAndActOnIt) {
    std::vector<AccountPtr> accounts;
    // Thirty accounts, and one more below without an issuer, are far more than fit in 700 pixels,
    // so the list must offer items for accounts that have no card widget.
    for (int i = 0; i < 30; ++i)
        accounts.push_back(
            add(QStringLiteral("Service %1").arg(i), QStringLiteral("user%1@example.com").arg(i)));
    const auto bare = add(QString(), QStringLiteral("only-label"), {.type = OtpType::hotp});
    show(420, 700);
    area()->setFocus();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(area());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Accounts"));
    ASSERT_EQ(list->childCount(), 31);
    const auto item = [&](int i) {
        return list->child(i);
    };
    for (int i = 0; i < 30; ++i) {
        const QString code = accounts[size_t(i)]->codeAt(DateTime::fromUnixMicros(now));
        ASSERT_NE(item(i), nullptr) << i;
        EXPECT_EQ(item(i)->role(), QAccessible::ListItem);
        EXPECT_EQ(item(i)->text(QAccessible::Name),
                  QStringLiteral("Service %1, user%1@example.com, ").arg(i) + spokenCode(code));
        // The clock stands at the start of a period, so all 30 seconds are left.
        EXPECT_EQ(item(i)->text(QAccessible::Description),
                  QStringLiteral("TOTP · 6 digits · 30s, 30 seconds left"));
        EXPECT_EQ(list->indexOfChild(item(i)), i);
        EXPECT_EQ(item(i), item(i)) << "the same item each time it is asked for";
        // An item counts as off screen exactly when its account has no card in view.
        EXPECT_EQ(item(i)->state().offscreen, card(accounts[size_t(i)]) == nullptr) << i;
    }
    EXPECT_TRUE(item(30)->text(QAccessible::Name).startsWith(QStringLiteral("only-label, ")));
    EXPECT_EQ(item(30)->text(QAccessible::Description), QStringLiteral("HOTP · 6 digits · #0"));
    EXPECT_EQ(list->child(31), nullptr);

    // One focused item, the selected one.
    const auto focused = [&] {
        // Collects every focused item, not just the first, so that two focused items at once would
        // fail the comparison.
        QList<int> which;
        for (int i = 0; i < list->childCount(); ++i)
            if (item(i)->state().focused)
                which << i;
        return which;
    };
    EXPECT_EQ(focused(), QList<int>{0});

    // Moving to an item far down shows its card and selects it.
    ASSERT_TRUE(item(25)->state().offscreen);
    // The item has no card at this point. Setting the focus through the accessibility action must
    // scroll the list so that a card is there right afterwards.
    item(25)->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_FALSE(item(25)->state().offscreen);
    ASSERT_NE(card(accounts[25]), nullptr);
    EXPECT_TRUE(card(accounts[25])->model().selected);
    EXPECT_EQ(focused(), QList<int>{25});
    // Arrow keys keep the selected card in view.
    for (int i = 0; i < 5; ++i)
        key(Qt::Key_Down);
    // Five steps down from position 25 lead to 30, the last account.
    ASSERT_NE(card(bare), nullptr);
    EXPECT_TRUE(card(bare)->model().selected);

    // Pressing an item copies its code.
    item(3)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clipboard(), accounts[3]->codeAt(DateTime::fromUnixMicros(now)));

    // The buttons of a card in view are its item's children.
    QAccessibleInterface* more = QAccessible::queryAccessibleInterface(card(accounts[3])->moreButton());
    // Both directions are checked: the button names the item as its parent, and the item has the
    // button as its last child. A screen reader may walk the tree either way.
    EXPECT_EQ(more->parent(), item(3));
    EXPECT_EQ(item(3)->child(item(3)->childCount() - 1), more);

    // Moving: by the item's action and by Alt and an arrow; the selection goes with the account.
    EXPECT_FALSE(item(0)->actionInterface()->actionNames().contains(QStringLiteral("Move earlier")));
    // The item goes from position 3 to 2; the two presses of Alt and Down that follow take it from
    // 2 to 4. The focused position must go along each time.
    item(3)->actionInterface()->doAction(QStringLiteral("Move earlier"));
    EXPECT_EQ(order().mid(0, 5),
              (QStringList{"Service 0", "Service 1", "Service 3", "Service 2", "Service 4"}));
    EXPECT_EQ(focused(), QList<int>{2});
    key(Qt::Key_Down, Qt::AltModifier);
    key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(order().mid(0, 5),
              (QStringList{"Service 0", "Service 1", "Service 2", "Service 4", "Service 3"}));
    EXPECT_EQ(focused(), QList<int>{4});
    EXPECT_EQ(reloaded()->accounts[4]->issuer, QStringLiteral("Service 3"));

    // A search's results read the same way and cannot be reordered.
    search(QStringLiteral("Service 2"));
    EXPECT_EQ(list->childCount(), 1 + 10); // "Service 2" and "Service 20" to "Service 29"
    EXPECT_FALSE(item(0)->actionInterface()->actionNames().contains(QStringLiteral("Move later")));
    // The shortcut is pressed during a search too, because a position among the results is not a
    // position in the vault; the order has to stay as it was.
    key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(order().mid(0, 5),
              (QStringList{"Service 0", "Service 1", "Service 2", "Service 4", "Service 3"}));
    // Eleven results have the indexes 0 to 10, so 11 is the first one past the end and gives null.
    EXPECT_EQ(list->child(11), nullptr);
}

// Tab visits the controls in reading order, the cards' buttons in the order the cards show, in both
// layouts; the count reads as a number of accounts.
TEST_F(HomeTest, TabFollowsTheScreenInBothLayouts) {
    add(QStringLiteral("Alpha"));
    // A counter-based account in second place adds a "Next code" stop to its card, which shows
    // whether the buttons are visited card by card.
    add(QStringLiteral("Bravo"), {}, {.type = OtpType::hotp});
    add(QStringLiteral("Charlie"));
    add(QStringLiteral("Delta"));
    // Starts at the given widget and notes the accessible name of the focused one before each
    // press of Tab, so the number of steps is the number of names. A lost focus shows up as "-"
    // instead of stopping the test.
    const auto tour = [&](QWidget* from, int steps) {
        // A widget gets the keyboard focus only in an active window, so the window is activated
        // first.
        home->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(home.get()));
        from->setFocus();
        QStringList visited;
        for (int i = 0; i < steps; ++i) {
            QWidget* focused = QApplication::focusWidget();
            QAccessibleInterface* face = focused ? QAccessible::queryAccessibleInterface(focused) : nullptr;
            visited << (face ? face->text(QAccessible::Name) : QStringLiteral("-"));
            QTest::keyClick(focused ? focused : home.get(), Qt::Key_Tab);
        }
        return visited.join(QStringLiteral(" | "));
    };
    // Four cards take 4 * 196 = 784 pixels in the narrow list, so a height of 1000 keeps all of
    // them and their buttons in view.
    show(420, 1000);
    EXPECT_EQ(
        tour(named<QToolButton>("settingsButton"), 9),
        QStringLiteral(
            "Settings | Search accounts or websites | Accounts | More | Next code | More | More | More | "
            "Add account"));
    EXPECT_EQ(named<CountBadge>("countBadge")->accessibleName(), QStringLiteral("4 accounts"));

    home->resize(1100, 1000);
    QTest::qWait(0);
    ASSERT_TRUE(home->wideLayout());
    EXPECT_EQ(tour(named<QLineEdit>("search"), 8),
              QStringLiteral(
                  "Search accounts or websites | Add account | Accounts | More | Next code | More | More | "
                  "More"));
}

// Widening or narrowing keeps the first card in view first, its row whole at the top, instead of the old
// scroll offset cutting a row in half.
TEST_F(HomeTest, AChangeOfLayoutKeepsTheFirstCardInViewWhole) {
    addMany(40);
    show(420, 700);
    // The eighth card begins at 4 + 7 * 196 = 1376 and the view now at 1462, so 86 of the card's
    // 184 pixels are cut off. The seventh ended at 1364 and is out of view.
    area()->verticalScrollBar()->setValue(7 * 196 + 90); // part of the way into the eighth card
    const int first = area()->firstInView();
    ASSERT_EQ(first, 7);
    // Cards wholly above the view are skipped, since such a widget may still exist with a negative
    // position.
    const auto topCard = [&] {
        // The highest card that shows, at least a row of pixels of it.
        AccountCard* top = nullptr;
        for (AccountCard* c : cards())
            if (c->geometry().bottom() >= 0 && (!top || c->y() < top->y()))
                top = c;
        return top;
    };
    home->resize(1100, 700);
    QTest::qWait(0);
    ASSERT_TRUE(home->wideLayout());
    const int columns = area()->columns();
    AccountCard* top = topCard();
    ASSERT_NE(top, nullptr);
    // One gap above the row means that the row before it ends exactly at the top edge of the view.
    EXPECT_EQ(top->y(), CardArea::kGridGap);
    // Integer division finds the first position of the row that holds the old first card: with
    // three columns, 7 / 3 * 3 = 6.
    EXPECT_EQ(top->model().position, first / columns * columns);
    home->resize(420, 700);
    QTest::qWait(0);
    EXPECT_EQ(topCard()->y(), CardArea::kListGap);
    // The way back starts from the grid's first card, so with three columns the list begins at
    // position 6 and not at 7 again.
    EXPECT_EQ(topCard()->model().position, first / columns * columns);
}

// A label equal to the issuer is read once, an empty code becomes "no code", one second is
// singular, and a missing time leaves that part out.
TEST(AccountItem, ReadsItsNamesItsCodeDigitByDigitAndTheSecondsLeft) {
    const Account both(QStringLiteral("id"), QStringLiteral("Codehub"), QStringLiteral("me@example.com"),
                       QStringLiteral("JBSWY3DPEHPK3PXP"));
    const Account same(QStringLiteral("id"), QStringLiteral("Codehub"), QStringLiteral("Codehub"),
                       QStringLiteral("JBSWY3DPEHPK3PXP"));
    const Account labelOnly(QStringLiteral("id"), QString(), QStringLiteral("me"),
                            QStringLiteral("JBSWY3DPEHPK3PXP"));
    EXPECT_EQ(accountItemName(both, QStringLiteral("123456")),
              QStringLiteral("Codehub, me@example.com, 1 2 3 4 5 6"));
    EXPECT_EQ(accountItemName(same, QStringLiteral("123456")), QStringLiteral("Codehub, 1 2 3 4 5 6"));
    EXPECT_EQ(accountItemName(labelOnly, QString()), QStringLiteral("me, no code"));
    EXPECT_EQ(accountItemDescription(both, 1), QStringLiteral("TOTP · 6 digits · 30s, 1 second left"));
    EXPECT_EQ(accountItemDescription(both, 2), QStringLiteral("TOTP · 6 digits · 30s, 2 seconds left"));
    EXPECT_EQ(accountItemDescription(both, std::nullopt), QStringLiteral("TOTP · 6 digits · 30s"));
}

// A tick repaints only what it changes; what the window shows must still be what a full paint draws, also
// after an account was edited in place (as the edit dialog does).
TEST_F(HomeTest, WindowAfterTicksAndAnEditInPlaceIsWhatAFullPaintDraws) {
    const auto first = add(QStringLiteral("Codehub"), QStringLiteral("me@example.com"),
                           {.domains = {QStringLiteral("codehub.io")}});
    add(QStringLiteral("Mailbox"), QStringLiteral("you@example.com"));
    show(420, 640);
    // Moves the clock and then redraws directly, so the test does not wait for the screen's own
    // timer.
    const auto tick = [&](qint64 seconds) {
        now += seconds * kSecond;
        home->listModel()->tick();
    };
    // Besides checking the start, this finishes all pending repaints, so that the spy installed
    // below sees what the tick causes and nothing left over.
    ASSERT_EQ(onScreen(), fullPaint());

    // What a tick within a period paints: each card's countdown, at its right end, and nothing else, not
    // the cards nor anything behind them.
    struct PaintSpy : QObject {
        // The area painted in each widget, in that widget's own coordinates, added up over its
        // paint events.
        QHash<QWidget*, QRegion> painted;
        // Returning false passes the event on, so the widgets still paint as usual while they are
        // watched.
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                painted[static_cast<QWidget*>(watched)] += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } spy;
    // findChildren leaves out the window itself, so it is added; a repaint of the background would
    // otherwise go unnoticed.
    const QList<QWidget*> everything = home->window()->findChildren<QWidget*>() << home->window();
    for (QWidget* w : everything)
        w->installEventFilter(&spy);
    tick(1);
    const QImage shown = onScreen();
    // The spy must be off before fullPaint() is called, because that paints every widget and would
    // fill the record.
    for (QWidget* w : everything)
        w->removeEventFilter(&spy);
    // Exactly one painted widget per card; the loop then makes sure that it is the card's
    // countdown.
    EXPECT_EQ(spy.painted.size(), cards().size());
    for (AccountCard* c : cards()) {
        auto* countdown = c->findChild<QWidget*>(QStringLiteral("countdown"));
        ASSERT_TRUE(spy.painted.contains(countdown));
        // Moved from the countdown's coordinates into those of its parent, so that it can be
        // compared with the width of the card.
        const QRect painted = spy.painted.value(countdown).boundingRect().translated(countdown->pos());
        EXPECT_GT(painted.left(), c->width() * 2 / 3) << painted.x() << " of " << c->width();
        EXPECT_LE(painted.height(), 41);
    }
    EXPECT_EQ(shown, fullPaint());
    tick(19); // 10s, then 9s: the seconds narrow
    EXPECT_EQ(onScreen(), fullPaint());
    tick(1);
    EXPECT_EQ(onScreen(), fullPaint());
    tick(4); // 5s: urgent, in red
    EXPECT_EQ(onScreen(), fullPaint());
    tick(5); // new codes
    EXPECT_EQ(onScreen(), fullPaint());
    // These lines write to the shared account directly and not through the vault, so no change is
    // announced. The next tick has to notice the new names by itself.
    first->issuer = QStringLiteral("Renamed");
    first->label = QStringLiteral("other@example.com");
    first->domains = {QStringLiteral("renamed.io")};
    tick(1);
    EXPECT_EQ(onScreen(), fullPaint());
}

// The screen's own timer takes a quicker path while only the time changes; what it shows must be what the
// full redraw shows, also when the list was changed elsewhere without a word to the screen.
TEST_F(HomeTest, TheSecondsTimerKeepsUpWithTheTimeAndWithChangesMadeElsewhere) {
    const auto first = add(QStringLiteral("Codehub"), QStringLiteral("me@example.com"));
    const auto second = add(QStringLiteral("Mailbox"), QStringLiteral("you@example.com"));
    add(QStringLiteral("Notes"));
    show(420, 900);
    // Sets the clock and then waits for the screen's real timer to read it, for up to two and a
    // half seconds. Nothing here calls tick(), since the timer's own path is what is tested.
    const auto tick = [&](qint64 seconds) {
        now += seconds * kSecond;
        clockReads = 0;
        return QTest::qWaitFor([&] { return clockReads > 0; }, 2500);
    };
    struct Step {
        const char* what;
        qint64 seconds;
        std::function<void()> change;
        QStringList titles;
    };
    const QStringList shownFirst{QStringLiteral("Codehub"), QStringLiteral("Mailbox"),
                                 QStringLiteral("Notes")};
    // The steps build on each other, and the clock adds up to 1, 21, 30, 31, 32, 33 and 34
    // seconds. A 30-second code therefore has 29, 9, 30, 29, 28, 27 and 26 seconds left.
    const std::vector<Step> steps{
        {"a second", 1, {}, shownFirst},
        {"the seconds narrow", 20, {}, shownFirst},
        {"new codes", 9, {}, shownFirst},
        {"renamed in place",
         1,
         [&] { first->issuer = QStringLiteral("Renamed"); },
         {QStringLiteral("Renamed"), QStringLiteral("Mailbox"), QStringLiteral("Notes")}},
        {"made counter-based in place",
         1,
         [&] { second->type = OtpType::hotp; },
         {QStringLiteral("Renamed"), QStringLiteral("Mailbox"), QStringLiteral("Notes")}},
        {"reordered",
         1,
         [&] { vault->moveAccount(1, 0); },
         {QStringLiteral("Mailbox"), QStringLiteral("Renamed"), QStringLiteral("Notes")}},
        {"removed",
         1,
         [&] { vault->removeAccount(vault->accounts.back()); },
         {QStringLiteral("Mailbox"), QStringLiteral("Renamed")}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The first three steps have no change, and calling an empty std::function would throw.
        if (step.change)
            step.change();
        ASSERT_TRUE(tick(step.seconds));
        EXPECT_EQ(titles(), step.titles);
        for (AccountCard* c : cards()) {
            const DateTime at = DateTime::fromUnixMicros(now);
            EXPECT_EQ(c->shownCode(), groupCode(c->account()->codeAt(at)));
            if (c->account()->type == OtpType::totp) {
                // The time passed is cut to whole seconds and to the current period: after 21
                // seconds 30 - 21 = 9 are left, and after 30 the remainder is 0, so 30 are left
                // again.
                EXPECT_EQ(c->model().secondsLeft, 30 - (now - kPeriodStart) / kSecond % 30);
            }
            // The account made counter-based in place must get its button from the timer too,
            // although nothing announced the change.
            EXPECT_EQ(c->nextButton()->isVisibleTo(c), c->account()->type == OtpType::hotp);
        }
        EXPECT_EQ(onScreen(), fullPaint());
    }
}

TEST_F(HomeTest, CountdownTurnsUrgentAtFiveSeconds) {
    const auto account = add(QStringLiteral("Codehub"));
    show(1100);
    struct Case {
        qint64 offset; // microseconds after the start of a period
        qint64 secondsLeft;
        bool urgent;
    };
    // A second that has begun still counts: 0.999999 seconds in, 30 are left, and in the last
    // microsecond of a period it is 1 and not 0. The cases at 24 and 25 seconds lie on the two
    // sides of the urgent limit.
    for (const Case c : {Case{0, 30, false}, Case{999'999, 30, false}, Case{24 * kSecond, 6, false},
                         Case{25 * kSecond, 5, true}, Case{29 * kSecond + 999'999, 1, true},
                         Case{30 * kSecond, 30, false}}) {
        SCOPED_TRACE(c.offset);
        now = kPeriodStart + c.offset;
        home->listModel()->tick();
        AccountCard* shown = card(account);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->model().secondsLeft, c.secondsLeft);
        EXPECT_EQ(shown->urgent(), c.urgent);
        // The ring follows the whole seconds shown and not the exact time, so with 5 seconds left
        // it is 5 / 30 full.
        EXPECT_DOUBLE_EQ(*shown->ringShare(), c.secondsLeft / 30.0);
        EXPECT_EQ(shown->codeColor(), c.urgent ? Palette::red() : Palette::text());
        EXPECT_EQ(shown->shownCode(), groupCode(account->codeAt(DateTime::fromUnixMicros(now))));
    }
}

// --- Keyboard and selection ---

TEST_F(HomeTest, OneVisibleAccountIsNotShownSelectedYetEnterCopiesIt) {
    const auto only = add(QStringLiteral("Codehub"));
    add(QStringLiteral("Other"));
    show(1100);
    // With two accounts in view the first one is marked. The search then leaves a single card,
    // which loses the mark but is still what Return acts on.
    EXPECT_TRUE(card(only)->model().selected);
    search(QStringLiteral("hub"));
    EXPECT_FALSE(card(only)->model().selected);
    key(Qt::Key_Return);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return clipboard() == only->codeAt(DateTime::fromUnixMicros(now)); }, 1000));
}

TEST_F(HomeTest, ArrowsStopAtBothEndsAndModifiedKeysDoNothing) {
    const auto a = add(QStringLiteral("A"));
    const auto b = add(QStringLiteral("B"));
    const auto c = add(QStringLiteral("C"));
    show(1100);
    // The window is wide and shows a grid, yet Up and Down move by one position like Left and
    // Right, not by a row. Moves past either end stay there.
    const std::pair<std::vector<Qt::Key>, int> cases[] = {
        {{Qt::Key_Up}, 0},
        {{Qt::Key_Left}, 0},
        {{Qt::Key_Down}, 1},
        {{Qt::Key_Right, Qt::Key_Right}, 2},
        {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, 2},
        {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}, 1},
    };
    for (const auto& [keys, expected] : cases) {
        // A query without a match followed by an empty one resets the selection, so each case
        // starts at position 0.
        search(QStringLiteral("x"));
        search(QString()); // back to the first position
        for (Qt::Key k : keys)
            key(k);
        EXPECT_EQ(home->selectedIndex(), expected);
    }
    // The last case above left the selection at 1, where a plain Up would move it; with Shift or
    // Control it must stay.
    key(Qt::Key_Up, Qt::ShiftModifier);
    key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(home->selectedIndex(), 1);
    EXPECT_TRUE(card(b)->model().selected);
    EXPECT_FALSE(card(a)->model().selected);

    // The keypad's Enter carries a modifier of its own, which must not make it count as a modified
    // key.
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return clipboard() == b->codeAt(DateTime::fromUnixMicros(now)); }, 1000));
    key(Qt::Key_Down);
    key(Qt::Key_Return, Qt::ControlModifier);
    QTest::qWait(0);
    // The third account is selected, but Control and Return copied nothing, so the clipboard still
    // holds the second one's code. The plain Return below then copies the third.
    EXPECT_EQ(clipboard(), b->codeAt(DateTime::fromUnixMicros(now)));
    key(Qt::Key_Return);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return clipboard() == c->codeAt(DateTime::fromUnixMicros(now)); }, 1000));
}

TEST_F(HomeTest, KeysOnAnEmptyListDoNothing) {
    add(QStringLiteral("Codehub"));
    show(1100);
    search(QStringLiteral("nothing"));
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Return, Qt::Key_Enter})
        key(k);
    QTest::qWait(0);
    EXPECT_EQ(home->selectedIndex(), 0);
    // The text put there by SetUp shows that the clipboard was neither written nor cleared.
    EXPECT_EQ(clipboard(), QStringLiteral("nothing copied"));
    EXPECT_EQ(message(), QString());
}

TEST_F(HomeTest, ClickSelectsTheCardAndCopiesWithOneMessage) {
    const auto a = add(QStringLiteral("Alpha"));
    const auto b = add(QStringLiteral("Beta"), QStringLiteral("me"));
    show(1100);
    // The point lies on the body of the card and not on one of its buttons, so the click counts as
    // a click on the card.
    QTest::mouseClick(card(b), Qt::LeftButton, {}, QPoint(40, 110));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !message().isEmpty(); }, 1000));
    EXPECT_EQ(home->selectedIndex(), 1);
    EXPECT_EQ(clipboard(), b->codeAt(DateTime::fromUnixMicros(now)));

    QTest::mouseClick(card(a), Qt::LeftButton, {}, QPoint(40, 110));
    // The first message is still up, so waiting for any text would end at once; the wait looks for
    // the new name.
    EXPECT_TRUE(QTest::qWaitFor([&] { return message().startsWith(QStringLiteral("Copied Alpha")); }, 1000));
    EXPECT_EQ(message(), QStringLiteral("Copied Alpha code. The clipboard clears in 30 seconds."));
    // The second copy replaces the first message instead of putting another bar beside it.
    EXPECT_EQ(home->findChildren<MessageBar*>().size(), 1);
    EXPECT_EQ(home->selectedIndex(), 0);
    // The copy message stays for two seconds.
    EXPECT_GT(MessageBar::of(home.get())->remainingTime(), 1500);
    EXPECT_LE(MessageBar::of(home.get())->remainingTime(), 2000);
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(MessageBar::of(home.get()));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    EXPECT_EQ(alert->text(QAccessible::Name), message());
}

TEST_F(HomeTest, ClipboardIsClearedOnTimeAfterTheScreenCloses) {
    const auto a = add(QStringLiteral("Alpha"));
    show(1100);
    key(Qt::Key_Return);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return clipboard() == a->codeAt(DateTime::fromUnixMicros(now)); }, 1000));
    // The screen is gone before the time is up, so the clearing may not depend on it. The timers
    // are then advanced by 29 seconds and by one more, to show that the clipboard is cleared at 30
    // and not before.
    home.reset();
    timers.advance(29s);
    EXPECT_EQ(clipboard(), a->codeAt(DateTime::fromUnixMicros(now)));
    timers.advance(1s);
    EXPECT_EQ(clipboard(), QString());
}

// --- Changing the list ---

TEST_F(HomeTest, MoveEarlierAndLaterOnlyInTheGridWithoutAQuery) {
    const auto a = add(QStringLiteral("A"));
    const auto b = add(QStringLiteral("B"));
    const auto c = add(QStringLiteral("C"));
    show(1100);
    QMenu* menu = menuOf(a);
    // The grid's menu lists both moves even for the first account; choosing the one that leads
    // nowhere is tried further down.
    EXPECT_EQ(entries(menu), (QStringList{"Edit=edit", "Show as QR code=qr", "Move earlier=earlier",
                                          "Move later=later", "Delete=delete"}));
    menu->close();
    search(QStringLiteral("a"));
    menu = menuOf(a);
    EXPECT_EQ(entries(menu), (QStringList{"Edit=edit", "Show as QR code=qr", "Delete=delete"}));
    menu->close();
    search(QString());
    home->resize(420, 700);
    QTest::qWait(0);
    menu = menuOf(a);
    EXPECT_EQ(entries(menu), (QStringList{"Edit=edit", "Show as QR code=qr", "Delete=delete"}));
    menu->close();
    home->resize(1100, 700);
    QTest::qWait(0);

    QSignalSpy saves(vault.get(), &Vault::saveFinished);
    key(Qt::Key_Down); // the selection stays where it is through shifts
    // The first account cannot go earlier nor the last one later. Both choices leave the order
    // alone and must not cause a save.
    choose(a, "earlier");
    choose(c, "later");
    QTest::qWait(0);
    EXPECT_EQ(order(), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(saves.count(), 0);

    choose(a, "later");
    // Waits for each save before the next move, so that the count shows one save per move and the
    // file is complete when it is read back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return saves.count() == 1; }, 1000));
    EXPECT_EQ(order(), (QStringList{"B", "A", "C"}));
    EXPECT_EQ(titles(), (QStringList{"B", "A", "C"}));
    choose(c, "earlier");
    EXPECT_TRUE(QTest::qWaitFor([&] { return saves.count() == 2; }, 1000));
    EXPECT_EQ(order(), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(home->selectedIndex(), 1);
    const auto stored = reloaded();
    QStringList storedOrder;
    for (const AccountPtr& account : stored->accounts)
        storedOrder << account->issuer;
    EXPECT_EQ(storedOrder, (QStringList{"B", "C", "A"}));
}

TEST_F(HomeTest, DraggingTheFirstRowBelowTheThirdMovesItLast) {
    add(QStringLiteral("First"));
    add(QStringLiteral("Second"));
    add(QStringLiteral("Third"));
    show(420);
    ASSERT_EQ(area()->arrangement(), CardArea::Arrangement::reorderableList);
    QSignalSpy saves(vault.get(), &Vault::saveFinished);
    DragHandle* handle = cards()[0]->dragHandle();
    ASSERT_TRUE(handle->isVisible());
    EXPECT_EQ(handle->objectName(), QStringLiteral("row-") + vault->accounts[0]->id);
    const QPoint grip = handle->rect().center();

    // Dropped on its own place: nothing.
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // Slots are 196 pixels apart, so a drag of 40 ends nearest to the place where it began, and
    // dropping there must not save.
    QTest::mouseMove(handle, grip + QPoint(0, 40));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, 40));
    QTest::qWait(0);
    EXPECT_EQ(order(), (QStringList{"First", "Second", "Third"}));
    EXPECT_EQ(saves.count(), 0);

    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // A step in between makes this a drag of several moves, as a real pointer makes it. The final
    // 420 pixels are more than two slots, 2 * 196 = 392, and so reach past the third row.
    QTest::mouseMove(handle, grip + QPoint(0, 200));
    QTest::mouseMove(handle, grip + QPoint(0, 420));
    EXPECT_TRUE(area()->dragging());
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, 420));
    EXPECT_TRUE(QTest::qWaitFor([&] { return saves.count() == 1; }, 1000));
    EXPECT_EQ(order(), (QStringList{"Second", "Third", "First"}));
    EXPECT_EQ(titles(), (QStringList{"Second", "Third", "First"}));
    // A card's y is relative to the visible part while slotRect counts from the top of the whole
    // list, so the scroll offset is added. It shows that the dropped card came to rest in its
    // slot.
    EXPECT_EQ(area()->slotRect(2).top(),
              card(vault->accounts[2])->y() + area()->verticalScrollBar()->value());
}

TEST_F(HomeTest, DeleteAsksFirstAndOnlyAYesRemoves) {
    const auto a = add(QStringLiteral("Alpha"));
    show(1100);
    QSignalSpy saves(vault.get(), &Vault::saveFinished);
    // Three ways to refuse, each tried on a newly opened dialog; after every one the account is
    // still there and nothing was saved.
    const std::pair<const char*, std::function<void(ModalSheet*)>> refusals[] = {
        {"Cancel",
         [](ModalSheet* s) {
             QTest::mouseClick(s->findChild<QPushButton*>("cancel"), Qt::LeftButton);
         }},
        {"click outside",
         [](ModalSheet* s) {
             // The sheet is larger than the dialog it shows, so a click near its corner lands
             // outside the dialog.
             QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(3, 3));
         }},
        {"Escape",
         [](ModalSheet* s) {
             QTest::keyClick(s, Qt::Key_Escape);
         }},
    };
    for (const auto& [name, refuse] : refusals) {
        SCOPED_TRACE(name);
        choose(a, "delete");
        ModalSheet* confirm = sheet("deleteDialog");
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("Delete Alpha?"));
        EXPECT_EQ(confirm->findChild<QPushButton*>("confirm")->property("variant").toString(),
                  QStringLiteral("destructive"));
        refuse(confirm);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !confirm->isVisible(); }, 1000));
        EXPECT_EQ(vault->accounts.size(), 1u);
        EXPECT_EQ(saves.count(), 0);
    }

    choose(a, "delete");
    QTest::mouseClick(sheet("deleteDialog")->findChild<QPushButton*>("confirm"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return saves.count() == 1; }, 1000));
    EXPECT_TRUE(vault->accounts.empty());
    EXPECT_TRUE(reloaded()->accounts.empty());
    QTest::qWait(0);
    EXPECT_EQ(area()->emptyText(), QStringLiteral("No accounts yet.\nAdd one to scan a setup QR code."));
    // With no account left the index goes to 0, the same value as for a first card.
    EXPECT_EQ(home->selectedIndex(), 0);
}

TEST_F(HomeTest, DeletingTheSelectedLastAccountPullsTheSelectionBack) {
    add(QStringLiteral("A"));
    add(QStringLiteral("B"));
    const auto c = add(QStringLiteral("C"));
    show(1100);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    ASSERT_EQ(home->selectedIndex(), 2);
    choose(c, "delete");
    QTest::mouseClick(sheet("deleteDialog")->findChild<QPushButton*>("confirm"), Qt::LeftButton);
    // Position 2 no longer exists after the deletion, so the selection moves to the new last
    // account at 1.
    EXPECT_TRUE(QTest::qWaitFor([&] { return home->selectedIndex() == 1; }, 1000));
    EXPECT_EQ(order(), (QStringList{"A", "B"}));
}

TEST_F(HomeTest, NextStepsTheCounterAndCopyingDoesNot) {
    const auto hotp = add(QStringLiteral("Counter"), QString(), {.type = OtpType::hotp, .counter = 4});
    show(1100);
    const QString atFour = hotp->codeAt(DateTime::fromUnixMicros(now));
    QSignalSpy saves(vault.get(), &Vault::saveFinished);
    QTest::mouseClick(card(hotp)->nextButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return saves.count() == 1; }, 1000));
    // One press takes the counter from 4 to 5 in memory, and the reloaded vault shows that the new
    // value was saved too. Otherwise a restart would offer a code that was already used.
    EXPECT_EQ(hotp->counter, 5);
    EXPECT_EQ(reloaded()->accounts[0]->counter, 5);
    const QString five = hotp->codeAt(DateTime::fromUnixMicros(now));
    EXPECT_NE(five, atFour);
    EXPECT_EQ(card(hotp)->shownCode(), groupCode(five));
    EXPECT_EQ(card(hotp)->kindText(), QStringLiteral("HOTP · 6 digits · #5"));

    QTest::mouseClick(card(hotp), Qt::LeftButton, {}, QPoint(40, 110));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !message().isEmpty(); }, 1000));
    // Copying takes the code as shown. The counter stays at 5 and the number of saves at 1, so
    // copying twice gives the same code.
    EXPECT_EQ(clipboard(), five);
    EXPECT_EQ(hotp->counter, 5);
    EXPECT_EQ(saves.count(), 1);
}

TEST_F(HomeTest, EditSavesWhatTheDialogConfirmed) {
    const auto a = add(QStringLiteral("Alpha"), QStringLiteral("me"));
    const auto b = add(QStringLiteral("Bravo"));
    show(1100);
    QSignalSpy saves(vault.get(), &Vault::saveFinished);
    choose(b, "edit");
    ModalSheet* dialog = sheet("accountDialog");
    ASSERT_NE(dialog, nullptr);
    // The window has the focus back from the closed menu, as a window manager gives it.
    home->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(home.get()));
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("Edit account"));
    EXPECT_EQ(dialog->findChild<QPushButton*>("confirm")->text(), QStringLiteral("Save"));
    // Escape closes the dialog without a save, so the count is still zero before the edit that
    // follows.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::qWait(0);
    EXPECT_EQ(saves.count(), 0);
    // Cancelled, it leaves the selection where it was: Return in the list copies the first code still.
    ASSERT_TRUE(QTest::qWaitFor([&] { return area()->hasFocus(); }, 1000));
    EXPECT_EQ(home->selectedIndex(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(clipboard(), a->codeAt(DateTime::fromUnixMicros(now)));

    choose(a, "edit");
    dialog = sheet("accountDialog");
    dialog->findChild<QLineEdit*>("service")->setText(QStringLiteral(" Renamed "));
    dialog->findChild<QLineEdit*>("website")->setText(QStringLiteral("https://www.alpha.example/login"));
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirm"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return saves.count() == 1; }, 1000));
    EXPECT_EQ(a->issuer, QStringLiteral("Renamed"));
    EXPECT_EQ(reloaded()->accounts[0]->domains, QStringList{QStringLiteral("alpha.example")});
    EXPECT_EQ(titles(), (QStringList{"Renamed", "Bravo"}));
}

// A QR code from the card's menu, and from the edit dialog in a sheet over it: the sheet on top takes the
// keys, and each gives the focus back to what opened it.
TEST_F(HomeTest, ShowAsQrCodeFromTheMenuAndFromTheEditDialog) {
    const auto a = add(QStringLiteral("Alpha"), QStringLiteral("me"));
    add(QStringLiteral("Bravo"));
    show(1100);
    // The closed menu gives the window the focus back, as a window manager does (the offscreen platform
    // does not): a code sheet closes at once in a window that is not active.
    QMenu* menu = menuOf(a);
    // The action is taken by its place and kept, because choose() leaves no room to activate the
    // window between closing the menu and triggering the entry. The next line makes sure that it
    // is the right one.
    QAction* entry = menu->actions()[1];
    ASSERT_EQ(entry->data().toString(), QStringLiteral("qr"));
    menu->close();
    home->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(home.get()));
    entry->trigger();
    ModalSheet* qr = sheet("qrDialog");
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->accessibleName(), QStringLiteral("QR code for Alpha (me)"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return area()->hasFocus(); }, 1000));
    EXPECT_EQ(home->selectedIndex(), 0);

    choose(a, "edit");
    ModalSheet* dialog = sheet("accountDialog");
    ASSERT_NE(dialog, nullptr);
    home->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(home.get()));
    auto* showQr = dialog->findChild<QPushButton*>(QStringLiteral("showQr"));
    ASSERT_NE(showQr, nullptr);
    showQr->setFocus();
    QTest::keyClick(showQr, Qt::Key_Space);
    // A QPointer becomes null when the sheet is destroyed, so the wait for it further down ends
    // when the sheet is really gone and not merely hidden.
    QPointer<ModalSheet> over = sheet("qrDialog");
    ASSERT_NE(over, nullptr);
    // The focus has to be inside the new sheet before Return is sent to the focused widget, or the
    // key would go to the dialog underneath.
    ASSERT_TRUE(QTest::qWaitFor([&] { return over->isAncestorOf(QApplication::focusWidget()); }, 1000));
    // Return reaches the sheet on top, not the dialog underneath: there it presses Cancel, which has the
    // focus (showing a secret takes a choice), and only that sheet closes.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !over; }, 1000));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return showQr->hasFocus(); }, 1000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return area()->hasFocus(); }, 1000));
}

// The dialog that adds an account has nothing to show as a code yet.
TEST_F(HomeTest, OnlyTheEditDialogOffersAQrCode) {
    const auto a = add(QStringLiteral("Alpha"));
    show(420);
    // The returned task is kept while the dialog is open and is waited for only after Escape;
    // waiting sooner would block the test before it could press the key. A cancelled dialog gives
    // false.
    auto adding =
        showAccountDialog(home.get(), a, QStringLiteral("Add"), QStringLiteral("Add this account?"));
    ModalSheet* dialog = sheet("accountDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("showQr")), nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(test::wait(std::move(adding)));
}

// --- Failed saves ---

// While automatic backups fail, a lasting notice above the accounts says why; "Try again" writes one once
// the cause is gone, and the notice goes.
TEST_F(HomeTest, AFailingAutomaticBackupShowsALastingNoticeUntilOneIsWritten) {
    test::ActiveAutoBackups active(vault);
    AutoBackups& backups = active.backups;
    const QString folder = dir.filePath(QStringLiteral("backups"));
    ASSERT_TRUE(QDir().mkpath(folder));
    test::wait(backups.turnOn(folder, QStringLiteral("backup words")));
    add(QStringLiteral("ACME"));
    show(420);
    auto* notice = home->findChild<QWidget*>(QStringLiteral("backupNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());

    // Without its folder the next backup cannot be written, which is how the test makes it fail.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    test::wait(backups.writeNow());
    ASSERT_TRUE(notice->isVisible());
    const QString text = home->findChild<QLabel*>(QStringLiteral("backupNoticeText"))->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Couldn't write the automatic backup. The backup folder ")))
        << text.toStdString();
    // Above the accounts, in both layouts.
    EXPECT_LT(notice->mapTo(home.get(), QPoint()).y(), area()->mapTo(home.get(), QPoint()).y());
    home->resize(1100, 700);
    QTest::qWait(0);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_LT(notice->mapTo(home.get(), QPoint()).y(), area()->mapTo(home.get(), QPoint()).y());

    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder exists again but the notice stays until a backup succeeds, so the button has to
    // start one.
    QTest::mouseClick(home->findChild<QPushButton*>(QStringLiteral("backupRetry")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }, 5000));
    // The folder was emptied when it was removed, so the one file in it comes from the retry.
    EXPECT_EQ(AutoBackups::backupsIn(folder).size(), 1);
}

// With automatic backups off, 30 days without a backup made by hand (counted from the first account when
// there was none) bring a quiet reminder; "Not now" puts it off for 30 days, a backup made by hand ends it.
TEST_F(HomeTest, ThirtyDaysWithoutABackupBringAReminderThatCanBePutOff) {
    // A day in microseconds, like the clock: 86'400'000'000.
    constexpr qint64 kDay = 24 * 3600 * kSecond;
    const test::ActiveAutoBackups active(vault);
    // The creation time is set to the present so that the 30 days have a known start, as no backup
    // was ever made.
    add(QStringLiteral("ACME"), {}, {.createdAt = DateTime::fromUnixMicros(now)});
    const auto later = [&](qint64 micros) {
        now += micros;
        // The home screen looks again when it shows (back from a page, say).
        home->hide();
        home->show();
    };
    show(420);
    auto* notice = home->findChild<QWidget*>(QStringLiteral("backupNotice"));
    ASSERT_NE(notice, nullptr);
    // One second short of 30 days shows nothing, and the second after it brings the notice, so the
    // limit is met exactly at 30 days.
    later(30 * kDay - kSecond);
    EXPECT_FALSE(notice->isVisible());
    later(kSecond);
    ASSERT_TRUE(notice->isVisible());
    EXPECT_TRUE(home->findChild<QLabel*>(QStringLiteral("backupNoticeText"))
                    ->text()
                    .startsWith(QStringLiteral("It's been over 30 days since your last backup.")));
    for (const char* name : {"turnOnAutoBackups", "backUpNow", "notNow"})
        EXPECT_TRUE(home->findChild<QPushButton*>(QString::fromLatin1(name))->isVisible()) << name;
    EXPECT_FALSE(home->findChild<QPushButton*>(QStringLiteral("backupRetry"))->isVisible());

    QTest::mouseClick(home->findChild<QPushButton*>(QStringLiteral("notNow")), Qt::LeftButton);
    EXPECT_FALSE(notice->isVisible());
    // The second wait counts from the press of "Not now", so the notice returns 60 days after the
    // account was created.
    later(30 * kDay - kSecond);
    EXPECT_FALSE(notice->isVisible());
    later(kSecond);
    EXPECT_TRUE(notice->isVisible());
    // Noting a backup in the settings takes the notice away at once, without hiding and showing
    // the screen, and starts the count anew.
    vault->setSetting(Setting::lastBackup, DateTime::fromUnixMicros(now).toIso().toStdString());
    EXPECT_FALSE(notice->isVisible());
    later(29 * kDay);
    EXPECT_FALSE(notice->isVisible());
}

TEST_F(HomeTest, AFailedSaveKeepsTheChangeAndSaysSo) {
    const auto hotp = add(QStringLiteral("Counter"), QString(), {.type = OtpType::hotp, .counter = 4});
    add(QStringLiteral("Other"));
    show(1100);
    // Two different ways for a save to fail: the store throws its own text, or it has no key and
    // the vault names the reason.
    const std::pair<FlakyKeyStore::Mode, QString> cases[] = {
        {FlakyKeyStore::Mode::fail, QStringLiteral("The keychain refused.")},
        {FlakyKeyStore::Mode::lose, VaultException(VaultFailure::keyMissing).message()},
    };
    qint64 counter = 4;
    for (const auto& [mode, reason] : cases) {
        SCOPED_TRACE(reason.toStdString());
        *keyMode = mode;
        QTest::mouseClick(card(hotp)->nextButton(), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !message().isEmpty(); }, 1000));
        EXPECT_EQ(message(), QStringLiteral("Couldn't save your accounts: ") + reason);
        // The counter goes up although the save failed, from 4 to 5 and then to 6. Going back
        // would show a code again that the user may already have used.
        EXPECT_EQ(hotp->counter, ++counter);
        EXPECT_EQ(card(hotp)->kindText(), QStringLiteral("HOTP · 6 digits · #%1").arg(counter));
        // The message is taken away so that the next round waits for a new one and does not find
        // this one still there.
        MessageBar::of(home.get())->dismiss();
    }
    // The next save that works writes what stayed in memory.
    *keyMode = FlakyKeyStore::Mode::work;
    choose(hotp, "later");
    EXPECT_TRUE(QTest::qWaitFor([&] { return order() == QStringList{"Other", "Counter"}; }, 1000));
    QTest::qWait(0);
    EXPECT_EQ(message(), QString());
    const auto stored = reloaded();
    // The save caused by moving the account also writes the 6 that two failed saves had left in
    // memory only. The account is at index 1 because it was moved later.
    EXPECT_EQ(stored->accounts[1]->counter, 6);
}

TEST_F(HomeTest, AddOpensTheAddPageAndTheListRedrawsWhenItCloses) {
    Navigator navigator(new QWidget);
    // Built by hand and not by show(), because this screen lives inside a navigator and is not a
    // window of its own.
    home = std::make_unique<HomeScreen>(vault, nullptr, [this] { return now; });
    navigator.addWidget(home.get());
    navigator.setCurrentWidget(home.get());
    // The navigator must not delete the home screen it never owned, however the test ends.
    const auto giveBack = qScopeGuard([&] {
        // A parent widget deletes its children, and the fixture also owns this screen, so it is
        // taken out and left without a parent. The guard is declared after the navigator and
        // therefore runs before the navigator is destroyed.
        navigator.removeWidget(home.get());
        home->setParent(nullptr);
    });
    navigator.resize(900, 700);
    navigator.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&navigator));
    QTest::mouseClick(home->findChild<QPushButton*>(QStringLiteral("addButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<AddScreen*>(navigator.top()) != nullptr; }));
    // Added while the add page covers the home screen; once the page is popped, the new account
    // must be among the cards.
    add(QStringLiteral("Added meanwhile"));
    navigator.pop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return titles().contains(QStringLiteral("Added meanwhile")); }, 500));
}

} // namespace
} // namespace veltrin
