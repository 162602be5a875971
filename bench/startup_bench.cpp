// Start-up: from starting the process to the first painted frame of the home screen, with an empty
// vault and with 200 accounts, against a bare Qt window started the same way; resident memory then.
// Runs the probe program beside this one; use a display (Xvfb) or QT_QPA_PLATFORM=offscreen.
#include "core/crypto.h"
#include "core/otpauth_uri.h"
#include "core/totp.h"
#include "core/vault.h"
#include "support/memory_key_store.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>

using namespace veltrin;

namespace {
struct Prepared {
    QTemporaryDir dir;
    QString key = QString::fromLatin1(randomBytes(32).toBase64());
};

// A vault of n accounts where the probe's app will look for it.
Prepared& prepared(int accounts) {
    static std::map<int, Prepared> cache;
    Prepared& p = cache[accounts];
    const QString file = p.dir.path() + QStringLiteral("/Veltrin/Veltrin Auth/vault.json");
    if (!QFile::exists(file)) {
        auto vault = std::make_shared<Vault>(
            file, std::make_unique<test::MemoryKeyStore>(std::make_shared<std::optional<QString>>(p.key)));
        vault->setSetting(Setting::lock, false);
        for (int i = 0; i < accounts; ++i)
            vault->addAccount(std::make_shared<Account>(newId(), QStringLiteral("Service %1").arg(i),
                                                        QStringLiteral("user%1@example.com").arg(i),
                                                        base32Encode(randomBytes(20))));
        test::wait(vault->save());
    }
    return p;
}

qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void startup(benchmark::State& state, const char* mode, int accounts) {
    Prepared& p = prepared(accounts);
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/startup_probe");
    double rss = 0;
    for (auto _ : state) {
        QProcess process;
        const qint64 start = monotonicNs();
        process.start(probe, {QString::fromLatin1(mode), p.dir.path(), p.key});
        if (!process.waitForFinished(30000)) {
            state.SkipWithError("the probe did not paint within 30 s");
            break;
        }
        const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 3 || fields[0] != "painted") {
            state.SkipWithError("the probe did not report a painted frame");
            break;
        }
        state.SetIterationTime((fields[1].toLongLong() - start) / 1e9);
        rss = fields[2].toDouble();
    }
    state.counters["rss_MiB"] = rss / 1024;
}
} // namespace

BENCHMARK_CAPTURE(startup, bare_qt_window, "baseline", 0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, empty_vault, "app", 0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, accounts_200, "app", 200)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
