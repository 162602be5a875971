// Prepares the app's own vault for the bridge storm (scripts/faults/bridge-storm.sh): the accounts and
// paired browsers of a JSON file, with the key in the session's keychain where the program looks for it.
//   storm_setup_child <plan.json>   plan: {"accounts":[{"issuer","secret"}...],
//   "pairings":[{"origin","token"}...]}
#include "app/app_root.h"
#include "core/otpauth_uri.h"
#include "core/text.h"
#include "platform/services.h"
#include "support/wait.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

using namespace veltrin;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrin"));
    QApplication::setApplicationName(QStringLiteral("Veltrin Auth"));
    // The program's keychain, where it will look for the key.
    Services::instance().setKeyStoreFactory(
        [](const QString& name) { return std::make_unique<SecureKeyStore>(name); });
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray text = file.readAll();
    const Json plan = Json::parse(text.constData(), text.constData() + text.size());
    auto vault = openVault();
    test::wait(vault->load());
    vault->replaceAccounts({});
    for (const Json& a : plan["accounts"])
        vault->addAccount(std::make_shared<Account>(newId(), fromStd(a["issuer"].get<std::string>()),
                                                    QStringLiteral("storm"),
                                                    fromStd(a["secret"].get<std::string>())));
    Json pairings = Json::array();
    for (const Json& p : plan["pairings"])
        pairings.push_back(
            Json{{"origin", p["origin"]}, {"token", p["token"]}, {"pairedAt", "2026-12-01T00:00:00.000Z"}});
    vault->setSetting(Setting::bridgePairings, pairings);
    vault->setSetting(Setting::lock, false);
    test::wait(vault->save());
    std::printf("%s\n", qPrintable(vault->file));
    return 0;
}
