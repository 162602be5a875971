#include "ui/accessible_scroll_area.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace veltrin {

namespace {
// The same children in the same order as Qt's own interface: the viewport, the containers of the scroll
// bars on screen, and the corner widget on screen.
class ScrollAreaAccessible final : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area)
        : QAccessibleWidget(area, QAccessible::Client) {}

    int childCount() const override { return int(children().size()); }

    QAccessibleInterface* child(int index) const override {
        const QWidgetList list = children();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index))
                                                 : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || !child->object() || !child->object()->isWidgetType())
            return -1;
        return int(children().indexOf(static_cast<QWidget*>(child->object())));
    }

private:
    QWidgetList children() const {
        QWidgetList list;
        auto* area = static_cast<QAbstractScrollArea*>(widget());
        if (!area)
            return list;
        if (QWidget* viewport = area->viewport())
            list.append(viewport);
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
            if (bar && bar->isVisible() && bar->parentWidget())
                list.append(bar->parentWidget());
        if (QWidget* corner = area->cornerWidget(); corner && corner->isVisible())
            list.append(corner);
        return list;
    }
};

// Asked with the class names up the object's class chain; answers for the two Qt gives its own interface
// to, so subclasses with an interface of their own keep it.
QAccessibleInterface* scrollAreaFactory(const QString& className, QObject* object) {
    if (className != u"QAbstractScrollArea" && className != u"QScrollArea")
        return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    return area ? new ScrollAreaAccessible(area) : nullptr;
}
} // namespace

void installScrollAreaAccessible() {
    // Qt keeps one of each factory however often it is installed.
    QAccessible::installFactory(scrollAreaFactory);
}

} // namespace veltrin
