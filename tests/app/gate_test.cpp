#include "app/app_root.h"
#include "app/gate.h"
#include "core/backup.h"
#include "core/crypto.h"
#include "core/otpauth_uri.h"
#include "core/totp.h"
#include "support/fake_services.h"
#include "support/wait.h"
#include "ui/modal_sheet.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltrin;

namespace {
class GateTest : public testing::Test {
protected:
    std::shared_ptr<std::optional<QString>> keyItem = std::make_shared<std::optional<QString>>();
    test::FakeLocalAuth* auth = nullptr;
    bool keychainReachable = true;
    qint64 now = 1'700'000'000'000'000;
    std::unique_ptr<Gate> gate;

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
        gate.reset();
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        Services::instance().clear();
    }

    QString vaultPath() const { return openVault()->file; }

    // A stored vault with these settings and one account, as an earlier run left it.
    void storeVault(const Json& settings) {
        auto vault = openVault();
        test::wait(vault->load());
        vault->settings = settings;
        vault->accounts.push_back(std::make_shared<Account>(
            newId(), QStringLiteral("ACME"), QStringLiteral("me"), base32Encode(randomBytes(20))));
        test::wait(vault->save());
    }

    Json storedSettings() {
        auto vault = openVault();
        test::wait(vault->load());
        return vault->settings;
    }

    void startGate() {
        gate = std::make_unique<Gate>(nullptr, [this] { return now; });
        gate->resize(420, 640);
        gate->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate->view() != Gate::View::progress; }, 5000));
        QTest::qWait(0);
    }

    void waitForView(Gate::View view) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return gate->view() == view; }, 5000))
            << "view " << int(gate->view()) << " instead of " << int(view);
    }

    QPushButton* buttonNamed(QWidget* in, const QString& text) {
        for (auto* b : in->findChildren<QPushButton*>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    }

    void click(const QString& text) {
        QPushButton* b = buttonNamed(gate.get(), text);
        ASSERT_TRUE(b) << text.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }

    ModalSheet* openSheet() {
        for (auto* s : gate->window()->findChildren<ModalSheet*>())
            if (s->isVisible())
                return s;
        return nullptr;
    }

    void away(qint64 seconds) {
        gate->_onLifecycle(Lifecycle::hidden);
        now += seconds * 1'000'000;
        gate->_onLifecycle(Lifecycle::resumed);
        QTest::qWait(0);
    }
};
} // namespace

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
    EXPECT_EQ(storedSettings().dump(), R"({"theme":"mint","lock":false})");
    EXPECT_EQ(themeChoice().value(), QStringLiteral("mint"));

    gate.reset();
    storeVault(Json::object({{"lock", "yes"}}));
    startGate();
    EXPECT_EQ(gate->view(), Gate::View::home);
    EXPECT_EQ(auth->calls, 0);
    EXPECT_EQ(storedSettings()["lock"], "yes");
}

TEST_F(GateTest, LockOnAsksAndUnlockAsksAgain) {
    storeVault(Json::object({{"lock", true}}));
    auth->mode = test::FakeLocalAuth::Mode::fail;
    startGate();
    waitForView(Gate::View::lock);
    EXPECT_EQ(auth->calls, 1);
    EXPECT_EQ(auth->lastReason, QStringLiteral("Unlock Veltrin Auth"));

    auth->mode = test::FakeLocalAuth::Mode::throwError;
    click(QStringLiteral("Unlock"));
    QTest::qWait(0);
    EXPECT_EQ(gate->view(), Gate::View::lock);

    auth->mode = test::FakeLocalAuth::Mode::succeed;
    click(QStringLiteral("Unlock"));
    waitForView(Gate::View::home);
    EXPECT_EQ(auth->calls, 3);
}

TEST_F(GateTest, RelocksOnlyAfterMoreThanThirtySecondsAway) {
    storeVault(Json::object({{"lock", true}}));
    startGate();
    waitForView(Gate::View::home);
    ASSERT_EQ(auth->calls, 1);

    away(30);
    EXPECT_EQ(gate->view(), Gate::View::home);
    EXPECT_EQ(auth->calls, 1);

    // Resumed with no report of being away: nothing.
    now += 3600'000'000;
    gate->_onLifecycle(Lifecycle::resumed);
    EXPECT_EQ(gate->view(), Gate::View::home);

    // The first hidden time counts; inactive changes nothing.
    auth->mode = test::FakeLocalAuth::Mode::wait;
    gate->_onLifecycle(Lifecycle::hidden);
    now += 20'000'000;
    gate->_onLifecycle(Lifecycle::inactive);
    gate->_onLifecycle(Lifecycle::paused);
    now += 11'000'000;
    gate->_onLifecycle(Lifecycle::resumed);
    EXPECT_EQ(gate->view(), Gate::View::lock);
    EXPECT_EQ(auth->calls, 2);
    auth->answer(true);
    waitForView(Gate::View::home);

    // 30 s and one microsecond is more than 30 s.
    auth->mode = test::FakeLocalAuth::Mode::fail;
    gate->_onLifecycle(Lifecycle::hidden);
    now += 30'000'001;
    gate->_onLifecycle(Lifecycle::resumed);
    waitForView(Gate::View::lock);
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
    const auto sealed = [&](const char* plaintext) {
        return test::wait(Vault::seal(QByteArray::fromBase64(key.toLatin1()), QByteArray(plaintext)))
            .toUtf8();
    };
    const auto write = [&](const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    const QByteArray good = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    struct Row {
        VaultFailure kind;
        std::function<void()> arrange;
    };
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
    QTest::qWait(50);
    EXPECT_EQ(gate->view(), Gate::View::failure);
    EXPECT_EQ(gate->failureMessage(), VaultException(VaultFailure::badJson).message());
    write(good);
    click(QStringLiteral("Try again"));
    waitForView(Gate::View::home);
    EXPECT_EQ(gate->vault()->accounts.size(), 1u);
}

TEST_F(GateTest, StartOverAsksFirst) {
    storeVault(Json::object({{"lock", true}, {"theme", "pink"}}));
    const QString oldKey = **keyItem;
    QFile::remove(vaultPath());
    startGate();
    ASSERT_EQ(gate->view(), Gate::View::failure);

    // Dismissed by a click outside its card, then by Cancel: nothing changes.
    click(QStringLiteral("Start a new, empty vault"));
    ModalSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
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

    click(QStringLiteral("Start a new, empty vault"));
    QTest::mouseClick(buttonNamed(openSheet(), QStringLiteral("Erase and start over")), Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_EQ(gate->view(), Gate::View::failure);
    EXPECT_EQ(gate->failureMessage(), QStringLiteral("No keychain service is available."));

    keychainReachable = true;
    click(QStringLiteral("Try again"));
    waitForView(Gate::View::home);
}

// Through real files: a backup exported from one vault is restored by the gate into an empty one.
TEST_F(GateTest, RestoreFromBackupBringsEveryAccountBack) {
    storeVault(Json::object({{"lock", true}, {"theme", "mint"}}));
    auto original = openVault();
    test::wait(original->load());
    original->accounts.push_back(
        std::make_shared<Account>(newId(), QStringLiteral("Second"), QString(), base32Encode(randomBytes(20)),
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = openSheet()) != nullptr; }, 5000));
    sheet->findChild<QLineEdit*>()->setText(QStringLiteral("a long passphrase"));
    QTest::mouseClick(buttonNamed(sheet, QStringLiteral("OK")), Qt::LeftButton);
    waitForView(Gate::View::home);

    ASSERT_EQ(gate->vault()->accounts.size(), original->accounts.size());
    for (size_t i = 0; i < original->accounts.size(); ++i)
        EXPECT_EQ(gate->vault()->accounts[i]->toJson().dump(), original->accounts[i]->toJson().dump());
    // A restore brings back accounts only: the settings start again.
    EXPECT_EQ(storedSettings().dump(), R"({"lock":false})");
    EXPECT_EQ(auth->calls, 0);
}
