#pragma once

#include <QString>

#include <QCoroTask>

namespace veltrin {

// Proving that the person at the machine is its user (the system password, or Touch ID on macOS).
class LocalAuth {
public:
    virtual ~LocalAuth() = default;
    // Whether this machine can authenticate its user at all.
    virtual QCoro::Task<bool> isDeviceSupported() = 0;
    // Asks the user to authenticate, showing the reason. True only on success; false when the user
    // cancels or fails. Throws std::exception for errors of the service itself.
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;
};

} // namespace veltrin
