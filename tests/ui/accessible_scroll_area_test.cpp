#include "ui/accessible_scroll_area.h"

#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace veltrin;

// A screen reader counts the children, then asks for one; meanwhile a scroll bar may go. Asking for an
// index the area no longer has gives nothing instead of reading past the end of its list.
TEST(ScrollAreaAccessible, ChildrenFollowTheScrollBarsAndBadIndexesGiveNothing) {
    installScrollAreaAccessible();
    QScrollArea area;
    auto* tall = new QLabel(QStringLiteral("tall"));
    tall->setFixedSize(100, 2000);
    area.setWidget(tall);
    area.resize(200, 200);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area.show();

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(face->childCount(), 2); // the viewport and the vertical bar's container
    EXPECT_EQ(face->child(0)->object(), area.viewport());
    EXPECT_EQ(face->child(1)->object(), area.verticalScrollBar()->parentWidget());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(face->indexOfChild(face->child(i)), i);

    const int counted = face->childCount();
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(face->childCount(), 1);
    for (const int index : {counted - 1, counted, 100, -1})
        EXPECT_EQ(face->child(index), nullptr) << index;
    EXPECT_EQ(face->indexOfChild(nullptr), -1);
}
