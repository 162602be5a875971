#pragma once

#include "core/account.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace veltrin {

class HomeScreen;
class ModalSheet;

// What the browser bridge needs the user for, over the window: the pairing code to type into the
// extension, whether an origin may start pairing, whether to add an account the browser offers, and the
// add or settings page the extension asked for. Each brings the window to the front first.
class BridgeDialogs final : public QObject {
    Q_OBJECT
public:
    // The dialogs open over `host`; `home` gives the home screen while it shows (not while the app is
    // locked or still loading).
    BridgeDialogs(QWidget* host, std::function<HomeScreen*()> home);

    // Shows the code at once; the dialog's Cancel and Escape end the pending pairing.
    void showPairingCode(const QString& code);
    void hidePairingCode();
    QCoro::Task<bool> confirmAdd(AccountPtr account);
    QCoro::Task<bool> allowPairing(QString origin);
    // "add" or "settings", opened on the home screen; ends when the page closes.
    QCoro::Task<> openScreen(QString name);

private:
    void cancelPairing();

    QWidget* m_host;
    std::function<HomeScreen*()> m_home;
    QPointer<ModalSheet> m_pairingDialog;
};

} // namespace veltrin
