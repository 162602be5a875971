#include "ui/navigator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace veltrin {
namespace {

// Follows one push to its end.
QCoro::Task<> follow(QCoro::Task<QVariant> push, std::optional<QVariant>& result) {
    result = co_await push;
}

TEST(NavigatorTest, PushCompletesWithTheResultOfItsOwnPage) {
    Navigator navigator(new QLabel(QStringLiteral("root")));
    std::optional<QVariant> lower, upper;
    auto* first = new QLabel;
    auto followLower = follow(navigator.push(first), lower);
    auto followUpper = follow(navigator.push(new QLabel), upper);
    EXPECT_EQ(navigator.depth(), 2);

    navigator.pop(QStringLiteral("upper"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return upper.has_value(); }, 1000));
    EXPECT_EQ(upper, QVariant(QStringLiteral("upper")));
    EXPECT_FALSE(lower.has_value());
    EXPECT_EQ(navigator.top(), first);

    navigator.popToRoot();
    EXPECT_TRUE(QTest::qWaitFor([&] { return lower.has_value(); }, 1000));
    EXPECT_FALSE(lower->isValid());
    EXPECT_EQ(navigator.depth(), 0);
}

// Closing a page gives the focus back to the control that opened it.
TEST(NavigatorTest, ThePageUnderGetsItsFocusBack) {
    QWidget window;
    auto* root = new QWidget;
    auto* opener = new QPushButton(QStringLiteral("open"), root);
    auto* other = new QPushButton(QStringLiteral("other"), root);
    Q_UNUSED(other);
    auto* navigator = new Navigator(root, &window);
    window.resize(300, 200);
    navigator->resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    opener->setFocus();
    std::optional<QVariant> result;
    auto* page = new QLineEdit;
    auto following = follow(navigator->push(page), result);
    EXPECT_TRUE(page->hasFocus());
    navigator->pop();
    EXPECT_TRUE(opener->hasFocus());
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 1000));
}

// A window closed over an open page: the push ends with no result instead of waiting for ever (which
// would also keep its caller's coroutine alive).
TEST(NavigatorTest, PushStillWaitingWhenTheNavigatorGoesCompletesWithNoResult) {
    auto navigator = std::make_unique<Navigator>(new QLabel(QStringLiteral("root")));
    std::optional<QVariant> result;
    QPointer<QLabel> page = new QLabel;
    auto following = follow(navigator->push(page), result);
    navigator.reset();
    EXPECT_TRUE(page.isNull());
    EXPECT_FALSE(result.has_value()); // not while the navigator was being destroyed
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 1000));
    EXPECT_FALSE(result->isValid());
}

} // namespace
} // namespace veltrin
