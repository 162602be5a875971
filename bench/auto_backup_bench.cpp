// One automatic backup of 1000 accounts (reading the key from the keychain stand-in, sealing and writing
// on a worker, rotating the folder) against the raw work underneath: AES-256-GCM of the same contents
// and writing the same number of bytes whole (temporary file, fsync, rename). And the window's answer to
// a key press while such a backup is being written, against the same key press with no backup.
#include "core/auto_backup.h"
#include "core/crypto.h"
#include "core/file_io.h"
#include "support/memory_key_store.h"
#include "thousand_accounts.h"
#include "support/wait.h"
#include "ui/home.h"
#include "ui/home_list.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace veltrin;

namespace {
std::shared_ptr<Vault> loadedVault(const QTemporaryDir& dir) {
    auto vault = std::make_shared<Vault>(
        dir.filePath(QStringLiteral("data/vault.json")),
        std::make_unique<test::MemoryKeyStore>(std::make_shared<std::optional<QString>>()));
    test::wait(vault->load());
    vault->addAccounts(bench::thousandAccounts());
    return vault;
}

// Automatic backups of the vault into a fresh folder, turned on.
std::unique_ptr<AutoBackups> backupsOf(const std::shared_ptr<Vault>& vault, const QTemporaryDir& dir,
                                       AutoBackups::Clock clock) {
    const QString folder = dir.filePath(QStringLiteral("backups"));
    QDir().mkpath(folder);
    auto backups = std::make_unique<AutoBackups>(
        vault, std::make_unique<test::MemoryKeyStore>(std::make_shared<std::optional<QString>>()),
        std::move(clock));
    test::wait(backups->turnOn(folder, QStringLiteral("correct horse battery staple")));
    return backups;
}

void autoBackup1000(benchmark::State& state) {
    QTemporaryDir dir;
    const auto vault = loadedVault(dir);
    QDateTime clock = QDateTime::currentDateTimeUtc();
    const auto backups = backupsOf(vault, dir, [&clock] { return clock; });
    const QString folder = backups->folder();
    for (auto _ : state) {
        clock = clock.addSecs(1);
        test::wait(backups->writeNow());
    }
    if (!backups->failure().isEmpty())
        state.SkipWithError(backups->failure().toStdString().c_str());
    state.counters["bytes"] =
        double(QFileInfo(folder + u'/' + AutoBackups::backupsIn(folder).first()).size());
}

void rawSealWrite1000(benchmark::State& state) {
    QTemporaryDir dir;
    const QByteArray contents = backupContents(bench::thousandAccounts());
    const QByteArray key = randomBytes(32);
    const QString path = dir.filePath(QStringLiteral("raw.bin"));
    for (auto _ : state) {
        const Sealed sealed = aesGcmSeal(key, contents, "veltrin-auth-backup:v1");
        // The file holds the sealed bytes in base64, as a backup does.
        writeFileWhole(path, sealed.ciphertext.toBase64());
    }
}
// Notes when the window has painted after a key press: the first update request handled after the key.
class WatchingApp final : public QApplication {
public:
    using QApplication::QApplication;

    QElapsedTimer clock;
    QObject* keyTarget = nullptr;
    bool keyHandled = false;
    std::optional<qint64> paintedAt;

    bool notify(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        const bool result = QApplication::notify(receiver, event);
        if (type == QEvent::KeyPress && receiver == keyTarget)
            keyHandled = true;
        else if (type == QEvent::UpdateRequest && keyHandled && !paintedAt)
            paintedAt = clock.nsecsElapsed();
        return result;
    }
};

// The time from a key press (an arrow that moves the selection) arriving to the window having painted
// its answer, in the wide window with 1000 accounts; with a backup of them being written (1) or not (0).
// The key is posted from another thread, as input arrives whatever the window's thread is doing, at
// 0-14 ms into the backup, which spans the whole of one (copying the accounts on the window's thread,
// then the worker's sealing and writing, then the folder's rotation and the outcome back on it).
void keyPressToPaint(benchmark::State& state) {
    const bool writing = state.range(0) != 0;
    auto* app = static_cast<WatchingApp*>(qApp);
    QTemporaryDir dir;
    const auto vault = loadedVault(dir);
    QDateTime now = QDateTime::currentDateTimeUtc();
    const auto backups = backupsOf(vault, dir, [&now] { return now; });
    // The home screen follows the backups (its notice), as in the program.
    setActiveAutoBackups(backups.get());
    {
        HomeScreen home(vault);
        home.resize(1100, 700);
        home.show();
        QCoreApplication::processEvents();
        CardArea* area = home.cardArea();
        app->keyTarget = area;
        app->clock.start();
        std::vector<double> latencies;
        int step = 0;
        for (auto _ : state) {
            now = now.addSecs(1);
            app->keyHandled = false;
            app->paintedAt.reset();
            bool backupDone = !writing;
            std::optional<QCoro::Task<>> backup;
            std::atomic<qint64> postedAt{0};
            const auto offset = std::chrono::milliseconds(step % 15);
            const Qt::Key key = step % 2 == 0 ? Qt::Key_Down : Qt::Key_Up;
            ++step;
            // Made here: a key event made first on another thread would make the keyboard device there.
            auto* press = new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier);
            std::thread poster([&] {
                std::this_thread::sleep_for(offset);
                postedAt = app->clock.nsecsElapsed();
                QCoreApplication::postEvent(area, press);
            });
            if (writing)
                backup = [](AutoBackups* b, bool* done) -> QCoro::Task<> {
                    co_await b->writeNow();
                    *done = true;
                }(backups.get(), &backupDone);
            while (!app->paintedAt || !backupDone)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            poster.join();
            const double seconds = double(*app->paintedAt - postedAt) / 1e9;
            state.SetIterationTime(seconds);
            latencies.push_back(seconds * 1e3);
        }
        app->keyTarget = nullptr;
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double q) {
            return latencies[size_t(q * double(latencies.size() - 1))];
        };
        state.counters["p50_ms"] = at(0.5);
        state.counters["p95_ms"] = at(0.95);
        state.counters["max_ms"] = latencies.back();
        if (!backups->failure().isEmpty())
            state.SkipWithError(backups->failure().toStdString().c_str());
    }
    setActiveAutoBackups(nullptr);
}
} // namespace

// Real time: the backup's work runs on a worker while this thread waits in its event loop.
BENCHMARK(autoBackup1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(rawSealWrite1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
// 150 key presses each: ten at each of the 15 moments into a backup.
BENCHMARK(keyPressToPaint)->Arg(0)->Arg(1)->Iterations(150)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    WatchingApp app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const Theme theme = buildTheme(darkPalette());
    QApplication::setPalette(theme.palette);
    app.setStyleSheet(theme.styleSheet);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
