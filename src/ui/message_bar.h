#pragma once

#include <QFrame>
#include <QTimer>

#include <chrono>
#include <deque>

class QLabel;

namespace veltrin {

// A short message without an action, floating at the bottom of a window, that goes away by itself. A
// window has one bar showing one message at a time: a new message replaces the one showing unless it
// is queued behind it. Screen readers are told each message as an alert.
class MessageBar final : public QFrame {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultDuration{4000};
    enum class Mode { replace, queue };

    // Shows the text in the bar of the anchor's window, creating the bar on first use.
    static MessageBar* showMessage(QWidget* anchor, const QString& text,
                                   std::chrono::milliseconds duration = kDefaultDuration,
                                   Mode mode = Mode::replace);
    // The bar of the anchor's window, if one was ever shown there.
    static MessageBar* of(const QWidget* anchor);
    // Keeps the bar above a strip at the bottom of its window while the strip is visible.
    static void floatAbove(QWidget* strip);
    // Places the bar again (a strip it floats above moved).
    void replace();

    // The message on display; empty when none is.
    QString text() const;
    bool showing() const { return isVisible(); }
    // Milliseconds until the message on display goes, or -1.
    int remainingTime() const { return isVisible() ? m_timer.remainingTime() : -1; }
    // Takes the message off at once; a queued one follows.
    void dismiss();

Q_SIGNALS:
    // Shown, hidden or resized: whatever floats near the bottom edge may want to make room.
    void occupiedChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit MessageBar(QWidget* window);
    void present(const QString& text, std::chrono::milliseconds duration);
    void place();

    struct Pending {
        QString text;
        std::chrono::milliseconds duration;
    };
    QLabel* m_label;
    QTimer m_timer;
    std::deque<Pending> m_queue;
};

} // namespace veltrin
