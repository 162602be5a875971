#pragma once

#include "platform/local_auth.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace veltrin {

class PamOpenPrompt;

// Local authentication on Linux: our own password prompt, checked by PAM against the password of the
// user running the app.
class PamLocalAuth final : public LocalAuth {
public:
    // Checks a user's password and returns the PAM status (PAM_SUCCESS when it is right). Blocks for
    // seconds after a wrong password, so it only ever runs on a worker thread.
    using PasswordCheck = std::function<int(const QByteArray& user, const QByteArray& password)>;

    // The real check: pam_authenticate, then pam_acct_mgmt.
    static int checkPassword(const QByteArray& user, const QByteArray& password);

    explicit PamLocalAuth(PasswordCheck check = &PamLocalAuth::checkPassword);
    ~PamLocalAuth() override;

    QCoro::Task<bool> isDeviceSupported() override;
    // Throws std::runtime_error when the current user has no account entry. A request made while the
    // prompt of another is open shares that prompt and its answer.
    QCoro::Task<bool> authenticate(QString reason) override;

private:
    PasswordCheck m_check;
    std::weak_ptr<PamOpenPrompt> m_open;
};

} // namespace veltrin
