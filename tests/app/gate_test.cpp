/*
 * Drives the gate, the page that loads the vault, locks and unlocks it, offers remedies when
 * loading fails and runs the browser bridge, through its real widgets and real local connections.
 * The fixture supplies what surrounds it: a key slot in memory, a scripted authentication prompt,
 * a clock that moves only when a test moves it, free ports and the window channel. A test usually
 * stores a vault first, then starts the gate, alone or as the root of a page stack, then reports
 * life-cycle changes, clicks or sends bridge requests. Results are read from the gate, from
 * replies and from vaults loaded afresh from disk.
 */
#include "app/app_root.h"
#include "app/gate.h"
#include "platform/away_watch.h"
#include "bridge/bridge_fixture.h"
#include "core/async.h"
#include "core/backup.h"
#include "core/crypto.h"
#include "core/otpauth_uri.h"
#include "core/totp.h"
#include "platform/method_channel.h"
#include "support/fake_services.h"
#include "support/sheets.h"
#include "support/wait.h"
#include "ui/home.h"
#include "ui/message_bar.h"
#include "ui/backup_ui.h"
#include "ui/settings.h"
#include "ui/add.h"
#include "ui/home_list.h"
#include "ui/modal_sheet.h"
#include "ui/navigator.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QScopeGuard>
#include <QLoggingCategory>
#include <QDirIterator>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <deque>

using namespace veltrin;

namespace {
// The program's window channel: counts "focus" and answers at once, or when the test releases it.
class WindowChannel final {
public:
    int focusCalls = 0;
    // While set, a "focus" call is counted but stays unanswered until release(), which lets a test
    // change things between the request and the window coming forward.
    bool holding = false;

    WindowChannel() {
        MethodChannels::instance().setHandler(
            QStringLiteral("veltrin/window"),
            [this](const QString& method, const QVariant&) -> QCoro::Task<QVariant> {
                return focus(method);
            });
    }
    // The handler holds this object's address, so it has to be taken out before the object goes.
    ~WindowChannel() { MethodChannels::instance().removeHandler(QStringLiteral("veltrin/window")); }

    void release() {
        // Lowered before the promises finish, so a "focus" call made by code they wake is answered
        // at once and does not grow m_held during the loop.
        holding = false;
        for (QPromise<void>& promise : m_held)
            promise.finish();
        // Cleared only after finishing: destroying a QPromise that has not finished cancels its
        // future instead of completing it.
        m_held.clear();
    }

private:
    // The name is taken by value, so the coroutine's frame has its own copy whatever becomes of
    // the caller's string.
    QCoro::Task<QVariant> focus(QString method) {
        if (method != u"focus")
            throw NotImplemented();
        // Counted before any waiting, so a test can see that a held call has arrived.
        ++focusCalls;
        if (holding) {
            QPromise<void>& promise = m_held.emplace_back();
            promise.start();
            // The future is a local of the coroutine and shares the promise's state, so it stays
            // usable after release() has emptied m_held.
            QFuture<void> answered = promise.future();
            co_await answered;
        }
        co_return QVariant();
    }

    // Promises of the held calls, oldest first. A deque does not move its elements when one is
    // added at the end, so references to earlier promises stay valid.
    std::deque<QPromise<void>> m_held;
};

// Builds a bridge message: type and token overwrite fields of the same name, and an empty token
// leaves the field out, as a request made before pairing needs.
Json bridgeRequest(const char* type, const QString& token = {}, Json fields = Json::object()) {
    fields["type"] = type;
    if (!token.isEmpty())
        fields["token"] = toStd(token);
    return fields;
}

const QString kPairingClosed = QStringLiteral("Pairing timed out or was closed. Start pairing again.");

class GateTest : public testing::Test {
protected:
    // The one key slot that the memory key stores of a test share, so a key written by storeVault
    // is found by the gate. An empty optional means that no key is stored; tests read, change or
    // empty it directly.
    std::shared_ptr<std::optional<QString>> keyItem = std::make_shared<std::optional<QString>>();
    // Borrowed: Services owns the object, so the pointer is good only until Services is cleared.
    test::FakeLocalAuth* auth = nullptr;
    // Read each time the factory makes a key store, so a change takes effect at the next one made,
    // without a new gate.
    bool keychainReachable = true;
    // The gate's clock in microseconds, read through a callback. Tests add to it, so half a minute
    // away costs no real time.
    qint64 now = 1'700'000'000'000'000;
    // Never the app's own ports, which a running app may hold.
    std::vector<quint16> bridgePorts{test::freePort()};
    // Declared before the gate, so it is destroyed after it and the gate has its window channel to
    // the end.
    WindowChannel channel;
    std::unique_ptr<Gate> gate;
    // With startGateInWindow: the window with the page stack the gate is the root of.
    std::unique_ptr<QWidget> window;
    Navigator* navigator = nullptr;

    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName(QStringLiteral("veltrin-gate-test-") + newId());
        Services::instance().clear();
        Services::instance().setKeyStoreFactory([this](const QString&) -> std::unique_ptr<SecureKeyStore> {
            if (!keychainReachable)
                return std::make_unique<test::UnreachableKeyStore>();
            return std::make_unique<test::MemoryKeyStore>(keyItem);
        });
        auto fake = std::make_unique<test::FakeLocalAuth>();
        auth = fake.get();
        Services::instance().setLocalAuth(std::move(fake));
        themeChoice().setValue(QStringLiteral("auto"));
    }
    void TearDown() override {
        // The gate goes before the window. As the root of the page stack it sits inside the
        // window, whose destruction would otherwise delete the gate while the unique_ptr still
        // holds it. The members' own order would destroy the window first.
        gate.reset();
        window.reset();
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        Services::instance().clear();
    }

    QString vaultPath() const { return openVault()->file; }

    // A stored vault with these settings and one account, as an earlier run left it.
    void storeVault(const Json& settings) {
        auto vault = openVault();
        // Loading first makes a second call in the same test build on the stored vault: settings
        // not named in the argument keep their values, and one more account is added.
        test::wait(vault->load());
        for (const Setting which : {Setting::lock, Setting::theme})
            if (settings.contains(settingKey(which)))
                vault->setSetting(which, settings[settingKey(which)]);
        // Twenty random bytes are 160 bits and so 32 base32 characters, which need no padding.
        vault->addAccount(std::make_shared<Account>(newId(), QStringLiteral("ACME"), QStringLiteral("me"),
                                                    base32Encode(randomBytes(20))));
        test::wait(vault->save());
    }

    // Loads through a vault object of its own, so it gives what reached the disk and not what the
    // gate holds in memory.
    Json storedSettings() {
        auto vault = openVault();
        test::wait(vault->load());
        return vault->settings;
    }

    void startGate() {
        gate = std::make_unique<Gate>(
            nullptr, [this] { return now; }, bridgePorts);
        gate->resize(420, 640);
        gate->show();
        // Loading runs through the event loop, so the gate shows progress at first. A failed
        // assertion here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate->view() != Gate::View::progress; }, 5000));
        // Lets work that was queued when the view changed run before the test looks.
        QTest::qWait(0);
    }

    // The gate at the root of the page stack in a window, as the app has it.
    void startGateInWindow() {
        gate = std::make_unique<Gate>(
            nullptr, [this] { return now; }, bridgePorts);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The navigator takes the gate as its root and the window as its parent, which makes
        // gate->window() the window in these tests; after startGate() alone it is the gate itself.
        navigator = new Navigator(gate.get(), window.get());
        layout->addWidget(navigator);
        window->resize(420, 640);
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate->view() != Gate::View::progress; }, 5000));
        QTest::qWait(0);
    }

    // A page above the gate, as the add or settings screen would be.
    QPointer<QWidget> pushPage() {
        auto* page = new QLabel(QStringLiteral("a page above the gate"));
        // The lambda captures nothing on purpose: parameters are copied into the coroutine's
        // frame, while captures would die with the temporary lambda at the end of this statement,
        // perhaps with the coroutine still suspended.
        startDetached([](Navigator* nav, QWidget* p) -> QCoro::Task<> {
            co_await nav->push(p);
        }(navigator, page));
        // Given as a QPointer, which turns null when the page is deleted, so a test can watch it
        // close.
        return page;
    }

    // The letter picks the extension origin, so clients with different letters are different
    // browsers to the bridge. A function that returns a value cannot use ASSERT, so without a
    // bridge it records the failure and tries port 0.
    std::unique_ptr<test::Client> connectClient(char letter = 'a') {
        EXPECT_TRUE(activeBridge());
        auto client = std::make_unique<test::Client>(activeBridge() ? *activeBridge()->port() : 0,
                                                     test::extensionOrigin(letter));
        EXPECT_TRUE(client->connected());
        return client;
    }

    ModalSheet* sheetTitled(const QString& title) {
        // Searches the whole window, since a sheet may belong to the window or to a page instead
        // of the gate. Hidden sheets are passed over because a closed one may still be waiting for
        // its deletion.
        for (auto* s : gate->window()->findChildren<ModalSheet*>())
            if (s->isVisible() && s->windowTitle() == title)
                return s;
        return nullptr;
    }
    ModalSheet* pairingSheet() { return sheetTitled(QStringLiteral("Pair with your browser")); }
    int pairingSheets() {
        int shown = 0;
        for (auto* s : gate->window()->findChildren<ModalSheet*>())
            shown += s->isVisible() && s->windowTitle() == u"Pair with your browser";
        return shown;
    }
    // The code the pairing dialog shows, without its space.
    QString shownCode() {
        ModalSheet* sheet = pairingSheet();
        auto* label = sheet ? sheet->findChild<QLabel*>(QStringLiteral("pairingCode")) : nullptr;
        // An empty string means that no pairing dialog is open.
        return label ? QString(label->text()).remove(u' ') : QString();
    }

    // Pairs the client as the user would, with the code from the dialog; gives the token.
    QString pair(test::Client& client) {
        EXPECT_EQ(client.ask(bridgeRequest("pair")).value("pending", false), true);
        // Start and finish are the same request type; the code field is what makes it a finish.
        // The client must be the one that started.
        Json finish = bridgeRequest("pair");
        finish["code"] = toStd(shownCode());
        const Json reply = client.ask(finish);
        EXPECT_TRUE(reply.contains("token")) << reply.dump();
        // An empty token after a failure; the expectation above has recorded it by then.
        return reply.contains("token") ? fromStd(reply["token"].get<std::string>()) : QString();
    }

    void waitForView(Gate::View view) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return gate->view() == view; }, 5000))
            << "view " << int(gate->view()) << " instead of " << int(view);
    }

    QPushButton* buttonNamed(QWidget* in, const QString& text) {
        // Only a visible button with exactly this text counts, and null is the answer when there
        // is none, so callers must be sure that the button is there before they click it.
        for (auto* b : in->findChildren<QPushButton*>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    }

    void click(const QString& text) {
        QPushButton* b = buttonNamed(gate.get(), text);
        // Ends this helper only: after a missing button the test itself continues with the failure
        // recorded.
        ASSERT_TRUE(b) << text.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }

    ModalSheet* openSheet() { return test::newestSheet(gate->window(), 0); }

    // What the platform says of the app's life, as the gate hears it: the application's state.
    static void report(Lifecycle state) {
        // States other than the three named here, such as paused, are reported as suspended.
        const Qt::ApplicationState reported = state == Lifecycle::resumed    ? Qt::ApplicationActive
                                              : state == Lifecycle::inactive ? Qt::ApplicationInactive
                                              : state == Lifecycle::hidden   ? Qt::ApplicationHidden
                                                                             : Qt::ApplicationSuspended;
        // Only the signal is sent. QGuiApplication::applicationState() keeps giving the platform's
        // own state, so code that reads the state directly does not see this report.
        Q_EMIT qApp->applicationStateChanged(reported);
    }

    void away(qint64 seconds) {
        report(Lifecycle::hidden);
        // The clock moves between the two reports, so the gate measures exactly this time:
        // away(31) adds 31,000,000 microseconds.
        now += seconds * 1'000'000;
        report(Lifecycle::resumed);
        QTest::qWait(0);
    }
};
} // namespace

// Neither file nor key exists here, since storeVault is not called. That is a first run and not a
// failure, unlike a missing file whose key is still there.
TEST_F(GateTest, FirstRunStoresLockOffAndOpensHome) {
    startGate();
    EXPECT_EQ(gate->view(), Gate::View::home);
    EXPECT_EQ(auth->calls, 0);
    EXPECT_TRUE(QFile::exists(vaultPath()));
    EXPECT_EQ(storedSettings().dump(), R"({"lock":false})");
    EXPECT_TRUE(gate->vault()->accounts.empty());
}

TEST_F(GateTest, MissingLockIsStoredAsFalseAndOtherValuesMeanOff) {
    storeVault(Json::object({{"theme", "mint"}}));
    startGate();
    EXPECT_EQ(gate->view(), Gate::View::home);
    // The comparison covers the order of the keys as well: the added lock follows the stored
    // theme.
    EXPECT_EQ(storedSettings().dump(), R"({"theme":"mint","lock":false})");
    EXPECT_EQ(themeChoice().value(), QStringLiteral("mint"));

    // Assigning over a live gate would build the second before destroying the first, with both on
    // the same ports for a while.
    gate.reset();
    storeVault(Json::object({{"lock", "yes"}}));
    startGate();
    EXPECT_EQ(gate->view(), Gate::View::home);
    EXPECT_EQ(auth->calls, 0);
    // The string "yes" is not true, so no prompt appears, and it is also left as stored: only a
    // missing lock gets filled in.
    EXPECT_EQ(storedSettings()["lock"], "yes");
}

TEST_F(GateTest, LockOnAsksAndUnlockAsksAgain) {
    storeVault(Json::object({{"lock", true}}));
    // The prompt comes up as part of starting, so its outcome has to be chosen before startGate().
    auth->mode = test::FakeLocalAuth::Mode::fail;
    startGate();
    waitForView(Gate::View::lock);
    EXPECT_EQ(auth->calls, 1);
    EXPECT_EQ(auth->lastReason, QStringLiteral("Unlock Veltrin Auth"));

    // A prompt that throws must count as a refusal: the gate stays locked and its button goes on
    // working.
    auth->mode = test::FakeLocalAuth::Mode::throwError;
    click(QStringLiteral("Unlock"));
    QTest::qWait(0);
    EXPECT_EQ(gate->view(), Gate::View::lock);

    auth->mode = test::FakeLocalAuth::Mode::succeed;
    click(QStringLiteral("Unlock"));
    waitForView(Gate::View::home);
    // One prompt from the start, one that threw and one that succeeded.
    EXPECT_EQ(auth->calls, 3);
}

TEST_F(GateTest, RelocksOnlyAfterMoreThanThirtySecondsAway) {
    storeVault(Json::object({{"lock", true}}));
    startGate();
    waitForView(Gate::View::home);
    ASSERT_EQ(auth->calls, 1);

    // The limit itself does not lock: 30 s is not more than 30 s.
    away(30);
    EXPECT_EQ(gate->view(), Gate::View::home);
    EXPECT_EQ(auth->calls, 1);

    // Resumed with no report of being away: nothing.
    now += 3600'000'000;
    report(Lifecycle::resumed);
    EXPECT_EQ(gate->view(), Gate::View::home);

    // The first hidden time counts; inactive changes nothing.
    auth->mode = test::FakeLocalAuth::Mode::wait;
    // Away time runs from this report: 20 s, then 11 s after paused, makes 31 s and locks. Counted
    // from paused it would be 11 s and the gate would stay open.
    report(Lifecycle::hidden);
    now += 20'000'000;
    report(Lifecycle::inactive);
    report(Lifecycle::paused);
    now += 11'000'000;
    report(Lifecycle::resumed);
    // Checked without waiting: the lock page has to be up by the time the report returns, so that
    // no codes are seen after coming back.
    EXPECT_EQ(gate->view(), Gate::View::lock);
    EXPECT_EQ(auth->calls, 2);
    auth->answer(true);
    waitForView(Gate::View::home);

    // 30 s and one microsecond is more than 30 s.
    auth->mode = test::FakeLocalAuth::Mode::fail;
    report(Lifecycle::hidden);
    now += 30'000'001;
    report(Lifecycle::resumed);
    waitForView(Gate::View::lock);
}

// Desktops report a minimised window as inactive only, but it is the app put away: 30 s minimised locks it
// when the window comes back while the app is active.
TEST_F(GateTest, MinimisingTheWindowIsBeingAway) {
    storeVault(Json::object({{"lock", true}}));
    startGateInWindow();
    waitForView(Gate::View::home);
    ASSERT_EQ(auth->calls, 1);
    report(Lifecycle::resumed);
    // This reads the platform's state, which the report above cannot change; on a platform that
    // never activates the application the lock would not follow.
    if (QGuiApplication::applicationState() != Qt::ApplicationActive)
        GTEST_SKIP() << "this platform never makes the application active";

    window->setWindowState(Qt::WindowMinimized);
    now += 29'000'000;
    window->setWindowState(Qt::WindowNoState);
    EXPECT_EQ(gate->view(), Gate::View::home);
    EXPECT_EQ(auth->calls, 1);

    auth->mode = test::FakeLocalAuth::Mode::fail;
    window->setWindowState(Qt::WindowMinimized);
    // Each minimising is timed on its own: 29 s left the gate open, 31 s locks it.
    now += 31'000'000;
    window->setWindowState(Qt::WindowNoState);
    waitForView(Gate::View::lock);
    EXPECT_EQ(auth->calls, 2);
}

// Where the window system never says "minimised" (Wayland) or the screen locks, the away watch speaks: off
// every output or behind a locked screen for more than 30 s locks when the window is back, focused or not.
TEST_F(GateTest, AwayAsTheAwayWatchSeesItCounts) {
    storeVault(Json::object({{"lock", true}}));
    startGateInWindow();
    waitForView(Gate::View::home);
    // The watch is a child of the gate. The test sends its signal itself, so no real output or
    // locked screen is needed.
    auto* watch = gate->findChild<AwayWatch*>();
    ASSERT_TRUE(watch);

    Q_EMIT watch->awayChanged(true);
    now += 30'000'000;
    Q_EMIT watch->awayChanged(false);
    EXPECT_EQ(gate->view(), Gate::View::home);

    // Back on screen before the app is active (Wayland activates the window after showing it): the lock
    // page at once, the prompt once the app is active, where the keyboard reaches it.
    auth->mode = test::FakeLocalAuth::Mode::fail;
    report(Lifecycle::inactive);
    Q_EMIT watch->awayChanged(true);
    now += 31'000'000;
    Q_EMIT watch->awayChanged(false);
    waitForView(Gate::View::lock);
    // Still the one prompt from the start: the lock page is up, but no new prompt has been made
    // while the app is inactive.
    EXPECT_EQ(auth->calls, 1);
    report(Lifecycle::resumed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return auth->calls == 2; }));
    EXPECT_EQ(gate->view(), Gate::View::lock);
}

// The lock page is the gate's: whatever was open above it (a page, a dialog on it) closes when the app locks.
TEST_F(GateTest, LockingClosesThePagesAndDialogsAboveTheGate) {
    storeVault(Json::object({{"lock", true}}));
    startGateInWindow();
    waitForView(Gate::View::home);
    const QPointer<QWidget> page = pushPage();
    // The page is the sheet's parent, so closing the page takes the sheet with it; the task from
    // showModal must still end with an answer.
    auto* sheet = new ModalSheet(page);
    auto asking = showModal(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 1000));

    // An unanswered prompt keeps the gate on its lock page while the checks below run.
    auth->mode = test::FakeLocalAuth::Mode::wait;
    away(31);
    EXPECT_EQ(gate->view(), Gate::View::lock);
    EXPECT_EQ(test::wait(std::move(asking)), int(QDialog::Rejected));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page; }, 1000));
    EXPECT_EQ(navigator->depth(), 0);
    // Answers the open prompt, so that no unlock is left suspended when the fixture takes the gate
    // down.
    auth->answer(false);
    QTest::qWait(10);
}

TEST_F(GateTest, LockOffNeverRelocks) {
    storeVault(Json::object({{"lock", false}}));
    startGate();
    away(24 * 3600);
    EXPECT_EQ(gate->view(), Gate::View::home);
    EXPECT_EQ(auth->calls, 0);
}

TEST_F(GateTest, EachFailureShowsItsMessageAndTryAgainRetries) {
    storeVault(Json::object({{"lock", false}}));
    const QString file = vaultPath();
    const QString key = **keyItem;
    // Encrypts any text with the vault's real key, so that decryption succeeds and only what comes
    // after it can fail.
    const auto sealed = [&](const char* plaintext) {
        return test::wait(Vault::seal(QByteArray::fromBase64(key.toLatin1()), QByteArray(plaintext)))
            .toUtf8();
    };
    const auto write = [&](const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    // Read before the first row removes the file; the second row and the last part of the test
    // write it back.
    const QByteArray good = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    struct Row {
        VaultFailure kind;
        std::function<void()> arrange;
    };
    // The order matters, as each row starts from what the one before left. The file is removed,
    // then written back with its key taken away, then the key returns beside a damaged file, and
    // last the file decrypts well but holds a list where an object belongs.
    const Row rows[] = {
        {VaultFailure::fileMissing,
         [&] {
             QFile::remove(file);
         }},
        {VaultFailure::keyMissing,
         [&] {
             write(good), *keyItem = std::nullopt;
         }},
        {VaultFailure::decryptFailed,
         [&] {
             write("{}"), *keyItem = key;
         }},
        {VaultFailure::badJson,
         [&] {
             write(sealed("[]"));
         }},
    };
    for (const Row& row : rows) {
        gate.reset();
        row.arrange();
        startGate();
        ASSERT_EQ(gate->view(), Gate::View::failure);
        EXPECT_EQ(gate->failureMessage(), VaultException(row.kind).message());
        for (const char* label : {"Restore from backup", "Try again", "Start a new, empty vault"})
            EXPECT_TRUE(buttonNamed(gate.get(), QString::fromUtf8(label))) << label;
    }

    // Try again on the damaged file fails the same way; once the file is sound again it opens.
    click(QStringLiteral("Try again"));
    // The view is the same before and after a failed retry, so there is no change to wait for and
    // the test simply gives the load some time.
    QTest::qWait(50);
    EXPECT_EQ(gate->view(), Gate::View::failure);
    EXPECT_EQ(gate->failureMessage(), VaultException(VaultFailure::badJson).message());
    // The key has been back in its slot since the third row, so a sound file is enough to open the
    // vault.
    write(good);
    click(QStringLiteral("Try again"));
    waitForView(Gate::View::home);
    EXPECT_EQ(gate->vault()->accounts.size(), 1u);
}

TEST_F(GateTest, StartOverAsksFirst) {
    storeVault(Json::object({{"lock", true}, {"theme", "pink"}}));
    const QString oldKey = **keyItem;
    // The key stays behind, which is how the gate can tell a lost vault from a first run, where it
    // would quietly make a new one.
    QFile::remove(vaultPath());
    startGate();
    ASSERT_EQ(gate->view(), Gate::View::failure);

    // Dismissed by a click outside its card, then by Cancel: nothing changes.
    click(QStringLiteral("Start a new, empty vault"));
    ModalSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    // The sheet covers the window, so a point 2 px from its corner falls on the backdrop and not
    // on the card.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::qWait(0);
    EXPECT_FALSE(openSheet());
    click(QStringLiteral("Start a new, empty vault"));
    QTest::mouseClick(buttonNamed(openSheet(), QStringLiteral("Cancel")), Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_EQ(gate->view(), Gate::View::failure);
    EXPECT_EQ(**keyItem, oldKey);

    click(QStringLiteral("Start a new, empty vault"));
    sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(buttonNamed(sheet, QStringLiteral("Erase and start over")));
    QTest::mouseClick(buttonNamed(sheet, QStringLiteral("Erase and start over")), Qt::LeftButton);
    waitForView(Gate::View::home);
    // A new vault gets a new key, so the old file could not be opened any more even if it turned
    // up again. Hence the question first.
    EXPECT_NE(**keyItem, oldKey);
    EXPECT_TRUE(gate->vault()->accounts.empty());
    EXPECT_EQ(storedSettings().dump(), R"({"lock":false})");
    EXPECT_EQ(auth->calls, 0);
}

// Not a vault failure (no keychain answers): the failure page with that message, not an endless spinner.
TEST_F(GateTest, UnreachableKeychainShowsItsMessageWithTheRemedies) {
    keychainReachable = false;
    startGate();
    ASSERT_EQ(gate->view(), Gate::View::failure);
    EXPECT_EQ(gate->failureMessage(), QStringLiteral("No keychain service is available."));
    click(QStringLiteral("Try again"));
    QTest::qWait(20);
    EXPECT_EQ(gate->view(), Gate::View::failure);

    // Starting over has to store a new key, so it fails the same way while no keychain answers and
    // must lead back to this page with the message.
    click(QStringLiteral("Start a new, empty vault"));
    QTest::mouseClick(buttonNamed(openSheet(), QStringLiteral("Erase and start over")), Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_EQ(gate->view(), Gate::View::failure);
    EXPECT_EQ(gate->failureMessage(), QStringLiteral("No keychain service is available."));

    keychainReachable = true;
    click(QStringLiteral("Try again"));
    // No vault or key has been stored in this test, so the retry opens like a first run.
    waitForView(Gate::View::home);
}

// Through real files: a backup exported from one vault is restored by the gate into an empty one.
TEST_F(GateTest, RestoreFromBackupBringsEveryAccountBack) {
    storeVault(Json::object({{"lock", true}, {"theme", "mint"}}));
    auto original = openVault();
    test::wait(original->load());
    // A counter-based account with its counter at 7 and an empty name: values that differ from a
    // plain account, so that losing one in the backup would show in the comparison below.
    original->addAccount(std::make_shared<Account>(newId(), QStringLiteral("Second"), QString(),
                                                   base32Encode(randomBytes(20)),
                                                   AccountOptions{.type = OtpType::hotp, .counter = 7}));
    test::wait(original->save());
    QTemporaryDir files;
    const QString backupPath = files.filePath(QStringLiteral("backup.veltrinauth"));
    {
        QFile f(backupPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(test::wait(exportBackup(original->accounts, QStringLiteral("a long passphrase"))).toUtf8());
    }
    auto panels = std::make_unique<test::FakeFilePanels>();
    test::FakeFilePanels* fakePanels = panels.get();
    Services::instance().setFilePanels(std::move(panels));
    QFile::remove(vaultPath());
    startGate();
    ASSERT_EQ(gate->view(), Gate::View::failure);

    // Cancelling the file choice leaves the failure page.
    click(QStringLiteral("Restore from backup"));
    QTest::qWait(20);
    EXPECT_EQ(gate->view(), Gate::View::failure);
    EXPECT_EQ(fakePanels->opened, 1);

    fakePanels->openAnswer = backupPath;
    click(QStringLiteral("Restore from backup"));
    ModalSheet* sheet = nullptr;
    // The sheet appears only after the chosen file has been read, so the condition looks again
    // each time and keeps the sheet it finds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = openSheet()) != nullptr; }, 5000));
    sheet->findChild<QLineEdit*>()->setText(QStringLiteral("a long passphrase"));
    QTest::mouseClick(buttonNamed(sheet, QStringLiteral("OK")), Qt::LeftButton);
    waitForView(Gate::View::home);

    ASSERT_EQ(gate->vault()->accounts.size(), original->accounts.size());
    // The whole JSON of each account is compared, in order, so ids, secrets, options and position
    // all have to survive. The size check above keeps the index in range.
    for (size_t i = 0; i < original->accounts.size(); ++i)
        EXPECT_EQ(gate->vault()->accounts[i]->toJson().dump(), original->accounts[i]->toJson().dump());
    // A restore brings back accounts only: the settings start again.
    EXPECT_EQ(storedSettings().dump(), R"({"lock":false})");
    // The lost vault had its lock on, but the restored one starts with the lock off, so nobody is
    // asked.
    EXPECT_EQ(auth->calls, 0);
}

// The bridge runs from the end of the load, the lock prompt included, and goes with the gate.
TEST_F(GateTest, BridgeRunsWhileTheGateLivesAndAnswersLockedBehindTheLock) {
    storeVault(Json::object({{"lock", true}}));
    // Holds the prompt open, so the bridge can be questioned while the gate is locked.
    auth->mode = test::FakeLocalAuth::Mode::wait;
    startGate();
    waitForView(Gate::View::lock);
    ASSERT_TRUE(activeBridge());
    EXPECT_EQ(activeBridge()->port(), std::optional<quint16>(bridgePorts.front()));
    {
        // The client lives in this block so that its connection is closed before the gate goes and
        // the port is tried again.
        const auto client = connectClient();
        EXPECT_EQ(client->ask(bridgeRequest("ping"))["error"], "locked");
        auth->answer(true);
        waitForView(Gate::View::home);
        EXPECT_EQ(client->ask(bridgeRequest("ping"))["ok"], true);
    }

    gate.reset();
    EXPECT_EQ(activeBridge(), nullptr);
    QTcpServer again;
    // Listening on the same port succeeds only if the bridge has let go of it along with the gate.
    EXPECT_TRUE(again.listen(QHostAddress(QHostAddress::LocalHost), bridgePorts.front()))
        << "the bridge's port is still taken";
}

TEST_F(GateTest, NoBridgeWhenEveryPortIsTaken) {
    std::vector<std::unique_ptr<QTcpServer>> taken;
    bridgePorts.clear();
    for (int i = 0; i < 10; ++i) {
        auto& server = taken.emplace_back(std::make_unique<QTcpServer>());
        // Port 0 lets the system pick a free port. The servers stay in the vector, so the ports
        // handed to the gate remain taken through the test.
        ASSERT_TRUE(server->listen(QHostAddress(QHostAddress::LocalHost), 0));
        bridgePorts.push_back(server->serverPort());
    }
    // Having no free port must not keep the vault from opening: the gate goes home and only the
    // bridge is absent.
    startGate();
    EXPECT_EQ(gate->view(), Gate::View::home);
    EXPECT_EQ(activeBridge(), nullptr);
}

TEST_F(GateTest, PairingDialogShowsOnlyTheLatestCode) {
    startGate();
    const auto client = connectClient();
    EXPECT_EQ(client->ask(bridgeRequest("pair")).value("pending", false), true);
    ModalSheet* first = pairingSheet();
    ASSERT_TRUE(first);
    EXPECT_EQ(channel.focusCalls, 1);
    const QString firstCode = shownCode();
    ASSERT_EQ(firstCode.size(), 6);
    // The label shows the six digits in two groups, for example "123 456"; shownCode() takes the
    // space out again.
    EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("pairingCode"))->text(),
              firstCode.left(3) + u' ' + firstCode.mid(3));
    QStringList texts;
    for (const QLabel* label : first->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Type this code into the Veltrin Auth browser extension:")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Only do this if you just clicked \"Pair\" in the extension yourself.")));
    EXPECT_TRUE(buttonNamed(first, QStringLiteral("Cancel")));

    // A click beside the dialog leaves it: the user may be switching to the browser.
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::qWait(0);
    EXPECT_EQ(pairingSheet(), first);

    // A new start replaces the dialog, so the first pointer goes stale; only the QPointer may be
    // looked at from here on.
    const QPointer<ModalSheet> firstGuard(first);
    EXPECT_EQ(client->ask(bridgeRequest("pair")).value("pending", false), true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !firstGuard; }, 2000)) << "the first dialog is still there";
    EXPECT_EQ(pairingSheets(), 1);
    const QString secondCode = shownCode();
    Json finish = bridgeRequest("pair");
    finish["code"] = toStd(secondCode);
    EXPECT_TRUE(client->ask(finish).contains("token"));
    QTest::qWait(0);
    // The browser's correct code ends the pairing, and the dialog closes without a click.
    EXPECT_EQ(pairingSheets(), 0);
}

TEST_F(GateTest, CancelOrEscapeEndsThePairing) {
    startGate();
    const auto client = connectClient();
    const std::function<void(ModalSheet*)> closings[] = {
        [&](ModalSheet* sheet) {
            QTest::mouseClick(buttonNamed(sheet, QStringLiteral("Cancel")), Qt::LeftButton);
        },
        [&](ModalSheet* sheet) {
            // Key events go to the widget with the focus; the sheet itself is the fallback when it
            // has none.
            QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet, Qt::Key_Escape);
        },
    };
    for (const auto& close : closings) {
        EXPECT_EQ(client->ask(bridgeRequest("pair")).value("pending", false), true);
        ModalSheet* sheet = pairingSheet();
        ASSERT_TRUE(sheet);
        const QString code = shownCode();
        close(sheet);
        QTest::qWait(0);
        EXPECT_EQ(pairingSheets(), 0);
        // The code was right a moment ago, so the refusal shows that closing the dialog ends the
        // pairing itself and does not merely hide the code.
        Json late = bridgeRequest("pair");
        late["code"] = toStd(code);
        const Json reply = client->ask(late);
        EXPECT_EQ(reply["error"], "pairing");
        EXPECT_EQ(reply["message"], toStd(kPairingClosed));
    }
}

// The bridge's question before a start that needs the user's yes: a sheet named for the origin, with
// "Don't allow" focused; only Allow says yes.
TEST_F(GateTest, AllowPairingNamesTheOriginAndOnlyAllowSaysYes) {
    startGate();
    const QString origin = test::extensionOrigin('c');
    const QString title = QStringLiteral("Allow %1 to pair?").arg(origin);
    const std::vector<std::pair<const char*, std::function<void(ModalSheet*)>>> answers = {
        {"Allow",
         [&](ModalSheet* sheet) {
             QTest::mouseClick(buttonNamed(sheet, QStringLiteral("Allow")), Qt::LeftButton);
         }},
        {"Don't allow",
         [&](ModalSheet* sheet) {
             QTest::mouseClick(buttonNamed(sheet, QStringLiteral("Don't allow")), Qt::LeftButton);
         }},
        {"Escape",
         [&](ModalSheet* sheet) {
             QTest::keyClick(sheet->focusWidget(), Qt::Key_Escape);
         }},
        {"Enter",
         [&](ModalSheet* sheet) {
             // Enter presses the focused button, which is "Don't allow", so a key struck by habit
             // never says yes.
             QTest::keyClick(sheet->focusWidget(), Qt::Key_Return);
         }},
    };
    for (const auto& [name, answer] : answers) {
        // Empty until the question has been answered, which keeps "not yet" apart from "no".
        std::optional<bool> allowed;
        // Gate, origin and result are passed as parameters, so the coroutine's frame has them
        // after the temporary lambda is gone. The result lives in this round, which is why the
        // test waits for the answer before the round ends.
        startDetached([](Gate* gate, QString origin, std::optional<bool>* out) -> QCoro::Task<> {
            auto asking = gate->allowPairing(origin);
            *out = co_await asking;
        }(gate.get(), origin, &allowed));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheetTitled(title) != nullptr; }, 2000)) << name;
        ModalSheet* sheet = sheetTitled(title);
        QStringList texts;
        for (const QLabel* label : sheet->findChildren<QLabel*>())
            texts.append(label->text());
        EXPECT_TRUE(texts.contains(
            QStringLiteral("Only do this if you just clicked \"Pair\" in the extension yourself.")));
        EXPECT_EQ(sheet->focusWidget(), buttonNamed(sheet, QStringLiteral("Don't allow"))) << name;
        answer(sheet);
        ASSERT_TRUE(QTest::qWaitFor([&] { return allowed.has_value(); }, 2000)) << name;
        // Through std::string because name is a const char*, where == would compare addresses
        // instead of text.
        EXPECT_EQ(*allowed, std::string(name) == "Allow") << name;
        QTest::qWait(0);
        EXPECT_EQ(sheetTitled(title), nullptr) << name;
    }
}

// Past three starts a minute, the browser's next start asks first; once allowed, its code shows and pairs.
TEST_F(GateTest, AStartThatNeedsTheUsersYesAsksBeforeItsCodeShows) {
    startGate();
    const auto client = connectClient('c');
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client->ask(bridgeRequest("pair")).value("pending", false), true) << i;
    const QString title = QStringLiteral("Allow %1 to pair?").arg(test::extensionOrigin('c'));
    const int shown = channel.focusCalls;
    // Sent without waiting: the reply comes only after the user's answer, which this same thread
    // has yet to click.
    client->send(bridgeRequest("pair"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheetTitled(title) != nullptr; }, 2000));
    EXPECT_EQ(pairingSheets(), 0);
    // The browser hears nothing, and no code is on show, until the user has decided.
    EXPECT_FALSE(client->hasReply());
    EXPECT_GT(channel.focusCalls, shown);
    QTest::mouseClick(buttonNamed(sheetTitled(title), QStringLiteral("Allow")), Qt::LeftButton);
    EXPECT_EQ(client->next().value("pending", false), true);
    Json finish = bridgeRequest("pair");
    finish["code"] = toStd(shownCode());
    EXPECT_TRUE(client->ask(finish).contains("token"));
}

// "open" first closes whatever is above the gate, the pairing dialog too, though its pairing goes on.
TEST_F(GateTest, OpenClosesWhatIsAboveTheGateButNotThePendingPairing) {
    startGateInWindow();
    ASSERT_EQ(gate->view(), Gate::View::home);
    const auto browser = connectClient('a');
    const QString token = pair(*browser);
    for (const char* screen : {"settings", "add"}) {
        const QPointer<QWidget> page = pushPage();
        ASSERT_EQ(navigator->top(), page.data());
        // A second origin, so its pairing is separate from that of the browser which sends "open".
        const auto other = connectClient('b');
        EXPECT_EQ(other->ask(bridgeRequest("pair")).value("pending", false), true);
        const QString code = shownCode();
        const int focused = channel.focusCalls;

        Json open = bridgeRequest("open", token);
        open["screen"] = screen;
        EXPECT_EQ(browser->ask(open)["ok"], true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page; }, 2000)) << screen;
        EXPECT_EQ(pairingSheets(), 0);
        // One call for "open" itself; the pairing dialog's own call was made before focused was
        // read.
        EXPECT_EQ(channel.focusCalls, focused + 1);
        // The pointer has turned null by now, so this holds only when top() gives a page: the
        // requested screen has taken the old page's place.
        EXPECT_NE(navigator->top(), page.data());

        Json finish = bridgeRequest("pair");
        finish["code"] = toStd(code);
        // The code was read before its dialog closed and still pairs, so here the dialog went
        // without cancelling the pairing, unlike a click on Cancel.
        EXPECT_TRUE(other->ask(finish).contains("token")) << screen;
        // Clears the opened screen away, so the next round again starts from the gate alone.
        navigator->popToRoot();
    }
}

TEST_F(GateTest, OpenOpensNothingWhenTheAppLocksBeforeTheWindowComesForward) {
    storeVault(Json::object({{"lock", true}}));
    startGateInWindow();
    waitForView(Gate::View::home);
    const auto browser = connectClient();
    const QString token = pair(*browser);
    const QPointer<QWidget> page = pushPage();

    // Held only from here, after pairing: the pairing dialog's call for the window had to be
    // answered first.
    channel.holding = true;
    Json open = bridgeRequest("open", token);
    open["screen"] = "add";
    EXPECT_EQ(browser->ask(open)["ok"], true);
    // The first call came from the pairing dialog, the second is from "open", now waiting for the
    // window. The browser had its "ok" before that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.focusCalls == 2; }, 2000));
    auth->mode = test::FakeLocalAuth::Mode::wait;
    away(31);
    ASSERT_EQ(gate->view(), Gate::View::lock);
    channel.release();
    // Gives the woken request time to open a page if it were going to; it has to notice the lock
    // after its wait.
    QTest::qWait(50);
    EXPECT_EQ(navigator->depth(), 0);
    EXPECT_EQ(gate->view(), Gate::View::lock);
    // The prompt is answered, so the unlock leaves nothing waiting behind the test.
    auth->answer(false);
    QTest::qWait(10);
}

// The browser's account is offered in the details dialog over whatever page is open.
TEST_F(GateTest, AddFromTheBrowserAsksAboveTheOpenPage) {
    storeVault(Json::object({{"lock", false}}));
    startGateInWindow();
    const auto browser = connectClient();
    const QString token = pair(*browser);
    const QPointer<QWidget> page = pushPage();
    auto* home = gate->findChild<HomeScreen*>();
    ASSERT_TRUE(home);

    struct Row {
        const char* secret;
        bool confirm;
    };
    // The two secrets differ, so the second offer is not the account that the first round has just
    // stored.
    for (const Row row : {Row{"JBFHX9CSUMMI2IFV", true}, Row{"GEZDGNBVGY3TQOJQ", false}}) {
        const size_t before = gate->vault()->accounts.size();
        const int focused = channel.focusCalls;
        Json add = bridgeRequest("add", token);
        add["uri"] = std::string("otpauth://totp/Shop:me@example.com?issuer=Shop&secret=") + row.secret;
        add["domain"] = "www.shop.example";
        // Only sent, since the reply waits for a click in the dialog; browser->next() collects it
        // afterwards.
        browser->send(add);
        ModalSheet* sheet = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (sheet = sheetTitled(QStringLiteral("Add from your browser?"))); }, 2000));
        EXPECT_EQ(channel.focusCalls, focused + 1);
        EXPECT_EQ(navigator->top(), page.data());
        EXPECT_EQ(sheet->parentWidget(), window.get());
        EXPECT_EQ(sheet->findChild<QLineEdit*>(QStringLiteral("website"))->text(),
                  QStringLiteral("shop.example"));
        if (row.confirm) {
            // The spaces at both ends must not reach the account, which is stored as "Shop & Co".
            sheet->findChild<QLineEdit*>(QStringLiteral("service"))->setText(QStringLiteral("  Shop & Co "));
            QTest::mouseClick(buttonNamed(sheet, QStringLiteral("Add")), Qt::LeftButton);
            const Json reply = browser->next();
            ASSERT_EQ(reply["accepted"], true) << reply.dump();
            ASSERT_EQ(gate->vault()->accounts.size(), before + 1);
            const AccountPtr added = gate->vault()->accounts.back();
            EXPECT_EQ(reply["accountId"], toStd(added->id));
            EXPECT_EQ(added->issuer, QStringLiteral("Shop & Co"));
            EXPECT_EQ(added->domains, QStringList{QStringLiteral("shop.example")});
            // Saved, and the home screen under the page already lists it.
            auto stored = openVault();
            test::wait(stored->load());
            EXPECT_EQ(stored->accounts.size(), before + 1);
            // One card for each account: with one stored at the start, the confirmed offer makes
            // two.
            EXPECT_EQ(home->cardArea()->count(), static_cast<int>(before + 1));
        } else {
            QTest::mouseClick(buttonNamed(sheet, QStringLiteral("Cancel")), Qt::LeftButton);
            const Json reply = browser->next();
            EXPECT_EQ(reply["accepted"], false);
            EXPECT_EQ(reply["reason"], "declined");
            EXPECT_EQ(gate->vault()->accounts.size(), before);
        }
        EXPECT_EQ(navigator->top(), page.data());
    }
}

// The real pages: "open" settings over the add page replaces it, and a browser's account is then
// offered above the settings page.
TEST_F(GateTest, OpenSettingsOverTheAddPageThenAddAboveIt) {
    storeVault(Json::object({{"lock", false}}));
    startGateInWindow();
    const auto browser = connectClient();
    const QString token = pair(*browser);
    auto* home = gate->findChild<HomeScreen*>();
    ASSERT_TRUE(home);
    // Run detached, as a click on the add button would: the test has to go on while the add page
    // is open.
    startDetached(home->_add());
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<AddScreen*>(navigator->top()) != nullptr; }, 2000));
    const QPointer<QWidget> addPage = navigator->top();

    Json open = bridgeRequest("open", token);
    open["screen"] = "settings";
    EXPECT_EQ(browser->ask(open)["ok"], true);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return qobject_cast<SettingsScreen*>(navigator->top()) != nullptr; }, 2000));
    EXPECT_FALSE(addPage);
    // Settings replaces the add page: one page above the gate and not two.
    EXPECT_EQ(navigator->depth(), 1);

    Json add = bridgeRequest("add", token);
    add["uri"] = "otpauth://totp/Shop:me@example.com?issuer=Shop&secret=JBFHX9CSUMMI2IFV";
    browser->send(add);
    ModalSheet* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (sheet = sheetTitled(QStringLiteral("Add from your browser?"))); }, 2000));
    EXPECT_TRUE(qobject_cast<SettingsScreen*>(navigator->top()));
    QTest::mouseClick(buttonNamed(sheet, QStringLiteral("Add")), Qt::LeftButton);
    EXPECT_EQ(browser->next()["accepted"], true);
    EXPECT_TRUE(qobject_cast<SettingsScreen*>(navigator->top()));
}

// Everything the app writes to the error output and to its files during a run that pairs a browser,
// serves codes, adds an account, exports and restores a backup (with a wrong passphrase first) holds none
// of the secrets, codes, tokens, keys or passphrases of that run.
TEST_F(GateTest, NoSecretReachesTheLogOrTheFiles) {
    QTemporaryDir out;
    auto panels = std::make_unique<test::FakeFilePanels>();
    test::FakeFilePanels* files = panels.get();
    Services::instance().setFilePanels(std::move(panels));
    files->saveAnswer = out.filePath(QStringLiteral("backup.veltrinauth"));
    files->openAnswer = files->saveAnswer;

    // Every message of every category, into a file in place of the error output.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    const QString logPath = out.filePath(QStringLiteral("stderr.log"));
    // Text still in the buffer belongs to the real error output, so it is pushed out before
    // descriptor 2 is turned to the file.
    std::fflush(stderr);
    const int savedStderr = ::dup(2);
    const int logFd = ::open(QFile::encodeName(logPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(logFd, 2);
    bool capturing = true;
    const auto stopCapture = [&] {
        // Runs its body once: it is called by hand below and again by the scope guard, and a
        // second pass would close descriptors that are no longer ours.
        if (!std::exchange(capturing, false))
            return;
        // Buffered messages have to land in the file before descriptor 2 points back to the real
        // output.
        std::fflush(stderr);
        ::dup2(savedStderr, 2);
        ::close(savedStderr);
        ::close(logFd);
        QLoggingCategory::setFilterRules(QString());
    };
    // A failed ASSERT returns early; the guard then still gives the error output back.
    const auto restore = qScopeGuard(stopCapture);

    QStringList secrets;   // anywhere, files included
    QStringList shortOnes; // six-digit codes: only in text output, since ciphertext may hold any digits
    storeVault(Json::object({{"lock", false}}));
    startGateInWindow();
    for (const AccountPtr& a : gate->vault()->accounts)
        secrets << a->secret;
    secrets << **keyItem;

    const auto browser = connectClient();
    EXPECT_EQ(browser->ask(bridgeRequest("pair")).value("pending", false), true);
    const QString code = shownCode();
    shortOnes << code;
    Json wrong = bridgeRequest("pair");
    // Must differ from the real code, so 111111 takes over in the one case where that code is
    // 000000.
    wrong["code"] = code == u"000000" ? "111111" : "000000";
    browser->ask(wrong);
    Json finish = bridgeRequest("pair");
    finish["code"] = toStd(code);
    const QString token = fromStd(browser->ask(finish)["token"].get<std::string>());
    secrets << token;
    // A request with an unknown token takes the refusal path, which might log what it was sent.
    browser->ask(bridgeRequest("codes", QStringLiteral("not-the-token")));
    Json ids = Json::array();
    for (const AccountPtr& a : gate->vault()->accounts)
        ids.push_back(toStd(a->id));
    const Json codes = browser->ask(bridgeRequest("codes", token, Json{{"accountIds", ids}}));
    ASSERT_TRUE(codes.contains("codes")) << codes.dump();
    for (const auto& [id, entry] : codes["codes"].items())
        shortOnes << fromStd(entry["code"].get<std::string>());
    const QString added = base32Encode(randomBytes(20));
    secrets << added;
    Json add = bridgeRequest("add", token);
    add["uri"] = toStd(QStringLiteral("otpauth://totp/Shop:me?issuer=Shop&secret=") + added);
    browser->send(add);
    ModalSheet* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (sheet = sheetTitled(QStringLiteral("Add from your browser?"))); }, 2000));
    QTest::mouseClick(buttonNamed(sheet, QStringLiteral("Add")), Qt::LeftButton);
    EXPECT_EQ(browser->next()["accepted"], true);

    // The id makes each passphrase unique to this run, so finding it in a file cannot be chance.
    const QString passphrase = QStringLiteral("correct horse battery ") + newId();
    const QString wrongPassphrase = QStringLiteral("wrong horse battery ") + newId();
    secrets << passphrase << wrongPassphrase;
    const auto typeAndConfirm = [&](const QString& text, bool twice) {
        ModalSheet* s = nullptr;
        // Waits for a sheet that has input fields, so that a sheet without any is not mistaken for
        // the passphrase dialog.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (s = openSheet()) && !s->findChildren<QLineEdit*>().isEmpty(); }, 3000));
        const auto fields = s->findChildren<QLineEdit*>();
        fields[0]->setText(text);
        if (twice)
            fields[1]->setText(text);
        QTest::mouseClick(buttonNamed(s, QStringLiteral("OK")), Qt::LeftButton);
    };
    // The flow is held as a task and not awaited yet: it stops at its passphrase dialog, which the
    // helper fills in while the event loop runs.
    auto exporting = exportBackupFlow(gate.get(), gate->vault());
    typeAndConfirm(passphrase, true);
    test::wait(std::move(exporting));
    ASSERT_TRUE(QFile::exists(*files->saveAnswer));
    auto importing = importBackupFlow(gate.get(), gate->vault());
    typeAndConfirm(wrongPassphrase, false);
    // A wrong passphrase brings up the message bar and does not end the flow; the passphrase is
    // then asked for again, which the next call answers.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return MessageBar::of(gate.get()) &&
                   MessageBar::of(gate.get())->text().startsWith(QStringLiteral("Wrong passphrase"));
        },
        10000));
    typeAndConfirm(passphrase, false);
    test::wait(std::move(importing));
    // Ended before the log is read, so the file is complete and failures reported below reach the
    // real error output.
    stopCapture();

    QByteArray log;
    {
        QFile f(logPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        log = f.readAll();
    }
    QByteArray everything = log;
    QDirIterator it(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList read;
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        everything += f.readAll();
        read << it.fileName();
    }
    QFile backup(*files->saveAnswer);
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    everything += backup.readAll();
    // Shows that the walk really found the vault; with an empty directory the checks below would
    // pass without having looked at anything.
    EXPECT_TRUE(read.contains(QStringLiteral("vault.json"))) << read.join(u' ').toStdString();
    // At least the pairing code and one account's code must have been collected.
    ASSERT_GE(shortOnes.size(), 2);
    for (const QString& secret : secrets) {
        // An empty string is contained in any byte array, so it would make the search below report
        // a leak that is none.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(everything.contains(secret.toUtf8())) << "a secret was written out";
        EXPECT_FALSE(everything.contains(secret.toLower().toUtf8())) << "a secret was written out";
    }
    for (const QString& shortOne : shortOnes)
        EXPECT_FALSE(log.contains(shortOne.toUtf8())) << "a code reached the log";
}

// What the bridge asked for while the window came forward ends quietly once the gate has gone.
TEST_F(GateTest, BridgeCallsOutliveTheGateQuietly) {
    startGate();
    // Both calls below stop while they wait for the window, which leaves them suspended when the
    // gate is destroyed.
    channel.holding = true;
    auto account = std::make_shared<Account>(newId(), QStringLiteral("Shop"), QStringLiteral("me"),
                                             QStringLiteral("JBFHX9CSUMMI2IFV"));
    auto adding = gate->confirmAdd(account);
    auto opening = gate->openScreen(QStringLiteral("settings"));
    gate.reset();
    // Wakes both coroutines with their gate gone: they must notice that before touching it, the
    // add ending with no account and the open without an exception.
    channel.release();
    EXPECT_FALSE(test::wait(std::move(adding)));
    EXPECT_NO_THROW(test::wait(std::move(opening)));
}
