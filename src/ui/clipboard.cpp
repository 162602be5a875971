#include "ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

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

void clearIfStill(const QString& code) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Only the text is compared: the same digits copied again elsewhere are cleared too.
    const QString text = clipboard->text(QClipboard::Clipboard);
    if (!text.isNull() && text == code)
        clipboard->setText(QStringLiteral(""), QClipboard::Clipboard);
}
} // namespace

QCoro::Task<> copyCode(QString code) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* data = new QMimeData;
    data->setText(code);
#ifndef Q_OS_MACOS
    // Clipboard managers (Klipper, GPaste, CopyQ, ...) keep this out of their history.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
#endif
    clipboard->setMimeData(data, QClipboard::Clipboard);
    // Qt does not report a refused clipboard; reading back tells us, so the caller never announces a copy
    // that did not happen.
    if (clipboard->text(QClipboard::Clipboard) != code)
        throw std::runtime_error("The code could not be put on the clipboard.");
    pendingClearing().reset();
    pendingClearing() = startTimer([code] { clearIfStill(code); });
    co_return;
}

void setClearingTimerSource(ClearingTimerSource source) {
    pendingClearing().reset();
    timerSource() = std::move(source);
}

} // namespace veltrin
