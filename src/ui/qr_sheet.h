#pragma once

#include "core/account.h"
#include "core/vault.h"

#include <QImage>
#include <QWidget>

#include <QCoroTask>

#include <memory>

namespace veltrin {

// A QR code as large as its room allows, each module a whole number of device pixels so that its edges
// stay sharp for a camera, on white with its quiet zone whatever the theme. Screen readers see a picture
// by the view's accessible name; the text it holds is never shown or read out.
class QrCodeView final : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(QWidget* parent = nullptr);

    // A text too long for any QR code shows why instead.
    void setText(const QString& text);
    // Where the code and its quiet zone are drawn; empty when there is no code.
    QRect codeRect() const;

    // Square, as wide as the sheet allows.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override { return {460, 460}; }
    QSize minimumSizeHint() const override { return {240, 240}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_code; // one pixel a module
    QString m_problem;
};

// Shows an account's setup link as a QR code, to add the account to an app on a phone: a warning and a
// "Show" button first, then the code (an HOTP link carries the counter of the moment). Completes when the
// sheet closes, as it does by itself once the app goes to the background or locks.
QCoro::Task<> showAccountQr(QWidget* parent, AccountPtr account);

// Moves accounts to Google Authenticator: the user picks them (all at first), then scans the transfer
// links' QR codes one after another. Accounts Google Authenticator cannot take are named and left out.
QCoro::Task<> exportGoogleFlow(QWidget* screen, std::shared_ptr<Vault> vault);

} // namespace veltrin
