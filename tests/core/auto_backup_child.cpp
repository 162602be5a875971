// Writes automatic backups of a growing list of accounts in a loop until it is killed; the durability test
// kills it at random moments. Argument: the vault's file, beside which the backup folder is recorded.
// Standard input: the backup key as the keychain holds it. After each backup written it prints
// "wrote <number of accounts>".
#include "core/auto_backup.h"
#include "core/crypto.h"
#include "core/otpauth_uri.h"
#include "core/totp.h"
#include "support/memory_key_store.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using namespace veltrin;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream in(stdin);
    const QString keyText = in.readLine();
    auto vault = std::make_shared<Vault>(
        app.arguments().at(1),
        std::make_unique<test::MemoryKeyStore>(std::make_shared<std::optional<QString>>()));
    AutoBackups backups(
        vault, std::make_unique<test::MemoryKeyStore>(std::make_shared<std::optional<QString>>(keyText)));
    backups.start();
    for (int i = 0;; ++i) {
        // Files of up to about a megabyte, so that kills land inside writes too.
        if (i % 12 == 0)
            vault->replaceAccounts({});
        AccountList more;
        for (int k = 0; k < 250; ++k)
            more.push_back(std::make_shared<Account>(newId(), QString::number(vault->accounts.size() + k),
                                                     QStringLiteral("label"), base32Encode(randomBytes(20))));
        vault->addAccounts(std::move(more));
        test::wait(backups.writeNow());
        if (!backups.failure().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(backups.failure()));
            return 1;
        }
        std::printf("wrote %zu\n", vault->accounts.size());
        std::fflush(stdout);
    }
}
