// The home screen's redraws (recompute, then paint what is visible) in the wide layout with 20, 200 and
// 1000 accounts: the full one after the list changed, and the one-second tick, where only codes and
// countdowns move on. Their cost should follow what is on screen, not the number of accounts. Baselines in
// the same run: the codes of the cards in view computed alone, and painting a bare window of the same size.
#include "core/totp.h"
#include "ui/account_list_model.h"
#include "ui/home.h"
#include "ui/home_list.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>

using namespace veltrin;

namespace {

constexpr QSize kWindow(1100, 700);
constexpr qint64 kNow = 1'700'000'040LL * 1'000'000;

class NoKeyStore final : public SecureKeyStore {
public:
    NoKeyStore()
        : SecureKeyStore(QStringLiteral("bench")) {}
    QCoro::Task<std::optional<QString>> read() override { co_return std::nullopt; }
    QCoro::Task<> write(QString) override { co_return; }
};

// What follows any change of the list: the models of the cards in view made anew.
void redraw(HomeScreen& home) {
    Q_EMIT home.listModel()->changed();
}

std::shared_ptr<Vault> vaultWith(int count) {
    auto vault =
        std::make_shared<Vault>(QStringLiteral("/nonexistent/vault.json"), std::make_unique<NoKeyStore>());
    for (int i = 0; i < count; ++i) {
        vault->addAccount(std::make_shared<Account>(
            QString::number(i).rightJustified(32, u'0'), QStringLiteral("Service %1").arg(i),
            QStringLiteral("user%1@example.com").arg(i),
            base32Encode(QByteArray::number(i).leftJustified(20, 'x')),
            AccountOptions{.domains = {QStringLiteral("service%1.example").arg(i)}}));
    }
    return vault;
}

void BM_HomeRedraw(benchmark::State& state) {
    const auto vault = vaultWith(int(state.range(0)));
    HomeScreen home(vault, nullptr, [] { return kNow; });
    home.resize(kWindow);
    home.show();
    QCoreApplication::processEvents();
    QImage frame(kWindow, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        redraw(home);
        home.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["cardsInView"] = double(home.cardArea()->cardsInView().size());
}
BENCHMARK(BM_HomeRedraw)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// What a tick repaints: the cards, not the sidebar and bars around them.
void BM_HomeRedrawCardArea(benchmark::State& state) {
    const auto vault = vaultWith(int(state.range(0)));
    HomeScreen home(vault, nullptr, [] { return kNow; });
    home.resize(kWindow);
    home.show();
    QCoreApplication::processEvents();
    QWidget* cards = home.cardArea()->viewport();
    QImage frame(cards->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        redraw(home);
        cards->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_HomeRedrawCardArea)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same redraw while a screen reader is connected and has walked the whole list once, so the list's
// accessible item of every account exists: these must not make the redraw follow the number of accounts.
void BM_HomeRedrawWithReader(benchmark::State& state) {
    const auto vault = vaultWith(int(state.range(0)));
    HomeScreen home(vault, nullptr, [] { return kNow; });
    home.resize(kWindow);
    home.show();
    QCoreApplication::processEvents();
    QAccessible::setActive(true);
    // Events go to a reader that takes them and does nothing.
    const auto previous = QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(home.cardArea());
    for (int i = 0; i < list->childCount(); ++i)
        benchmark::DoNotOptimize(list->child(i)->text(QAccessible::Name));
    QImage frame(kWindow, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        redraw(home);
        home.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["items"] = double(list->childCount());
    QAccessible::installUpdateHandler(previous);
    QAccessible::setActive(false);
}
BENCHMARK(BM_HomeRedrawWithReader)->Arg(20)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The redraw's own work without painting: filtering, layout decisions and the models of the cards in view.
void BM_HomeRefreshOnly(benchmark::State& state) {
    const auto vault = vaultWith(int(state.range(0)));
    HomeScreen home(vault, nullptr, [] { return kNow; });
    home.resize(kWindow);
    home.show();
    QCoreApplication::processEvents();
    for (auto _ : state)
        redraw(home);
}
BENCHMARK(BM_HomeRefreshOnly)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The one-second tick: the cards in view take their new code and countdown, and repaint what changed.
void BM_HomeTick(benchmark::State& state) {
    const auto vault = vaultWith(int(state.range(0)));
    qint64 now = kNow;
    HomeScreen home(vault, nullptr, [&now] { return now; });
    home.resize(kWindow);
    home.show();
    QCoreApplication::processEvents();
    QImage frame(kWindow, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        now += 1'000'000;
        home.listModel()->tick();
        home.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_HomeTick)->Arg(20)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The codes of as many cards as the wide window shows, computed directly.
void BM_RawCodesInView(benchmark::State& state) {
    const auto vault = vaultWith(20);
    HomeScreen home(vault, nullptr, [] { return kNow; });
    home.resize(kWindow);
    home.show();
    QCoreApplication::processEvents();
    const size_t inView = home.cardArea()->cardsInView().size();
    const DateTime now = DateTime::fromUnixMicros(kNow);
    for (auto _ : state) {
        for (size_t i = 0; i < inView; ++i)
            benchmark::DoNotOptimize(vault->accounts[i]->codeAt(now));
    }
    state.counters["cards"] = double(inView);
}
BENCHMARK(BM_RawCodesInView)->Unit(benchmark::kMicrosecond);

// A bare window of the same size painted into the same kind of frame.
void BM_RawWindowPaint(benchmark::State& state) {
    QWidget bare;
    bare.resize(kWindow);
    bare.show();
    QCoreApplication::processEvents();
    QImage frame(kWindow, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        bare.update();
        bare.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_RawWindowPaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const Theme theme = buildTheme(darkPalette());
    QApplication::setPalette(theme.palette);
    app.setStyleSheet(theme.styleSheet);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
