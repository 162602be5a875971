// One automatic backup of 1000 accounts (reading the key from the keychain stand-in, sealing and writing
// on a worker, rotating the folder) against the raw work underneath: AES-256-GCM of the same contents
// and writing the same number of bytes whole (temporary file, fsync, rename).
#include "core/auto_backup.h"
#include "core/crypto.h"
#include "core/file_io.h"
#include "core/otpauth_uri.h"
#include "core/totp.h"
#include "support/memory_key_store.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace veltrin;

namespace {
AccountList makeAccounts() {
    AccountList list;
    for (int i = 0; i < 1000; ++i)
        list.push_back(std::make_shared<Account>(
            newId(), QStringLiteral("Service %1").arg(i), QStringLiteral("user%1@example.com").arg(i),
            base32Encode(randomBytes(20)), AccountOptions{.domains = {QStringLiteral("example.com")}}));
    return list;
}

void autoBackup1000(benchmark::State& state) {
    QTemporaryDir dir;
    auto vault = std::make_shared<Vault>(dir.filePath(QStringLiteral("data/vault.json")),
                                         std::make_unique<test::MemoryKeyStore>(
                                             std::make_shared<std::optional<QString>>()));
    test::wait(vault->load());
    vault->addAccounts(makeAccounts());
    const QString folder = dir.filePath(QStringLiteral("backups"));
    QDir().mkpath(folder);
    QDateTime clock = QDateTime::currentDateTimeUtc();
    AutoBackups backups(vault, std::make_unique<test::MemoryKeyStore>(std::make_shared<std::optional<QString>>()),
                        [&clock] { return clock; });
    test::wait(backups.turnOn(folder, QStringLiteral("correct horse battery staple")));
    for (auto _ : state) {
        clock = clock.addSecs(1);
        test::wait(backups.writeNow());
    }
    if (!backups.failure().isEmpty())
        state.SkipWithError(backups.failure().toStdString().c_str());
    state.counters["bytes"] = double(QFileInfo(folder + u'/' + AutoBackups::backupsIn(folder).first()).size());
}

void rawSealWrite1000(benchmark::State& state) {
    QTemporaryDir dir;
    const QByteArray contents = backupContents(makeAccounts());
    const QByteArray key = randomBytes(32);
    const QString path = dir.filePath(QStringLiteral("raw.bin"));
    for (auto _ : state) {
        const Sealed sealed = aesGcmSeal(key, contents, "veltrin-auth-backup:v1");
        // The file holds the sealed bytes in base64, as a backup does.
        writeFileWhole(path, sealed.ciphertext.toBase64());
    }
}
} // namespace

// Real time: the backup's work runs on a worker while this thread waits in its event loop.
BENCHMARK(autoBackup1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(rawSealWrite1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
