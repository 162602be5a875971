#include "core/domain.h"
#include "support/wait.h"
#include "ui/add.h"
#include "ui/home.h"
#include "ui/modal_sheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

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

class AccountDialogTest : public testing::Test {
protected:
    QWidget window;
    const DateTime now = DateTime::fromUnixMicros(1'700'000'010'000'000);

    void SetUp() override {
        window.resize(600, 700);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    static AccountPtr makeAccount(AccountOptions options = {}) {
        return std::make_shared<Account>(QStringLiteral("0123456789abcdef0123456789abcdef"),
                                         QStringLiteral(" Codehub "), QStringLiteral("me@example.com "),
                                         QStringLiteral("JBSWY3DPEHPK3PXP"), std::move(options));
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
        const QString code = account->codeAt(now);
        ASSERT_EQ(code.size(), c.digits);
        const QString shown = text("code");
        EXPECT_EQ(shown, groupCode(code));
        EXPECT_EQ(shown.indexOf(u' '), c.spaceAt);
        QTest::keyClick(dialog(), Qt::Key_Escape);
        EXPECT_FALSE(test::wait(std::move(task)));
    }
}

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
             QTest::mouseClick(dialog(), Qt::LeftButton, {}, {3, 3});
         }},
        {"dialog destroyed",
         [this] {
             delete dialog();
         }},
    };
    for (const auto& [name, leave] : ways) {
        SCOPED_TRACE(name);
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
        QTest::qWait(0);
    }
}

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
    field("service")->setText(QStringLiteral("\t New name  "));
    field("account")->setText(QString());
    field("website")->setText(QStringLiteral(" , "));
    QTest::mouseClick(button("confirm"), Qt::LeftButton);
    EXPECT_TRUE(test::wait(std::move(task)));
    EXPECT_EQ(account->issuer, QStringLiteral("New name"));
    EXPECT_EQ(account->label, QString());
    EXPECT_TRUE(account->domains.isEmpty());

    // Nothing else of the account changed.
    Json after = account->toJson();
    for (const char* key : {"issuer", "label", "domains"}) {
        untouched.erase(key);
        after.erase(key);
    }
    EXPECT_EQ(after, untouched);
}

} // namespace
} // namespace veltrin
