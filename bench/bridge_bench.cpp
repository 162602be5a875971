// Round trips of the extension's "accounts" request on a vault of 50 accounts, over 1 connection and over
// as many as the bridge takes at once (16), against two bare QWebSocketServers: one that echoes the request
// text back, and one that answers every request with the bridge's own reply, made once beforehand (the same
// bytes on the wire without the work of making them). Servers and clients share this thread's event loop, as
// the app's bridge shares the UI loop.
// Counters: the median and 99th percentile of one request's round trip, in microseconds.
#include "bridge/server.h"
#include "core/crypto.h"
#include "core/otpauth_uri.h"
#include "core/totp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace veltrin;

namespace {

const QString kOrigin = QStringLiteral("chrome-extension://") + QString(32, u'k');
const QString kToken = QString::fromLatin1(randomBytes(32).toHex());

class BenchHost final : public BridgeHost {
public:
    BenchHost() {
        // Never loaded or saved: "accounts" only reads.
        m_vault = std::make_shared<Vault>(QStringLiteral("/nonexistent/vault.json"),
                                          std::make_unique<SecureKeyStore>(QStringLiteral("bench-unused")));
        for (int i = 0; i < 50; ++i)
            m_vault->addAccount(std::make_shared<Account>(
                newId(), QStringLiteral("Service %1").arg(i), QStringLiteral("user%1@example.com").arg(i),
                base32Encode(randomBytes(20)),
                AccountOptions{.domains = {QStringLiteral("service%1.example").arg(i)}}));
        Json record = Json::object();
        record["origin"] = kOrigin.toStdString();
        record["token"] = kToken.toStdString();
        record["pairedAt"] = "2025-01-01T00:00:00.000Z";
        m_vault->setSetting(Setting::bridgePairings, Json::array({record}));
    }
    std::shared_ptr<Vault> vault() const override { return m_vault; }
    bool locked() const override { return false; }
    void showPairingCode(const QString&) override {}
    void hidePairingCode() override {}
    QCoro::Task<bool> confirmAdd(AccountPtr) override { co_return false; }
    QCoro::Task<> openScreen(QString) override { co_return; }

private:
    std::shared_ptr<Vault> m_vault;
};

// A baseline: a WebSocket server that sends every text message straight back, or answers each with
// the same ready-made text.
class BareServer final {
public:
    explicit BareServer(std::optional<QString> answer = std::nullopt)
        : m_server(QString(), QWebSocketServer::NonSecureMode) {
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this, answer] {
            while (QWebSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QWebSocket::textMessageReceived,
                                 [socket, answer](const QString& text) {
                                     socket->sendTextMessage(answer ? *answer : text);
                                 });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QWebSocketServer m_server;
};

// Connections that each send one request at the same moment and wait for every reply.
class Clients final {
public:
    Clients(quint16 port, int count) {
        int open = 0;
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QWebSocket>(kOrigin);
            QObject::connect(socket.get(), &QWebSocket::connected, [&] {
                if (++open == count)
                    m_loop.quit();
            });
            QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [this, i](const QString& text) {
                m_latencies.push_back(m_clock.nsecsElapsed() - m_sentAt[i]);
                m_lastReply = text;
                if (--m_outstanding == 0)
                    m_loop.quit();
            });
            socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
            m_sockets.push_back(std::move(socket));
        }
        m_sentAt.resize(count);
        m_loop.exec();
        for (auto& socket : m_sockets)
            QObject::disconnect(socket.get(), &QWebSocket::connected, nullptr, nullptr);
        m_clock.start();
    }

    void round(const QString& request) {
        m_outstanding = static_cast<int>(m_sockets.size());
        for (size_t i = 0; i < m_sockets.size(); ++i) {
            m_sentAt[i] = m_clock.nsecsElapsed();
            m_sockets[i]->sendTextMessage(request);
        }
        m_loop.exec();
    }

    const QString& lastReply() const { return m_lastReply; }

    void report(benchmark::State& state) {
        std::sort(m_latencies.begin(), m_latencies.end());
        const auto at = [&](double q) {
            const size_t index =
                std::min(m_latencies.size() - 1, static_cast<size_t>(q * m_latencies.size()));
            return static_cast<double>(m_latencies[index]) / 1000.0;
        };
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
    }

private:
    std::vector<std::unique_ptr<QWebSocket>> m_sockets;
    std::vector<qint64> m_sentAt;
    std::vector<qint64> m_latencies;
    QElapsedTimer m_clock;
    QEventLoop m_loop;
    int m_outstanding = 0;
    QString m_lastReply;
};

QString accountsRequest() {
    Json request = Json::object();
    request["id"] = 1;
    request["type"] = "accounts";
    request["token"] = kToken.toStdString();
    return QString::fromStdString(request.dump());
}

// A bridge on a free port, or none when it could not listen.
std::unique_ptr<BridgeServer> startBridge(BenchHost& host) {
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    const quint16 port = probe.serverPort();
    probe.close();
    auto server = std::make_unique<BridgeServer>(host, std::vector<quint16>{port}, BridgeServer::Clock());
    std::optional<quint16> bound;
    // start() never suspends, so this has finished when it returns.
    [](BridgeServer& s, std::optional<quint16>& out) -> QCoro::Task<> {
        out = co_await s.start();
    }(*server, bound);
    if (bound != port)
        return nullptr;
    return server;
}

void measure(benchmark::State& state, quint16 port) {
    Clients clients(port, static_cast<int>(state.range(0)));
    const QString request = accountsRequest();
    for (auto _ : state)
        clients.round(request);
    clients.report(state);
}

void echoServer(benchmark::State& state) {
    BareServer server;
    measure(state, server.port());
}

void cannedReply(benchmark::State& state) {
    BenchHost host;
    QString reply;
    if (const auto bridge = startBridge(host)) {
        Clients once(*bridge->port(), 1);
        once.round(accountsRequest());
        reply = once.lastReply();
    }
    if (reply.isEmpty()) {
        state.SkipWithError("no reply to copy from the bridge");
        return;
    }
    state.counters["reply_bytes"] = static_cast<double>(reply.toUtf8().size());
    BareServer server(reply);
    measure(state, server.port());
}

void bridgeAccounts(benchmark::State& state) {
    BenchHost host;
    const auto bridge = startBridge(host);
    if (!bridge) {
        state.SkipWithError("the bridge could not listen");
        return;
    }
    measure(state, *bridge->port());
}

} // namespace

constexpr int kMost = BridgeServer::kMaxConnections;
BENCHMARK(echoServer)->Arg(1)->Arg(kMost)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(cannedReply)->Arg(1)->Arg(kMost)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(bridgeAccounts)->Arg(1)->Arg(kMost)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
