#pragma once

#include "bridge/server.h"
#include "core/date_time.h"
#include "core/vault.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;
class QLabel;

namespace veltrin {

class AutoBackups;
class AwayWatch;
class BridgeDialogs;
class HomeScreen;

// What the platform reports of the app's life.
enum class Lifecycle { resumed, inactive, hidden, paused, detached };

// The first screen, under every other: loads the vault, shows its failures with their remedies,
// enforces the app lock, and otherwise shows the home screen. It also runs the browser bridge, whose
// questions to the user its bridge dialogs ask.
class Gate final : public QWidget, public BridgeHost {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // microseconds since the Unix epoch

    // The bridge listens on the first free port of bridgePorts (the bridge's own list when empty).
    explicit Gate(QWidget* parent = nullptr, Clock clock = {}, std::vector<quint16> bridgePorts = {});
    ~Gate() override;

    enum class View { failure, progress, lock, home };
    View view() const;

    std::shared_ptr<Vault> vault() const override { return m_vault; }
    bool locked() const override { return m_locked; }
    // The failure page's message, when it shows.
    QString failureMessage() const;

    // The bridge's ways to the user.
    void showPairingCode(const QString& code) override;
    void hidePairingCode() override;
    QCoro::Task<bool> confirmAdd(AccountPtr account) override;
    QCoro::Task<bool> allowPairing(QString origin) override;
    QCoro::Task<> openScreen(QString name) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The platform's report of the app's life: away long enough (hidden, paused) locks the app again.
    void _onLifecycle(Lifecycle state);

    // The last failed load: a vault failure, or another error with its own message.
    struct Failure {
        std::optional<VaultFailure> kind;
        QString message;
    };

    QCoro::Task<> _load();
    QCoro::Task<> _askAboutLockOnFirstRun();
    QCoro::Task<> _startBridge();
    QCoro::Task<> _unlock();
    QCoro::Task<> _startOver();
    QCoro::Task<> _restore();
    // A new key and an empty vault holding only these accounts, then a fresh load (start over, restore).
    QCoro::Task<> startAgainWith(AccountList accounts);
    bool _lockOn() const;

    // The failure page for an error of a remedy: a vault failure by its kind, anything else by its message.
    void showFailure(const std::exception& e);
    void buildPages();
    void render();
    void trackWindow();

    Clock m_clock;
    std::shared_ptr<Vault> m_vault;
    std::optional<Failure> m_failure;
    bool m_locked = true;
    std::optional<qint64> m_hiddenSince;
    bool m_active = false;           // the application is the active one
    bool m_promptWhenActive = false; // relocked while not active: the prompt opens once it is

    QStackedLayout* m_stack = nullptr;
    QWidget* m_progressPage = nullptr;
    QWidget* m_failurePage = nullptr;
    QLabel* m_failureText = nullptr;
    QWidget* m_lockPage = nullptr;
    QPointer<HomeScreen> m_home;
    QPointer<QWidget> m_window;
    AwayWatch* m_away = nullptr;

    std::vector<quint16> m_bridgePorts;
    // Ours once it listens; activeBridge points to it until the gate goes.
    std::unique_ptr<BridgeServer> m_bridge;
    // The open vault's; activeAutoBackups points to them.
    std::unique_ptr<AutoBackups> m_autoBackups;
    BridgeDialogs* m_bridgeDialogs = nullptr;
};

} // namespace veltrin
