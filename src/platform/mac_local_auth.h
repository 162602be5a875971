#pragma once

#include "platform/local_auth.h"

#include <QString>

#include <QCoroTask>

namespace veltrin {

// Local authentication on macOS: the system's device-owner check, which takes Touch ID or the Mac
// password.
class MacLocalAuth final : public LocalAuth {
public:
    QCoro::Task<bool> isDeviceSupported() override;
    // Any error of LocalAuthentication, a cancel included, answers false.
    QCoro::Task<bool> authenticate(QString reason) override;
};

} // namespace veltrin
