/*
 * Clicks through the settings page and checks that the widgets, the vault's settings, the vault
 * file and the message bar agree. SetUp() registers fake services and saves a fresh vault, then
 * open() shows the page on that vault. Whatever the page should find when it opens, such as stored
 * settings or a running bridge, is put in place before open(). Most actions finish later, so the
 * tests wait for a visible result before they compare the rest.
 */
#include "bridge/server.h"
#include "core/auto_backup.h"
#include "core/crypto.h"
#include "support/active_auto_backups.h"
#include "support/fake_services.h"
#include "ui/about_quessa.h"
#include "support/memory_key_store.h"
#include "support/sheets.h"
#include "support/wait.h"
#include "ui/list_row.h"
#include "ui/message_bar.h"
#include "ui/modal_sheet.h"
#include "ui/navigator.h"
#include "ui/settings.h"
#include "ui/switch.h"
#include "ui/theme.h"

#include "../bridge/bridge_fixture.h"

#include <QAccessible>
#include <QDir>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace veltrin;

namespace {

// The settings page pushed on a navigator, on a vault in a temporary folder, with a fake local
// authentication and a clock the test sets.
class SettingsTest : public testing::Test {
protected:
    // Declared first and so destroyed last: the folder outlives the vault whose file is in it.
    QTemporaryDir dir;
    std::unique_ptr<QWidget> window;
    Navigator* navigator = nullptr;
    QPointer<SettingsScreen> page;
    std::shared_ptr<Vault> vault;
    // Owned by Services and valid until they are cleared; the tests use it to choose the answer to
    // the next prompt.
    test::FakeLocalAuth* auth = nullptr;
    // The page gets a function that reads this field at each call, so assigning a new value moves
    // the page's clock.
    QDateTime now{QDate(2026, 12, 15), QTime(9, 5, 3)};
    std::optional<QCoro::Task<QVariant>> pushed;

    // The theme choice is shared by the whole program, so it is put back to "auto" here and again
    // in TearDown(); otherwise a theme picked in one test would show in the next.
    void SetUp() override {
        Services::instance().clear();
        auto fake = std::make_unique<test::FakeLocalAuth>();
        auth = fake.get();
        Services::instance().setLocalAuth(std::move(fake));
        Services::instance().setFilePanels(std::make_unique<test::FakeFilePanels>());
        themeChoice().setValue(QStringLiteral("auto"));
        auto key = std::make_shared<std::optional<QString>>(QString::fromLatin1(randomBytes(32).toBase64()));
        vault = std::make_shared<Vault>(dir.filePath(QStringLiteral("vault.json")),
                                        std::make_unique<test::MemoryKeyStore>(key));
        // Writes the file before the page opens, so that tests have bytes to compare with later.
        test::wait(vault->save());
    }
    void TearDown() override {
        // The page goes while the services it works with are still registered.
        window.reset();
        // Clears the bridge a test may have set, so that the next one starts with none, as the
        // test for a bridge that isn't running expects.
        setActiveBridge(nullptr);
        Services::instance().clear();
        themeChoice().setValue(QStringLiteral("auto"));
    }

    // Can be called several times in a test: the window and page are new each time while the vault
    // and its settings stay.
    void open() {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(new QWidget, window.get());
        layout->addWidget(navigator);
        window->resize(480, 900);
        window->show();
        QApplication::setActiveWindow(window.get());
        // Widgets get keyboard focus only in an active window, which the focus ring test relies
        // on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        page = new SettingsScreen(vault, nullptr, [this] { return now; });
        pushed.emplace(navigator->push(page));
    }
    // Finds hidden widgets too, so visibility needs its own check. Gives null when no child has
    // both this name and this type.
    template <typename T> T* named(const char* name) const {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    // Reads the path from the current vault, so it still works when a test puts in another one. An
    // unreadable file gives empty bytes.
    QByteArray fileBytes() const {
        QFile f(vault->file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Empty when there is no bar or the bar isn't showing, so the text of a dismissed message
    // doesn't count as current.
    QString message() const {
        MessageBar* bar = MessageBar::of(window.get());
        return bar && bar->showing() ? bar->text() : QString();
    }
    // Searched anew at each call, because the rows change as browsers are paired and unpaired.
    QList<ListRow*> pairedRows() const { return page->findChildren<ListRow*>(QStringLiteral("paired")); }
};

TEST_F(SettingsTest, LockSwitchIsOnOnlyForTheBooleanTrue) {
    const std::pair<Json, bool> cases[] = {
        {Json(), false}, {Json(true), true}, {Json(false), false}, {Json("true"), false}, {Json(1), false},
    };
    // The rows share one vault: each overwrites the setting and opens a new page on it. The text
    // "true" and the number 1 have to read as off, so a damaged or foreign value doesn't count as
    // a lock.
    for (const auto& [stored, on] : cases) {
        SCOPED_TRACE(stored.dump());
        if (stored.is_null())
            vault->setSetting(Setting::lock, nullptr);
        else
            vault->setSetting(Setting::lock, stored);
        open();
        EXPECT_EQ(named<Switch>("lockSwitch")->isChecked(), on);
    }
}

TEST_F(SettingsTest, TurningTheLockOnNeedsADeviceThatAuthenticatesAndTheUsersYes) {
    open();
    // Saving uses a fresh nonce, so any save changes the file, even one with the same contents.
    // Equal bytes later therefore mean that nothing was saved.
    const QByteArray before = fileBytes();
    Switch* lock = named<Switch>("lockSwitch");

    // No way to authenticate on this device: say so behind the message already showing.
    auth->supported = false;
    MessageBar::showMessage(page, QStringLiteral("Earlier message"));
    QTest::mouseClick(lock, Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_EQ(message(), QStringLiteral("Earlier message"));
    // Messages wait their turn: dismissing the earlier one brings up the one the click has queued.
    MessageBar::of(page)->dismiss();
#ifdef Q_OS_MACOS
    EXPECT_EQ(message(),
              QStringLiteral("This device has no Touch ID or your Mac password set up, so the app can't "
                             "be locked. Set one up in your system settings first."));
#else
    // Worded for the password the system asks for here, not for a Mac's.
    EXPECT_EQ(message(),
              QStringLiteral("This system can't check your account's password, so the app can't be locked."));
#endif
    // Support is checked before the prompt, so a device that can't authenticate never gets one.
    EXPECT_EQ(auth->calls, 0);
    EXPECT_FALSE(lock->isChecked());

    // The user cancels, or the service fails: nothing changes and nothing is said.
    auth->supported = true;
    // Takes the last message away, or the check for silence in the loop would find it.
    MessageBar::of(page)->dismiss();
    for (const auto mode : {test::FakeLocalAuth::Mode::fail, test::FakeLocalAuth::Mode::throwError}) {
        auth->mode = mode;
        QTest::mouseClick(lock, Qt::LeftButton);
        QTest::qWait(20);
        // Shows that the prompt really was asked for; without this, a click that did nothing would
        // pass the other checks.
        EXPECT_EQ(auth->lastReason, QStringLiteral("Turn on the app lock"));
        EXPECT_FALSE(lock->isChecked());
        EXPECT_EQ(fileBytes(), before);
        EXPECT_EQ(message(), QString());
    }

    // While the prompt is up the switch still shows what is stored.
    auth->mode = test::FakeLocalAuth::Mode::wait;
    QTest::mouseClick(lock, Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_FALSE(lock->isChecked());
    auth->answer(true);
    // The switch turns on only after the answer and the save that follows it, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lock->isChecked(); }, 2000));
    EXPECT_EQ(vault->settings["lock"], Json(true));
    EXPECT_NE(fileBytes(), before);
}

TEST_F(SettingsTest, TheLockSwitchShowsOnOnlyOnceTheSettingIsOnDisk) {
    // Shared with the key store. While it is true the save can't finish, which holds the page
    // between the user's yes and the written file.
    const auto held = std::make_shared<bool>(false);
    // Takes the place of the vault from SetUp(), with a file of its own. It has to be there before
    // open(), since the page keeps the vault it is given.
    vault = std::make_shared<Vault>(
        dir.filePath(QStringLiteral("held.json")),
        std::make_unique<test::MemoryKeyStore>(
            std::make_shared<std::optional<QString>>(QString::fromLatin1(randomBytes(32).toBase64())), held));
    // This first save runs before the hold is set, so there is a file without the lock to compare
    // with.
    test::wait(vault->save());
    open();
    Switch* lock = named<Switch>("lockSwitch");
    const QByteArray before = fileBytes();
    *held = true;
    QTest::mouseClick(lock, Qt::LeftButton);
    // The page redraws every second meanwhile: the switch stays off while the file holds no lock.
    QTest::qWait(1300);
    EXPECT_FALSE(lock->isChecked());
    EXPECT_EQ(fileBytes(), before);
    *held = false;
    // Releasing the hold is enough: the save that was waiting finishes without a second click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lock->isChecked(); }, 2000));
    EXPECT_NE(fileBytes(), before);
}

TEST_F(SettingsTest, TurningTheLockOffAlsoNeedsAuthentication) {
    vault->setSetting(Setting::lock, true);
    open();
    Switch* lock = named<Switch>("lockSwitch");
    auth->mode = test::FakeLocalAuth::Mode::fail;
    QTest::mouseClick(lock, Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_EQ(auth->lastReason, QStringLiteral("Turn off the app lock"));
    // A refused prompt leaves the lock on; otherwise anyone at the open app could turn it off.
    EXPECT_TRUE(lock->isChecked());
    auth->mode = test::FakeLocalAuth::Mode::succeed;
    QTest::mouseClick(lock, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lock->isChecked(); }, 2000));
    // Turning the lock off stores false rather than removing the setting.
    EXPECT_EQ(vault->settings["lock"], Json(false));
}

TEST_F(SettingsTest, PickingAThemeStoresSavesAndSelectsIt) {
    open();
    QSignalSpy changes(&themeChoice(), &ThemeChoice::changed);
    QStringList order;
    // The page has other buttons as well, so the swatches are picked out by the start of their
    // object names. The order found is the order in which they were added to the page.
    for (auto* swatch : page->findChildren<QAbstractButton*>())
        if (swatch->objectName().startsWith(QStringLiteral("swatch-")))
            order << swatch->accessibleName();
    EXPECT_EQ(order, (QStringList{"Auto theme", "Dark theme", "Light theme", "Pastel Pink theme",
                                  "Pastel Blue theme", "Lavender theme", "Mint theme", "Midnight theme"}));
    auto* midnight = named<QAbstractButton>("swatch-midnight");
    EXPECT_TRUE(named<QAbstractButton>("swatch-auto")->isChecked());
    const QByteArray before = fileBytes();
    QTest::mouseClick(midnight, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return themeChoice().value() == u"midnight"; }, 2000));
    EXPECT_EQ(vault->settings["theme"], Json("midnight"));
    EXPECT_NE(fileBytes(), before);
    EXPECT_TRUE(midnight->isChecked());
    EXPECT_FALSE(named<QAbstractButton>("swatch-auto")->isChecked());
    // One click gives one change signal, although the choice, the setting and the file are all
    // updated.
    EXPECT_EQ(changes.count(), 1);

    // The current swatch again: saved again (a fresh nonce changes the file), the choice unchanged.
    const QByteArray once = fileBytes();
    QTest::mouseClick(midnight, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileBytes() != once; }, 2000));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(midnight->isChecked());
}

// The focus ring follows the swatch's rounded box: drawn beside the middle of its top edge, clear of the
// square corner a plain focus rectangle would fill.
TEST_F(SettingsTest, TheSwatchFocusRingIsRounded) {
    open();
    auto* swatch = named<QAbstractButton>("swatch-mint");
    // Draws the swatch on a transparent image, so pixels it doesn't paint stay transparent and can
    // be told from the ring.
    const auto render = [&] {
        QImage image(swatch->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        swatch->render(&image);
        return image;
    };
    const QImage plain = render();
    swatch->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return swatch->hasFocus(); }, 1000));
    const QImage focused = render();
    // In a swatch 80 pixels wide the box starts at x = 8. The ring is then looked for at (40, 1),
    // above the middle of the box, and the corner pixel at (5, 1) has to look the same with and
    // without focus.
    const int left = (swatch->width() - 64) / 2; // the box is 64 pixels wide, 4 below the top
    EXPECT_EQ(focused.pixelColor(swatch->width() / 2, 1).rgb(), Palette::accent().rgb());
    EXPECT_EQ(focused.pixelColor(left - 3, 1), plain.pixelColor(left - 3, 1)) << "the corner stays clear";
}

// A screen reader acts through the accessible actions: they must do what a click does, not flip the
// checked state behind the page's back.
TEST_F(SettingsTest, AccessibleActionsPickAThemeAndAskBeforeLocking) {
    open();
    // Checks that the widget offers the action before running it. A failed ASSERT only leaves this
    // lambda, so the checks after each call are still needed.
    const auto actOn = [](QWidget* widget, const QString& action) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr);
        ASSERT_TRUE(face->actionInterface()->actionNames().contains(action));
        face->actionInterface()->doAction(action);
    };
    auto* mint = named<QAbstractButton>("swatch-mint");
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(mint);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_FALSE(face->state().selected);
    // Both actions have to pick the theme, like a click. A toggle on a swatch that is already
    // chosen must not clear it, so each pass starts again from "auto".
    for (const QString& action :
         {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()}) {
        SCOPED_TRACE(action.toStdString());
        themeChoice().setValue(QStringLiteral("auto"));
        actOn(mint, action);
        ASSERT_TRUE(QTest::qWaitFor([&] { return themeChoice().value() == u"mint"; }, 2000));
        EXPECT_EQ(vault->settings["theme"], Json("mint"));
        // The chosen swatch is reported both as checked and as selected.
        EXPECT_TRUE(face->state().checked && face->state().selected);
    }

    Switch* lock = named<Switch>("lockSwitch");
    auth->mode = test::FakeLocalAuth::Mode::fail;
    actOn(lock, QAccessibleActionInterface::toggleAction());
    // Picking themes asks for no authentication, so the first call counted is the one this toggle
    // makes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return auth->calls == 1; }, 2000));
    EXPECT_FALSE(lock->isChecked());
    auth->mode = test::FakeLocalAuth::Mode::succeed;
    actOn(lock, QAccessibleActionInterface::toggleAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return lock->isChecked(); }, 2000));
    EXPECT_EQ(vault->settings["lock"], Json(true));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(lock)->state().checked);
}

// Rows that only show read as text with no action; rows that do something are buttons.
TEST_F(SettingsTest, RowsThatOnlyShowReadAsText) {
    open();
    for (const char* name : {"deviceTime", "bridgeStatus"}) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(named<ListRow>(name));
        EXPECT_EQ(face->role(), QAccessible::StaticText) << name;
        // A row without an action interface and one with an empty list of actions are equally
        // fine: neither offers anything to press.
        EXPECT_TRUE(face->actionInterface() == nullptr || face->actionInterface()->actionNames().isEmpty())
            << name;
    }
    QAccessibleInterface* about = nullptr;
    for (ListRow* row : page->findChildren<ListRow*>())
        if (row->text() == u"About Veltrin Auth")
            about = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->role(), QAccessible::Button);
    EXPECT_TRUE(about->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
}

TEST_F(SettingsTest, DeviceTimeHasLeadingZerosAndFollowsTheClock) {
    open();
    ListRow* time = named<ListRow>("deviceTime");
    EXPECT_EQ(time->text(), QStringLiteral("Device time 09:05:03"));
    // 36001 seconds later: 09:05:03 becomes 19:05:04. The page picks this up at its next redraw,
    // and the wait leaves room for two.
    now = now.addSecs(3600 * 10 + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return time->text() == u"Device time 19:05:04"; }, 2500));
}

TEST_F(SettingsTest, BridgeNotRunningShowsThePortsAndNoPairings) {
    // A pairing is stored on purpose: with no bridge running the page must not list it.
    vault->setSetting(Setting::bridgePairings,
                      Json::array({Json{{"origin", test::extensionOrigin().toStdString()},
                                        {"token", "x"},
                                        {"pairedAt", "2026-01-01T00:00:00.000Z"}}}));
    open();
    ListRow* status = named<ListRow>("bridgeStatus");
    EXPECT_EQ(status->text(), QStringLiteral("Not running"));
    EXPECT_EQ(status->detail(),
              QStringLiteral("Ports 41984–41993 are all in use by other programs, so the "
                             "extension can't connect. Restart your computer and try again."));
    EXPECT_TRUE(pairedRows().isEmpty());
}

TEST_F(SettingsTest, PairedBrowsersShowTheirLastEightCharactersAndUnpair) {
    test::FakeHost host;
    host.theVault = vault;
    const quint16 port = test::freePort();
    // The server gets a single free port instead of the usual range, so the test knows which
    // number the status row has to show.
    BridgeServer server(host, {port}, [] { return DateTime::nowUtc().micros; });
    ASSERT_TRUE(test::wait(server.start()));
    // Set before open(), so the page finds a running bridge when it first draws its rows.
    setActiveBridge(&server);
    // The 32 characters after the scheme all differ, so the row shows which part is used: the last
    // eight, yz123456.
    const QString first = QStringLiteral("chrome-extension://abcdefghijklmnopqrstuvwxyz123456");
    const QString second = test::extensionOrigin('b');
    Json records = Json::array();
    for (const QString& origin : {first, second})
        records.push_back(
            Json{{"origin", origin.toStdString()}, {"token", "t"}, {"pairedAt", "2026-01-01T00:00:00Z"}});
    vault->setSetting(Setting::bridgePairings, records);
    open();
    ListRow* status = named<ListRow>("bridgeStatus");
    EXPECT_EQ(status->text(), QStringLiteral("Ready for the browser extension"));
    EXPECT_EQ(status->detail(),
              QStringLiteral("Listening on this computer only (127.0.0.1:%1). Works while Veltrin "
                             "Auth is open.")
                  .arg(port));
    QList<ListRow*> rows = pairedRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->text(), QStringLiteral("Paired browser"));
    EXPECT_EQ(rows[0]->detail(), QStringLiteral("Extension yz123456"));
    EXPECT_EQ(rows[1]->detail(), QStringLiteral("Extension bbbbbbbb"));

    // A browser paired while the page is open shows as soon as the store has it, not a tick later.
    records.push_back(Json{{"origin", test::extensionOrigin('c').toStdString()},
                           {"token", "t"},
                           {"pairedAt", "2026-01-01T00:00:00Z"}});
    vault->setSetting(Setting::bridgePairings, records);
    // Handles only what is already pending and doesn't wait for the one-second redraw, so the new
    // row has to come from the change in the vault.
    QCoreApplication::processEvents();
    ASSERT_EQ(pairedRows().size(), 3);
    EXPECT_EQ(pairedRows()[2]->detail(), QStringLiteral("Extension cccccccc"));

    // The button inside a paired row unpairs that browser. The others keep their order, so the
    // second one moves up to the first place.
    QTest::mouseClick(pairedRows()[0]->findChild<QPushButton*>(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pairedRows().size() == 2; }, 2000));
    EXPECT_EQ(pairedRows()[0]->detail(), QStringLiteral("Extension bbbbbbbb"));
    // The server must have dropped the origin as well, not just the page its row.
    EXPECT_EQ(server.pairedOrigins(), (QStringList{second, test::extensionOrigin('c')}));
}

// Automatic backups through the page: the folder from the panel, the passphrase twice, a first backup at
// once; the row then says when, the folder row where, and the switch turns them off (the files stay).
TEST_F(SettingsTest, AutomaticBackupsTurnOnThroughThePanelAndOff) {
    test::ActiveAutoBackups active(vault);
    AutoBackups& backups = active.backups;
    // A reference, not a copy: the checks below have to see the key as it changes and as it is
    // removed.
    const auto& backupKey = active.key;
    const QString folder = dir.filePath(QStringLiteral("backups"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The cast holds because SetUp() registered this fake. The answer has to be set before the
    // click that opens the folder panel.
    static_cast<test::FakeFilePanels&>(Services::instance().filePanels()).folderAnswer = folder;
    open();
    ASSERT_TRUE(named<ListRow>("autoBackupRow")->isVisible());
    EXPECT_EQ(named<ListRow>("autoBackupRow")->detail(),
              QStringLiteral("After every change, into a folder you choose"));
    EXPECT_FALSE(named<ListRow>("backupFolder")->isVisible());

    QTest::mouseClick(named<Switch>("autoBackupSwitch"), Qt::LeftButton);
    ModalSheet* sheet = test::newestSheet(window.get());
    ASSERT_NE(sheet, nullptr);
    // One field for the passphrase and one to repeat it; both have to get the same words.
    const auto fields = sheet->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 2);
    fields[0]->setText(QStringLiteral("backup words"));
    fields[1]->setText(QStringLiteral("backup words"));
    for (auto* button : sheet->findChildren<QPushButton*>())
        if (button->text() == u"OK")
            QTest::mouseClick(button, Qt::LeftButton);
    // A generous limit, since the whole first backup has to be finished by then. The checks that
    // follow rely on its file and its message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return backups.on(); }, 15000));
    EXPECT_TRUE(named<Switch>("autoBackupSwitch")->isChecked());
    EXPECT_TRUE(named<ListRow>("autoBackupRow")->detail().startsWith(QStringLiteral("Last backup ")));
    EXPECT_TRUE(named<ListRow>("backupFolder")->isVisible());
    EXPECT_EQ(named<ListRow>("backupFolder")->accessibleDescription(), QDir::toNativeSeparators(folder));
    EXPECT_EQ(AutoBackups::backupsIn(folder).size(), 1);
    EXPECT_EQ(message(), QStringLiteral("Automatic backups are on. The first one is in ") +
                             QDir::toNativeSeparators(folder) + u'.');

    // Another folder: the first backup goes there at once.
    const QString other = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(other));
    static_cast<test::FakeFilePanels&>(Services::instance().filePanels()).folderAnswer = other;
    QTest::mouseClick(named<ListRow>("backupFolder"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return backups.folder() == other; }, 5000));
    // Moving to another folder writes a backup there at once, without any change to the accounts.
    EXPECT_EQ(AutoBackups::backupsIn(other).size(), 1);
    EXPECT_EQ(named<ListRow>("backupFolder")->accessibleDescription(), QDir::toNativeSeparators(other));

    // A new passphrase: the backups from then on open with it.
    const std::optional<QString> keyBefore = *backupKey;
    QTest::mouseClick(named<ListRow>("backupPassphrase"), Qt::LeftButton);
    sheet = test::newestSheet(window.get());
    ASSERT_NE(sheet, nullptr);
    for (QLineEdit* field : sheet->findChildren<QLineEdit*>())
        field->setText(QStringLiteral("other words"));
    for (auto* button : sheet->findChildren<QPushButton*>())
        if (button->text() == u"OK")
            QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return *backupKey != keyBefore; }, 15000));
    EXPECT_EQ(backups.folder(), other);
    const QStringList written = AutoBackups::backupsIn(other);
    // One backup from the change of folder and one from the new passphrase.
    ASSERT_EQ(written.size(), 2);
    // The list has the newest backup first, so this is the one written with the new passphrase.
    QFile newest(other + u'/' + written.first());
    ASSERT_TRUE(newest.open(QIODevice::ReadOnly));
    // Opening the file is the real proof: a backup still made with the old passphrase would make
    // the import throw.
    EXPECT_NO_THROW(
        test::wait(importBackup(QString::fromUtf8(newest.readAll()), QStringLiteral("other words"))));

    QTest::mouseClick(named<Switch>("autoBackupSwitch"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !backups.on(); }, 3000));
    EXPECT_FALSE(named<Switch>("autoBackupSwitch")->isChecked());
    EXPECT_FALSE(named<ListRow>("backupFolder")->isVisible());
    // Turning backups off also removes the stored key, so it doesn't stay behind unused.
    EXPECT_FALSE(backupKey->has_value());
    // The first folder still has its single backup: neither moving away from it nor turning
    // backups off touched it.
    EXPECT_EQ(AutoBackups::backupsIn(folder).size(), 1);
}

TEST_F(SettingsTest, AboutBoxAndBackupRows) {
    open();
    QTest::mouseClick(named<QAbstractButton>("aboutApp"), Qt::LeftButton);
    ModalSheet* box = nullptr;
    // The assignment inside the condition keeps the sheet that was found, so the loop below
    // needn't search again.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (box = window->findChild<ModalSheet*>(QStringLiteral("aboutBox"))); }));
    QStringList texts;
    for (auto* label : box->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Veltrin Auth")));
    EXPECT_TRUE(texts.contains(QStringLiteral("0.1.0")));
    EXPECT_TRUE(texts.contains(QStringLiteral("No account, no server, no tracking. Your setup keys are "
                                              "stored encrypted on this device and never leave it.")));
    EXPECT_TRUE(texts.contains(kCopyright));
    // Closes the box, so that the next click reaches the page underneath.
    QTest::keyClick(box, Qt::Key_Escape);

    QTest::mouseClick(named<QAbstractButton>("aboutQuessa"), Qt::LeftButton);
    // The page opens on the navigator instead of as a sheet, so it is recognised by its type at
    // the top.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return qobject_cast<AboutQuessaScreen*>(navigator->top()) != nullptr; }));
    navigator->pop();
    // Going back has to bring up the same settings page, not a new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->top() == page; }));

    // The backup rows start their flows on this page's vault.
    QTest::mouseClick(named<QAbstractButton>("exportBackup"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return message() == u"There are no accounts to back up yet."; }, 2000));
    QTest::mouseClick(named<QAbstractButton>("exportPlain"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return message() == u"There are no accounts to export yet."; }, 2000));
    // The next export gives the same text. Without this the last wait would be met at once by the
    // message left over from the plain export.
    MessageBar::of(window.get())->dismiss();
    QTest::mouseClick(named<QAbstractButton>("exportGoogle"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return message() == u"There are no accounts to export yet."; }, 2000));
}

} // namespace
