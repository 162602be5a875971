/*
 * Checks which palette the app's root puts in effect for a theme choice and a system appearance,
 * how the choice is read from a vault, how the window is brought forward and what registering the
 * services logs. The root asks a callback for the system's appearance, and the callback reads the
 * fixture's systemDark, so a test flips that flag and then gives the root a reason to look again.
 * Theme choice, palette and services belong to the whole process, so the fixture puts choice and
 * services back around its tests.
 */
#include "app/app_root.h"
#include "core/otpauth_uri.h"
#include "platform/method_channel.h"
#include "support/fake_services.h"
#include "support/wait.h"
#include "ui/settings.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltrin;

namespace {
class RootTest : public testing::Test {
protected:
    std::shared_ptr<std::optional<QString>> keyItem = std::make_shared<std::optional<QString>>();
    bool systemDark = false;

    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        // The application name is part of AppDataLocation, so a fresh name gives each test an
        // empty data directory, the one TearDown removes.
        QCoreApplication::setApplicationName(QStringLiteral("veltrin-root-test-") + newId());
        Services::instance().clear();
        Services::instance().setKeyStoreFactory(
            [this](const QString&) { return std::make_unique<test::MemoryKeyStore>(keyItem); });
        Services::instance().setLocalAuth(std::make_unique<test::FakeLocalAuth>());
        themeChoice().setValue(QStringLiteral("auto"));
    }
    void TearDown() override {
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        Services::instance().clear();
        themeChoice().setValue(QStringLiteral("auto"));
    }
};
} // namespace

TEST_F(RootTest, ThemeInEffect) {
    // "sepia" has no entry in palettes(), so paletteFor gives nothing and it behaves like "auto".
    // "pink" and "light" stay light on a dark system because a fixed palette ignores the
    // appearance.
    const struct {
        const char* choice;
        bool systemDark;
        const char* palette;
        bool dark;
    } rows[] = {
        {"auto", false, "Light", false},      {"auto", true, "Dark", true},
        {"pink", true, "Pastel Pink", false}, {"midnight", false, "Midnight", true},
        {"sepia", true, "Dark", true},        {"light", true, "Light", false},
    };
    VeltrinAuthApp root(nullptr, [this] { return systemDark; });
    for (const auto& r : rows) {
        systemDark = r.systemDark;
        themeChoice().setValue(QString::fromUtf8(r.choice));
        // The second row changes only systemDark: "auto" is already chosen, so setValue returns
        // without a signal and the root has to be told to look again.
        root._repaintAll();
        EXPECT_EQ(Palette::current().name, QString::fromUtf8(r.palette)) << r.choice << " " << r.systemDark;
        EXPECT_EQ(root.darkInEffect(), r.dark) << r.choice;
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), Palette::background()) << r.choice;
    }
}

TEST_F(RootTest, FollowsChoiceAndSystemAppearance) {
    VeltrinAuthApp root(nullptr, [this] { return systemDark; });
    EXPECT_EQ(Palette::current().name, QStringLiteral("Light"));

    // The choice redraws at once; setting the same key again does nothing.
    themeChoice().setValue(QStringLiteral("midnight"));
    EXPECT_EQ(Palette::current().name, QStringLiteral("Midnight"));
    // A palette set behind the root's back serves as a marker: had the repeated key caused a
    // redraw, Midnight would be back.
    Palette::setCurrent(lightPalette());
    themeChoice().setValue(QStringLiteral("midnight"));
    EXPECT_EQ(Palette::current().name, QStringLiteral("Light"));

    // A change of the system's appearance is noticed in "auto" only.
    themeChoice().setValue(QStringLiteral("auto"));
    systemDark = true;
    QEvent change(QEvent::ThemeChange);
    QApplication::sendEvent(&root, &change);
    EXPECT_TRUE(QTest::qWaitFor([] { return Palette::current().name == u"Dark"; }, 1000));
    themeChoice().setValue(QStringLiteral("pink"));
    systemDark = false;
    QApplication::sendEvent(&root, &change);
    // Nothing is expected to change, so there is no condition to wait for; the pause gives a late
    // reaction time to show itself.
    QTest::qWait(10);
    EXPECT_EQ(Palette::current().name, QStringLiteral("Pastel Pink"));
}

TEST_F(RootTest, PickingASwatchInTheSettingsTurnsTheWindowDark) {
    VeltrinAuthApp root(nullptr, [this] { return systemDark; });
    auto vault = openVault();
    test::wait(vault->load());
    SettingsScreen settings(vault);
    settings.show();
    QTest::mouseClick(settings.findChild<QAbstractButton*>(QStringLiteral("swatch-midnight")),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return Palette::current().name == u"Midnight"; }, 2000));
    EXPECT_TRUE(root.darkInEffect());
    // Midnight's page colour 0A0F1F has an HSL lightness of about (10 + 31) / 2 = 20, while the
    // Light page colour would give 246.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 60);
    EXPECT_EQ(vault->settings["theme"], Json("midnight"));
}

TEST_F(RootTest, LoadThemeFromTheVault) {
    const struct {
        Json stored;
        const char* choice;
    } rows[] = {
        {Json::object(), "auto"},
        {Json::object({{"theme", "mint"}}), "mint"},
        {Json::object({{"theme", "sepia"}}), "auto"},
        {Json::object({{"theme", "Mint"}}), "auto"},
        {Json::object({{"theme", 3}}), "auto"},
        {Json::object({{"theme", nullptr}}), "auto"},
    };
    for (const auto& r : rows) {
        // Starting from "dark" shows that loadTheme really sets "auto" for a missing or unusable
        // value instead of leaving the choice alone.
        themeChoice().setValue(QStringLiteral("dark"));
        Vault vault(QStringLiteral("/nonexistent"), nullptr);
        if (r.stored.contains("theme"))
            vault.setSetting(Setting::theme, r.stored["theme"]);
        const Json before = vault.settings;
        loadTheme(vault);
        EXPECT_EQ(themeChoice().value(), QString::fromUtf8(r.choice)) << r.stored.dump();
        EXPECT_EQ(vault.settings, before);
    }
}

TEST(BringToFront, ToleratesAMissingHandlerAndPassesOtherFailures) {
    auto& channels = MethodChannels::instance();
    channels.removeHandler(QStringLiteral("veltrin/window"));
    EXPECT_NO_THROW(test::wait(bringToFront()));

    int focused = 0;
    channels.setHandler(QStringLiteral("veltrin/window"),
                        [&](const QString& method, const QVariant&) -> QCoro::Task<QVariant> {
                            if (method != u"focus")
                                throw NotImplemented();
                            ++focused;
                            co_return QVariant();
                        });
    test::wait(bringToFront());
    EXPECT_EQ(focused, 1);

    channels.setHandler(QStringLiteral("veltrin/window"),
                        [](const QString&, const QVariant&) -> QCoro::Task<QVariant> {
                            throw NotImplemented();
                            // Never reached, but co_return makes the lambda a coroutine, so the
                            // exception travels inside the task to whoever awaits it instead of
                            // leaving the handler call itself.
                            co_return QVariant();
                        });
    EXPECT_NO_THROW(test::wait(bringToFront()));

    channels.setHandler(QStringLiteral("veltrin/window"),
                        [](const QString&, const QVariant&) -> QCoro::Task<QVariant> {
                            throw std::runtime_error("the window system refused");
                            co_return QVariant();
                        });
    EXPECT_THROW(test::wait(bringToFront()), std::runtime_error);
    channels.removeHandler(QStringLiteral("veltrin/window"));
}

TEST(RegisterAppServices, LogsWhatIsMissingAndGoesOn) {
    Services::instance().clear();
    QStringList logged;
    // Qt takes a plain function pointer as message handler, so the lambda can capture nothing and
    // reaches the list through this static pointer.
    static QStringList* sink = nullptr;
    sink = &logged;
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { sink->append(text); });
    registerAppServices();
    qInstallMessageHandler(previous);
    ASSERT_EQ(logged.size(), 3);
    EXPECT_TRUE(logged[0].contains(u"file panels"));
    EXPECT_TRUE(logged[1].contains(u"local authentication"));
    EXPECT_TRUE(logged[2].contains(u"URL opener"));
}
