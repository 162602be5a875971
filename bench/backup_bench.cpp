// The backup key derivation, worker thread and coroutine included, against OpenSSL's PBKDF2 called
// directly on the same passphrase, salt and count.
#include "core/backup.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

using namespace veltrin;

namespace {
const QString kPassphrase = QStringLiteral("correct horse battery staple");
const QByteArray kSalt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
constexpr int kIterations = 600000;

void rawPbkdf2(benchmark::State& state) {
    const QByteArray password = kPassphrase.toUtf8();
    unsigned char key[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(kSalt.constData()), int(kSalt.size()),
                          kIterations, EVP_sha256(), sizeof key, key);
        benchmark::DoNotOptimize(key);
    }
}

void deriveKey(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(_deriveKey(kPassphrase, kSalt, kIterations)));
}
} // namespace

// Real time: the derivation runs on a worker while this thread waits in its event loop.
BENCHMARK(rawPbkdf2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(5);
BENCHMARK(deriveKey)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(5);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
