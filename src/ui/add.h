#pragma once

#include "core/account.h"
#include "core/date_time.h"
#include "core/vault.h"
#include "ui/page.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class QWidget;

namespace veltrin {

// The dialog that shows an account's current code and lets the user confirm or change its service,
// account name and websites. Completes with true only when the user pressed the confirming button; the
// account's issuer, label and domains have then been changed in place. Cancel, Escape, a click outside
// and the parent going away all give false and leave the account untouched. The code is the one at
// `now`; nothing is saved here. With offerQrCode, a saved account can also be shown as a QR code.
QCoro::Task<bool> showAccountDialog(QWidget* parent, AccountPtr account, QString confirmLabel, QString title,
                                    DateTime now = DateTime::nowUtc(), bool offerQrCode = false);

// The host names a Website field holds: split at commas, each piece normalised, empty pieces dropped,
// repeats removed keeping the first.
QStringList domainsFromField(const QString& text);

// The page on which the user adds one account (camera, a code on the screen, picture, pasted link, typed
// key) or a batch from Google Authenticator or another app's export. It closes itself once something was
// added; the home screen then redraws.
class AddScreen final : public Page {
    Q_OBJECT
public:
    explicit AddScreen(std::shared_ptr<Vault> vault, QWidget* parent = nullptr);

    QCoro::Task<> _scan();
    // Reads the QR codes the screens show now, as a picture would be read.
    QCoro::Task<> _fromScreen();
    QCoro::Task<> _image();
    QCoro::Task<> _paste();
    QCoro::Task<> _fromGoogle();
    QCoro::Task<> _manual();
    QCoro::Task<> _fromOtherApp();
    // A setup link or a Google Authenticator transfer link, from any of the ways in.
    QCoro::Task<> _fromText(QString text);
    // The duplicate test, the details dialog, then the account appended and saved.
    QCoro::Task<> _confirmAndSave(AccountPtr account);
    void _say(const QString& message);

private:
    // Which of several codes to use, or nothing when the user cancels.
    QCoro::Task<std::optional<QString>> _chooseCode(QStringList codes);

    std::shared_ptr<Vault> m_vault;
    bool m_readingScreen = false;
};

} // namespace veltrin
