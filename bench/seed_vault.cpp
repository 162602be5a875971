// Prepares what the real program finds on a returning user's machine, with the app's own code.
//   seed_vault make <file> <accounts>   writes a vault of that many TOTP accounts under a new key (app lock
//                                       off) and prints the key, base64
//   seed_vault put-key <key>            stores that key in the system keychain as the program keeps it
#include "core/crypto.h"
#include "core/otpauth_uri.h"
#include "core/totp.h"
#include "core/vault.h"
#include "support/memory_key_store.h"
#include "support/wait.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

using namespace veltrin;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        if (argc == 4 && std::strcmp(argv[1], "make") == 0) {
            const QString key = QString::fromLatin1(randomBytes(32).toBase64());
            auto vault = std::make_shared<Vault>(
                QString::fromLocal8Bit(argv[2]),
                std::make_unique<test::MemoryKeyStore>(std::make_shared<std::optional<QString>>(key)));
            vault->setSetting(Setting::lock, false);
            const int count = std::atoi(argv[3]);
            for (int i = 0; i < count; ++i)
                vault->addAccount(std::make_shared<Account>(
                    newId(), QStringLiteral("Service %1").arg(i), QStringLiteral("user%1@example.com").arg(i),
                    base32Encode(randomBytes(20)),
                    AccountOptions{.domains = {QStringLiteral("service%1.example").arg(i)}}));
            test::wait(vault->save());
            std::printf("%s\n", qPrintable(key));
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "put-key") == 0) {
            // The item the program's vault reads (app/app_root.cpp, openVault).
            SecureKeyStore store(QStringLiteral("oqeje_syn_p4"));
            test::wait(store.write(QString::fromLatin1(argv[2])));
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seed_vault: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: seed_vault make <file> <accounts> | seed_vault put-key <key>\n");
    return 2;
}
