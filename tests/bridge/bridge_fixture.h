// A bridge server on a free loopback port of its own, a scripted host, a vault in a temporary
// directory with its key in memory, and WebSocket clients that speak for an extension.
#pragma once

#include "bridge/server.h"
#include "core/otpauth_uri.h"
#include "core/text.h"
#include "support/fake_bridge_host.h"
#include "support/memory_key_store.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace veltrin::test {

// Runs the event loop until the condition holds or the time is up. Unlike QTest::qWaitFor it does not
// sleep between rounds, so a round trip takes as long as the sockets take.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the loop so that the deadline is noticed
    tick.start(20);
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

inline QString extensionOrigin(char letter = 'a') {
    return QStringLiteral("chrome-extension://") + QString(32, QLatin1Char(letter));
}

// The extension origin numbered n: its id spells n in base 16 with the letters a to p.
inline QString numberedOrigin(quint64 n) {
    QString id(32, u'a');
    for (qsizetype i = id.size() - 1; n > 0; --i, n /= 16)
        id[i] = QChar(u'a' + int(n % 16));
    return QStringLiteral("chrome-extension://") + id;
}

// A port nothing listens on at the moment.
inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}

// A WebSocket connection as the extension makes it; replies are collected in arrival order.
class Client {
public:
    Client(quint16 port, const QString& origin)
        : m_socket(origin) {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { m_replies.push_back(text); });
        QObject::connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         [this] { m_failed = true; });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        // A refused handshake leaves the client unconnected; connected() tells.
        (void)waitUntil([this] { return connected() || m_failed; }, 5000);
    }

    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QWebSocket& socket() { return m_socket; }

    void send(const Json& request) { m_socket.sendTextMessage(fromStd(request.dump())); }
    // The next reply's text exactly as it came; empty when none came in time.
    QString nextText() {
        if (!waitUntil([this] { return !m_replies.empty(); }, 5000))
            return {};
        const QString text = m_replies.front();
        m_replies.pop_front();
        return text;
    }
    Json next() {
        const QString text = nextText();
        return text.isEmpty() ? Json() : Json::parse(toStd(text));
    }
    Json ask(const Json& request) {
        send(request);
        return next();
    }
    bool hasReply() const { return !m_replies.empty(); }

private:
    QWebSocket m_socket;
    std::deque<QString> m_replies;
    bool m_failed = false;
};

inline Json error(const char* code, const QString& message, Json id = nullptr) {
    Json reply = Json::object();
    reply["id"] = std::move(id);
    reply["error"] = code;
    reply["message"] = toStd(message);
    return reply;
}

inline const QString kNotUnderstood = QStringLiteral("Veltrin Auth didn't understand that request.");
inline const QString kNotPaired = QStringLiteral("This browser isn't paired with Veltrin Auth.");

class BridgeTest : public testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<std::optional<QString>> key = std::make_shared<std::optional<QString>>();
    FakeHost host;
    qint64 now = 1'700'000'000'000'000; // microseconds; the server's clock
    quint16 port = 0;
    std::unique_ptr<BridgeServer> server;

    // Changes to the accounts, as the store announces them.
    int changes = 0;

    void SetUp() override {
        host.theVault = openVault();
        wait(host.theVault->load());
        const auto count = [this] {
            ++changes;
        };
        QObject::connect(host.theVault.get(), &Vault::accountsInserted, count);
        QObject::connect(host.theVault.get(), &Vault::accountRemoved, count);
        QObject::connect(host.theVault.get(), &Vault::accountMoved, count);
        QObject::connect(host.theVault.get(), &Vault::accountChanged, count);
        // Another test program may take the free port first; then try another.
        for (int attempt = 0; attempt < 5 && !server; ++attempt) {
            port = freePort();
            server = std::make_unique<BridgeServer>(host, std::vector<quint16>{port}, [this] { return now; });
            if (wait(server->start()) != std::optional<quint16>(port))
                server.reset();
        }
        ASSERT_TRUE(server) << "no free port";
    }
    void TearDown() override { server.reset(); }

    std::shared_ptr<Vault> openVault() {
        return std::make_shared<Vault>(dir.filePath(QStringLiteral("vault.json")),
                                       std::make_unique<MemoryKeyStore>(key));
    }
    // The vault as a fresh load from its file sees it.
    std::shared_ptr<Vault> reloaded() {
        auto vault = openVault();
        wait(vault->load());
        return vault;
    }

    AccountPtr addAccount(const char* issuer, AccountOptions options = {},
                          const QString& secret = QStringLiteral("JBSWY3DPEHPK3PXP")) {
        auto account = std::make_shared<Account>(newId(), QString::fromUtf8(issuer), QStringLiteral("me"),
                                                 secret, std::move(options));
        // The test's own setting up, not a change the bridge made.
        const int seen = changes;
        host.theVault->addAccount(account);
        changes = seen;
        return account;
    }

    // Pairs the client's origin and gives the token.
    QString pair(Client& client) {
        Json start = Json::object();
        start["type"] = "pair";
        const Json pending = client.ask(start);
        EXPECT_EQ(pending.value("pending", false), true) << pending.dump();
        Json finish = Json::object();
        finish["type"] = "pair";
        finish["code"] = toStd(host.shownCodes.value(host.shownCodes.size() - 1));
        const Json reply = client.ask(finish);
        EXPECT_TRUE(reply.contains("token")) << reply.dump();
        return reply.contains("token") ? fromStd(reply["token"].get<std::string>()) : QString();
    }

    static Json request(const char* type, const QString& token, Json fields = Json::object()) {
        Json r = Json::object();
        r["type"] = type;
        r["token"] = toStd(token);
        for (auto& [k, v] : fields.items())
            r[k] = v;
        return r;
    }
};

} // namespace veltrin::test
