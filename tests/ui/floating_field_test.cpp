#include "ui/floating_field.h"

#include <QAccessible>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace veltrin {
namespace {

// The label rests inside the empty field and floats up while the user is in it or it holds text, so it
// stays readable while typing; it is the field's name for screen readers throughout.
TEST(FloatingLabelField, TheLabelFloatsWhileFocusedOrFilled) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new FloatingLabelField(QStringLiteral("Passphrase"));
    auto* other = new QLineEdit;
    layout->addWidget(field);
    layout->addWidget(other);
    other->setFocus();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto settled = [&](qreal at) { return QTest::qWaitFor([&] { return field->floated() == at; }, 2000); };

    EXPECT_TRUE(settled(0));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name), QStringLiteral("Passphrase"));
    field->setFocus();
    EXPECT_TRUE(settled(1));
    QTest::keyClicks(field, QStringLiteral("secret"));
    other->setFocus();
    EXPECT_TRUE(settled(1)) << "the typed text keeps the label up";
    field->clear();
    EXPECT_TRUE(settled(0));
    field->setText(QStringLiteral("pasted"));
    EXPECT_TRUE(settled(1));
    EXPECT_GE(field->sizeHint().height(), 52);
}

} // namespace
} // namespace veltrin
