#pragma once

#include "app/gate.h"
#include "core/vault.h"

#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace veltrin {

class Navigator;

// A new, empty vault on "vault.json" in the app's data directory with its key item "oqeje_syn_p4" in
// the registered key store. Neither loads nor creates anything.
std::shared_ptr<Vault> openVault();
// Where openVault's vault lives.
QString vaultFile();

// Sets the theme choice from a freshly loaded vault: its "theme" when that is a known key, else "auto".
void loadTheme(const Vault& vault);

// Asks the program to bring the window to the front; a program without the window channel is fine.
QCoro::Task<> bringToFront();

// App's side of the native services, each in turn: a failure is logged and the next one still runs.
void registerAppServices();

// Whether the system currently prefers a dark appearance.
bool platformPrefersDark();

// The root of everything the user sees: the gate under the page stack, in the chosen or the system theme.
class VeltrinAuthApp final : public QWidget {
    Q_OBJECT
public:
    explicit VeltrinAuthApp(QWidget* parent = nullptr,
                            std::function<bool()> systemIsDark = platformPrefersDark, Gate::Clock clock = {});
    ~VeltrinAuthApp() override;

    Navigator* navigator() const { return m_navigator; }
    Gate* gate() const { return m_gate; }
    bool darkInEffect() const { return m_dark; }

    // Applies the present theme choice and system appearance again and redraws every screen.
    void _repaintAll();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyTheme(bool animate);
    void _queueRepaint();

    std::function<bool()> m_systemIsDark;
    Navigator* m_navigator;
    Gate* m_gate;
    QMetaObject::Connection m_choiceConnection;
    bool m_dark = false;
    bool m_repaintQueued = false;
};

} // namespace veltrin
