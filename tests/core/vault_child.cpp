// Saves a growing vault in a loop until it is killed; the durability test kills it at random moments.
// After each completed save it prints "saved <number of accounts>".
#include "core/otpauth_uri.h"
#include "core/totp.h"
#include "core/crypto.h"
#include "support/memory_key_store.h"
#include "support/wait.h"

#include <QCoreApplication>

#include <cstdio>

using namespace veltrin;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto item = std::make_shared<std::optional<QString>>(args.at(2));
    auto vault = std::make_shared<Vault>(args.at(1), std::make_unique<test::MemoryKeyStore>(item));
    for (int i = 0;; ++i) {
        // Files of up to a few megabytes, so that kills land inside writes too.
        if (i % 12 == 0)
            vault->replaceAccounts({});
        for (int k = 0; k < 250; ++k)
            vault->addAccount(std::make_shared<Account>(newId(), QString::number(vault->accounts.size()),
                                                        QStringLiteral("label"),
                                                        base32Encode(randomBytes(20))));
        test::wait(vault->save());
        std::printf("saved %zu\n", vault->accounts.size());
        std::fflush(stdout);
    }
}
