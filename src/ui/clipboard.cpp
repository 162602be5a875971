#include "ui/clipboard.h"

#include "platform/window_system.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <optional>
#include <stdexcept>

namespace veltrin {

namespace {
constexpr std::chrono::milliseconds kClearAfter{30'000};

// The timer belongs to the application, so one still pending when the app quits goes with it.
class QtClearingTimer final : public ClearingTimer {
public:
    QtClearingTimer(std::chrono::milliseconds delay, std::function<void()> fire)
        : m_timer(new QTimer(QCoreApplication::instance())) {
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(fire));
        m_timer->start(delay);
    }
    ~QtClearingTimer() override { delete m_timer.data(); }

private:
    QPointer<QTimer> m_timer;
};

ClearingTimerSource& timerSource() {
    static ClearingTimerSource source;
    return source;
}

// The app's one pending clearing. A timer that has fired stays here until the next copy replaces it.
std::unique_ptr<ClearingTimer>& pendingClearing() {
    static std::unique_ptr<ClearingTimer> slot;
    return slot;
}

std::unique_ptr<ClearingTimer> startTimer(std::function<void()> fire) {
    if (const auto& source = timerSource())
        return source(kClearAfter, std::move(fire));
    return std::make_unique<QtClearingTimer>(kClearAfter, std::move(fire));
}

QClipboard* clipboard() {
    return QGuiApplication::clipboard();
}

std::optional<bool>& needsFreshInputSetting() {
    static std::optional<bool> needs;
    return needs;
}

bool needsFreshInput() {
    auto& needs = needsFreshInputSetting();
    if (!needs)
        needs = onWayland();
    return *needs;
}

// The last code this app copied, for as long as it may still be on the clipboard.
struct Held {
    QString code;
    QPointer<QMimeData> data; // the clipboard's content we set (Qt 6.5 and later delete it once replaced)
    std::optional<quint32> serialAtCopy; // Wayland's
    bool pressedSinceCopy = false;
    bool replaceOwed = false; // made silent, still to be replaced by the empty text
};

Held& held() {
    static Held h;
    return h;
}

bool showsOurs() {
    const Held& h = held();
    // The platforms give back the very object we set for as long as the clipboard is ours.
    return h.data && clipboard()->mimeData(QClipboard::Clipboard) == h.data;
}

bool canReplaceNow() {
    if (!needsFreshInput())
        return true;
    if (!QGuiApplication::focusWindow())
        return false;
    // A press Qt turned into an event, or one it kept to itself (the title bar it draws on Wayland): either
    // gave it a newer serial.
    const Held& h = held();
    const std::optional<quint32> serial = waylandInputSerial();
    return h.pressedSinceCopy || (serial && h.serialAtCopy && *serial != *h.serialAtCopy);
}

void replaceWithEmpty() {
    clipboard()->setText(QStringLiteral(""), QClipboard::Clipboard);
    held() = Held{};
}

// The clearing itself: whatever still shows the code stops giving it out now, and is replaced by the
// empty text as soon as the platform allows.
void clearIfStill(const QString& code) {
    Held& h = held();
    if (h.code != code)
        return;
    // Only the text is compared: the same digits copied again elsewhere are cleared too.
    const bool ours = showsOurs();
    const QString text = clipboard()->text(QClipboard::Clipboard);
    if (!ours && (text.isNull() || text != code)) {
        h = Held{};
        return;
    }
    if (ours)
        h.data->clear(); // every type it offers, Qt's UTF-8 copy of the text among them, answers nothing
    if (canReplaceNow())
        replaceWithEmpty();
    else
        h.replaceOwed = true;
}

// Watches for the user's presses in the app: on Wayland each gives Qt a serial newer than the copy's, and
// with it the right to replace the clipboard.
class PressWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            onPress();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void onPress() {
        Held& h = held();
        if (h.code.isEmpty())
            return;
        h.pressedSinceCopy = true;
        if (!h.replaceOwed || !canReplaceNow())
            return;
        if (showsOurs() || clipboard()->text(QClipboard::Clipboard) == h.code)
            replaceWithEmpty();
        else
            h = Held{}; // something else is there now
    }
};

void watchOnce() {
    static bool watching = false;
    if (watching || !QCoreApplication::instance())
        return;
    watching = true;
    QCoreApplication::instance()->installEventFilter(new PressWatch(QCoreApplication::instance()));
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &clearCopiedCodeNow);
}
} // namespace

QCoro::Task<> copyCode(QString code) {
    auto* data = new QMimeData;
    data->setText(code);
#ifndef Q_OS_MACOS
    // Clipboard managers (Klipper, GPaste, CopyQ, ...) keep this out of their history.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
#endif
    QPointer<QMimeData> ours(data);
    clipboard()->setMimeData(data, QClipboard::Clipboard);
    // Qt does not report a refused clipboard; reading back tells us, so the caller never announces a copy
    // that did not happen.
    if (clipboard()->text(QClipboard::Clipboard) != code)
        throw std::runtime_error("The code could not be put on the clipboard.");
    watchOnce();
    pendingClearing().reset();
    held() = Held{code, ours, waylandInputSerial(), false, false};
    pendingClearing() = startTimer([code] { clearIfStill(code); });
    co_return;
}

void clearCopiedCodeNow() {
    Held& h = held();
    if (h.code.isEmpty())
        return;
    pendingClearing().reset();
    if (h.replaceOwed) {
        if (canReplaceNow())
            replaceWithEmpty();
        return;
    }
    clearIfStill(h.code);
}

void setClearingTimerSource(ClearingTimerSource source) {
    pendingClearing().reset();
    held() = Held{};
    timerSource() = std::move(source);
}

void setClipboardNeedsFreshInput(bool needs) {
    needsFreshInputSetting() = needs;
}

} // namespace veltrin
