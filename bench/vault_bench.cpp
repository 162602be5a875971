// A vault save and load of 1000 accounts against the raw work underneath: encoding the same state as
// JSON, AES-256-GCM both ways, and writing (with fsync) and reading the same bytes.
#include "core/crypto.h"
#include "core/file_io.h"
#include "core/vault.h"
#include "support/memory_key_store.h"
#include "thousand_accounts.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace veltrin;

namespace {
// The key store above never suspends, so these tasks finish before they return.
void run(QCoro::Task<> task) {
    QEventLoop loop;
    // The task and the loop go in as parameters because a coroutine keeps its parameters in its
    // own frame; captures would live in this temporary lambda, which is gone at the end of the
    // statement.
    [](QCoro::Task<> t, QEventLoop& l) -> QCoro::Task<> {
        co_await t;
        l.quit();
    }(std::move(task), loop);
}

// Drawn once per run and shared by both benchmarks. It is kept as base64 text, the form the key
// store is given, so 32 bytes become 44 characters and rawWork decodes them again.
const QString kKey = QString::fromLatin1(randomBytes(32).toBase64());

void vaultSaveLoad(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.json"));
    const auto item = std::make_shared<std::optional<QString>>(kKey);
    auto vault = std::make_shared<Vault>(path, std::make_unique<test::MemoryKeyStore>(item));
    vault->replaceAccounts(bench::thousandAccounts());
    vault->setSetting(Setting::theme, "auto");
    for (auto _ : state) {
        run(vault->save());
        // A fresh vault each round has to take its accounts from the file; sharing item gives it
        // the key the file was saved under.
        auto loaded = std::make_shared<Vault>(path, std::make_unique<test::MemoryKeyStore>(item));
        run(loaded->load());
        benchmark::DoNotOptimize(loaded->accounts.size());
    }
}

void rawWork(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw.json"));
    Json stateJson = Json::object();
    Json list = Json::array();
    for (const AccountPtr& a : bench::thousandAccounts())
        list.push_back(a->toJson());
    // Built before the loop, so turning accounts into Json is not timed here, only dump().
    stateJson["accounts"] = list;
    stateJson["settings"] = Json::object({{"theme", "auto"}});
    const QByteArray key = QByteArray::fromBase64(kKey.toLatin1());
    for (auto _ : state) {
        const std::string plain = stateJson.dump();
        const Sealed s = aesGcmSeal(key, QByteArrayView(plain.data(), qsizetype(plain.size())), "aad");
        writeFileWhole(path, s.ciphertext.toBase64());
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        const QByteArray ct = QByteArray::fromBase64(f.readAll());
        // Only the ciphertext went through the file; nonce and tag come from memory. The "aad"
        // must match the one given to the seal, or the tag check fails.
        const auto opened = aesGcmOpen(key, Sealed{s.nonce, ct, s.tag}, "aad");
        const Json back = Json::parse(opened->constData(), opened->constData() + opened->size());
        benchmark::DoNotOptimize(back.size());
    }
}
} // namespace

BENCHMARK(rawWork)->Unit(benchmark::kMillisecond);
BENCHMARK(vaultSaveLoad)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Made before any benchmark runs, since run() creates event loops.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
