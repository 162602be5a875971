/*
 * Shows timed messages in a frame that is a direct child of the window, found again by its object
 * name, which is how a window keeps to one bar. Each message goes on display through present(),
 * called by showMessage or by dismiss() when one is waiting; the timer's end calls dismiss(),
 * which takes the next from the queue or hides the bar. The position is worked out anew for each
 * message, and while the bar shows also when the window resizes or a strip marked by floatAbove
 * changes.
 */
#include "ui/message_bar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

namespace veltrin {

namespace {
constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;
const QString kObjectName = QStringLiteral("messageBar");
const char* const kFloatAbove = "veltrinMessageBarFloatsAbove";

// Places the window's bar again when a strip it floats above shows, hides, moves or changes size.
class StripWatcher final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            // A hidden bar is left alone, since present() places it before showing it.
            if (MessageBar* bar = MessageBar::of(static_cast<QWidget*>(watched)); bar && bar->showing())
                bar->replace();
            break;
        default:
            break;
        }
        return false;
    }
};

// Screen readers see the bar as an alert named by its message.
class MessageBarAccessible final : public QAccessibleWidget {
public:
    explicit MessageBarAccessible(MessageBar* bar)
        : QAccessibleWidget(bar, QAccessible::AlertMessage) {}
    QString text(QAccessible::Text t) const override {
        // The name comes from MessageBar::text(), which is empty while the bar is hidden.
        if (t == QAccessible::Name)
            return static_cast<MessageBar*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("veltrin::MessageBar") && object && object->isWidgetType())
        return new MessageBarAccessible(static_cast<MessageBar*>(object));
    return nullptr;
}
} // namespace

MessageBar::MessageBar(QWidget* window)
    : QFrame(window) {
    // Qt keeps one of each factory however often it is installed.
    QAccessible::installFactory(accessibleFactory);
    setObjectName(kObjectName);
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::PlainText);
    layout->addWidget(m_label);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MessageBar::dismiss);
    // The bar is laid out by hand, not by a layout of the window, so it has to watch the window's
    // size itself.
    window->installEventFilter(this);
    // Without an explicit hide, a bar made before its window is shown would appear together with
    // it.
    hide();
}

MessageBar* MessageBar::of(const QWidget* anchor) {
    QWidget* window = anchor ? anchor->window() : nullptr;
    return window ? window->findChild<MessageBar*>(kObjectName, Qt::FindDirectChildrenOnly) : nullptr;
}

MessageBar* MessageBar::showMessage(QWidget* anchor, const QString& text, std::chrono::milliseconds duration,
                                    Mode mode) {
    MessageBar* bar = of(anchor);
    if (!bar)
        bar = new MessageBar(anchor->window());
    // Queueing on an idle bar shows the message at once. Replacing leaves the queue as it is: with
    // B waiting behind A, a replacing C takes A's place and B still follows C.
    if (mode == Mode::queue && bar->showing())
        bar->m_queue.push_back({text, duration});
    else
        bar->present(text, duration);
    return bar;
}

void MessageBar::floatAbove(QWidget* strip) {
    // One watcher serves the strips of all windows and belongs to the application. Marking a strip
    // twice is harmless, as Qt keeps a filter only once per object.
    static auto* watcher = new StripWatcher(qApp);
    strip->setProperty(kFloatAbove, true);
    strip->installEventFilter(watcher);
}

void MessageBar::replace() {
    place();
    Q_EMIT occupiedChanged();
}

QString MessageBar::text() const {
    return isVisible() ? m_label->text() : QString();
}

void MessageBar::present(const QString& text, std::chrono::milliseconds duration) {
    m_label->setText(text);
    // Placed after the text is set, because the height depends on how the new text wraps.
    place();
    raise();
    show();
    // Starting a running timer restarts it, so a replacing message gets its full duration.
    m_timer.start(duration);
    // Sent after show(), since the name a screen reader asks for is empty until the bar is
    // visible.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    Q_EMIT occupiedChanged();
}

void MessageBar::dismiss() {
    m_timer.stop();
    if (!m_queue.empty()) {
        // Copied, because pop_front destroys the entry. The bar stays visible from one message to
        // the next.
        const Pending next = m_queue.front();
        m_queue.pop_front();
        present(next.text, next.duration);
        return;
    }
    hide();
    Q_EMIT occupiedChanged();
}

void MessageBar::place() {
    QWidget* window = parentWidget();
    // Above a strip kept at the bottom (the wide layout's footer hint), centred over it; else at the
    // bottom of the window.
    QRect area = window->rect();
    for (QWidget* strip : window->findChildren<QWidget*>()) {
        if (strip->property(kFloatAbove).toBool() && strip->isVisible()) {
            // A strip may sit deep inside the window, so its corner is mapped to window
            // coordinates. The first visible marked strip found decides the area.
            const QRect box(strip->mapTo(window, QPoint(0, 0)), strip->size());
            area = QRect(box.left(), 0, box.width(), box.top());
            break;
        }
    }
    // A window 800 wide gives 560 and one 400 wide gives 368; below 32 the width stops at 0
    // instead of going negative.
    const int width = std::max(0, std::min(kMaxWidth, area.width() - 2 * kMargin));
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                     : layout()->totalSizeHint().height();
    // QRect's bottom() is one less than the edge, hence the + 1: in a window 600 high, a bar 44
    // high starts at 540 and ends 16 above the edge.
    setGeometry(area.left() + (area.width() - width) / 2, area.bottom() + 1 - kMargin - height, width, height);
}

bool MessageBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        place();
        Q_EMIT occupiedChanged();
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace veltrin
