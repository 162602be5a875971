#pragma once

#include "platform/local_auth.h"
#include "platform/services.h"
#include "support/memory_key_store.h"

#include <QObject>

#include <QCoroSignal>

#include <memory>
#include <optional>
#include <stdexcept>

namespace veltrin::test {

// Local authentication that answers as the test says: at once, or when the test calls answer().
class FakeLocalAuth final : public QObject, public LocalAuth {
    Q_OBJECT
public:
    enum class Mode { succeed, fail, throwError, wait };
    Mode mode = Mode::succeed;
    bool supported = true;
    int calls = 0;
    QString lastReason;

    QCoro::Task<bool> isDeviceSupported() override { co_return supported; }
    QCoro::Task<bool> authenticate(QString reason) override {
        ++calls;
        lastReason = reason;
        switch (mode) {
        case Mode::succeed:
            co_return true;
        case Mode::fail:
            co_return false;
        case Mode::throwError:
            throw std::runtime_error("authentication service failed");
        case Mode::wait:
            break;
        }
        const bool ok = co_await qCoro(this, &FakeLocalAuth::answered);
        co_return ok;
    }
    void answer(bool ok) { Q_EMIT answered(ok); }

Q_SIGNALS:
    void answered(bool ok);
};

// A key store whose every operation fails, as when no keychain service answers.
class UnreachableKeyStore final : public SecureKeyStore {
public:
    UnreachableKeyStore()
        : SecureKeyStore(QStringLiteral("unreachable")) {}
    QCoro::Task<std::optional<QString>> read() override {
        throw KeychainError("No keychain service is available.");
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString) override {
        throw KeychainError("No keychain service is available.");
        co_return;
    }
    QCoro::Task<> remove() override {
        throw KeychainError("No keychain service is available.");
        co_return;
    }
};

} // namespace veltrin::test

namespace veltrin::test {

// Open and save panels that answer with what the test put in them.
class FakeFilePanels final : public FilePanels {
public:
    std::optional<QString> openAnswer;
    std::optional<QString> saveAnswer;
    std::optional<QString> folderAnswer;
    QString lastSuggestedName;
    QStringList lastFilters;
    int opened = 0;
    int saved = 0;

    QCoro::Task<std::optional<QString>> openFile(QString, QStringList filters) override {
        ++opened;
        lastFilters = filters;
        co_return std::optional<QString>(openAnswer);
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString suggestedName,
                                                 QStringList filters) override {
        ++saved;
        lastSuggestedName = suggestedName;
        lastFilters = filters;
        co_return std::optional<QString>(saveAnswer);
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override {
        co_return std::optional<QString>(folderAnswer);
    }
};

} // namespace veltrin::test

namespace veltrin::test {

// A camera that shows nothing; the test sends its reports and failures. With failOnStart set, each start
// fails at once with that kind, as a refused or missing camera does.
class FakeScanner final : public BarcodeScanner {
public:
    struct Counters {
        int starts = 0;
        int stops = 0;
    };
    explicit FakeScanner(std::shared_ptr<Counters> counters, std::optional<ScannerError> failOnStart = {})
        : m_counters(std::move(counters))
        , m_failOnStart(failOnStart) {}
    void start() override {
        ++m_counters->starts;
        if (m_failOnStart)
            Q_EMIT failed(*m_failOnStart, QStringLiteral("camera failed"));
    }
    void stop() override { ++m_counters->stops; }
    QStringList cameras() const override { return m_cameras; }
    QString camera() const override { return m_cameras.contains(m_chosen) ? m_chosen : m_cameras.value(0); }
    void setCamera(const QString& name) override { m_chosen = name; }
    // As the scanner reports what it found on starting.
    void setCameras(const QStringList& names) {
        m_cameras = names;
        Q_EMIT camerasChanged();
    }

private:
    std::shared_ptr<Counters> m_counters;
    std::optional<ScannerError> m_failOnStart;
    QStringList m_cameras;
    QString m_chosen;
};

} // namespace veltrin::test

namespace veltrin::test {

// A screenshot service that answers with what the test put in it: at once, or when the test calls
// release() (a portal whose dialog waits for the user).
class FakeScreenGrabber final : public QObject, public ScreenGrabber {
    Q_OBJECT
public:
    ScreenCapture answer;
    bool wait = false;
    int grabs = 0;

    QCoro::Task<ScreenCapture> grab() override {
        ++grabs;
        if (wait) {
            auto released = qCoro(this, &FakeScreenGrabber::released);
            co_await released;
        }
        co_return ScreenCapture(answer);
    }
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

} // namespace veltrin::test
