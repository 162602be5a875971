#pragma once

#include "core/account.h"
#include "core/crypto.h"
#include "core/otpauth_uri.h"
#include "core/totp.h"

namespace veltrin::bench {

// A thousand accounts as people keep them: an issuer, a user name, a 160-bit secret and one website each.
inline AccountList thousandAccounts() {
    AccountList list;
    for (int i = 0; i < 1000; ++i)
        list.push_back(std::make_shared<Account>(
            newId(), QStringLiteral("Service %1").arg(i), QStringLiteral("user%1@example.com").arg(i),
            base32Encode(randomBytes(20)), AccountOptions{.domains = {QStringLiteral("example.com")}}));
    return list;
}

} // namespace veltrin::bench
