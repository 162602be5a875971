// The bridge's transport and envelope over real loopback sockets: ports, the HTTP head checks, the reply
// envelope, the lock check, the rate limiter, requests that overtake one another, and the limits on
// connections and on replies left unread.
#include "bridge/bridge_fixture.h"

#include <QSignalSpy>

using namespace veltrin;
using namespace veltrin::test;

namespace {

// Sends a raw HTTP head and collects everything the server answers until it closes the connection.
// Nothing at all when the server does not close within the time.
struct RawAnswer {
    QByteArray bytes;
    bool closed = false;
};

RawAnswer exchange(quint16 port, const QByteArray& head) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(head);
    RawAnswer answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer.bytes += socket.readAll(); });
    answer.closed = waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    answer.bytes += socket.readAll();
    return answer;
}

QByteArray upgradeHead(const QByteArray& originLine, const QByteArray& extra = {}) {
    return "GET /anything?x=1 HTTP/1.1\r\n"
           "Host: 127.0.0.1\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n" +
           originLine + extra + "\r\n";
}

const QByteArray kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const QByteArray kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

Json ping(Json id) {
    Json r = Json::object();
    r["id"] = std::move(id);
    r["type"] = "ping";
    return r;
}

Json ok(Json id) {
    Json r = Json::object();
    r["id"] = std::move(id);
    r["ok"] = true;
    return r;
}

// Listeners that keep ports busy for the length of a test.
std::vector<std::unique_ptr<QTcpServer>> occupy(int count) {
    std::vector<std::unique_ptr<QTcpServer>> busy;
    for (int i = 0; i < count; ++i) {
        auto listener = std::make_unique<QTcpServer>();
        EXPECT_TRUE(listener->listen(QHostAddress(QHostAddress::LocalHost), 0));
        busy.push_back(std::move(listener));
    }
    return busy;
}

std::vector<quint16> portsOf(const std::vector<std::unique_ptr<QTcpServer>>& listeners) {
    std::vector<quint16> ports;
    for (const auto& l : listeners)
        ports.push_back(l->serverPort());
    return ports;
}

// A connection that sends nothing, as a client still to send its HTTP head. Not waited for: the server
// accepts only while the test runs its event loop.
std::unique_ptr<QTcpSocket> silentConnection(quint16 port) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return socket;
}

bool allIn(const std::vector<std::unique_ptr<QTcpSocket>>& sockets, QAbstractSocket::SocketState state) {
    return std::all_of(sockets.begin(), sockets.end(),
                       [state](const auto& socket) { return socket->state() == state; });
}

// One final frame as a client sends it, its length in the shortest form; masked with the key when there is
// one (a zero key leaves the payload as it is).
QByteArray clientFrame(int opcode, const QByteArray& payload, std::optional<quint32> mask = 0) {
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    const char masked = mask ? char(0x80) : char(0);
    const auto size = quint64(payload.size());
    if (size < 126) {
        frame.append(char(masked | char(size)));
    } else {
        const int bytes = size <= 0xffff ? 2 : 8;
        frame.append(char(masked | (bytes == 2 ? 126 : 127)));
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            frame.append(char((size >> shift) & 0xff));
    }
    QByteArray body = payload;
    if (mask) {
        const char key[4] = {char(*mask >> 24), char(*mask >> 16), char(*mask >> 8), char(*mask)};
        frame.append(key, 4);
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char(body[i] ^ key[i % 4]);
    }
    return frame + body;
}

QByteArray maskedTextFrame(const QByteArray& payload) {
    return clientFrame(0x1, payload);
}

// A WebSocket client written by hand over a plain TCP socket, so that it can break the protocol's rules.
class RawClient {
public:
    // Sends the handshake, and `along` right behind it; true once the server has switched protocols.
    bool open(quint16 port, const QByteArray& along = {}) {
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        if (!m_socket.waitForConnected(5000))
            return false;
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        m_socket.write(upgradeHead("Origin: " + extensionOrigin().toLatin1() + "\r\n") + along);
        if (!waitUntil([this] { return m_received.contains("\r\n\r\n"); }))
            return false;
        const bool upgraded = m_received.startsWith("HTTP/1.1 101 ");
        m_received.remove(0, m_received.indexOf("\r\n\r\n") + 4);
        return upgraded;
    }
    void send(const QByteArray& bytes) {
        m_socket.write(bytes);
        m_socket.flush();
    }
    bool closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    // The frames the server sent so far (its frames are never masked), as opcode and payload.
    QList<std::pair<int, QByteArray>> frames() const {
        QList<std::pair<int, QByteArray>> found;
        for (qsizetype at = 0; at + 2 <= m_received.size();) {
            const int opcode = m_received[at] & 0x0f;
            qsizetype size = m_received[at + 1] & 0x7f;
            qsizetype start = at + 2;
            if (size == 126) {
                size = (quint8(m_received[at + 2]) << 8) | quint8(m_received[at + 3]);
                start += 2;
            }
            found.append({opcode, m_received.mid(start, size)});
            at = start + size;
        }
        return found;
    }
    std::optional<int> closeCode() const {
        for (const auto& [opcode, payload] : frames()) {
            if (opcode == 0x8 && payload.size() >= 2)
                return (quint8(payload[0]) << 8) | quint8(payload[1]);
        }
        return std::nullopt;
    }
    QList<QByteArray> texts() const {
        QList<QByteArray> found;
        for (const auto& [opcode, payload] : frames()) {
            if (opcode == 0x1)
                found.append(payload);
        }
        return found;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

QByteArray pingText(const char* id) {
    return QByteArray(R"({"type":"ping","id":")") + id + R"("})";
}

// The server's connections that are still open.
qsizetype openConnections(const BridgeServer& server) {
    qsizetype open = 0;
    for (const QWebSocket* socket : server.findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly))
        open += socket->state() == QAbstractSocket::ConnectedState;
    return open;
}

} // namespace

TEST(BridgePorts, TheExtensionLooksOnTheseTenPortsInOrder) {
    const std::array<quint16, 10> expected{41984, 41985, 41986, 41987, 41988,
                                           41989, 41990, 41991, 41992, 41993};
    EXPECT_EQ(BridgeServer::kPorts, expected);
}

TEST(BridgePorts, BindsTheFirstPortThatIsFreeAndNoneWhenAllAreTaken) {
    FakeHost host;
    const auto busy = occupy(9);
    std::vector<quint16> ports = portsOf(busy);
    const quint16 last = freePort();
    ports.push_back(last);

    BridgeServer server(host, ports, {});
    EXPECT_EQ(server.port(), std::nullopt);
    EXPECT_EQ(wait(server.start()), std::optional<quint16>(last));
    EXPECT_EQ(server.port(), std::optional<quint16>(last));

    // Every port taken, the last one now by the first server.
    BridgeServer second(host, ports, {});
    EXPECT_EQ(wait(second.start()), std::nullopt);
    EXPECT_EQ(second.port(), std::nullopt);

    server.stop();
    EXPECT_EQ(server.port(), std::nullopt);
    // The port is free again at once.
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress(QHostAddress::LocalHost), last));
}

TEST(BridgePorts, ListensOnTheLoopbackAddressOnly) {
    FakeHost host;
    const quint16 port = freePort();
    BridgeServer server(host, {port}, {});
    ASSERT_EQ(wait(server.start()), std::optional<quint16>(port));
    // Bound to 127.0.0.1 itself, not to every address: the rest of the loopback network is free.
    QTcpServer other;
    EXPECT_TRUE(other.listen(QHostAddress(QStringLiteral("127.0.0.2")), port))
        << other.errorString().toStdString();
}

using BridgeHandshake = BridgeTest;

TEST_F(BridgeHandshake, RefusesEveryOriginButAnExtensionsWith403AndNoBody) {
    const QString valid = extensionOrigin('p');
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"no Origin header", ""},
        {"a web page", "Origin: https://example.com\r\n"},
        {"an empty Origin", "Origin: \r\n"},
        {"upper-case id", "Origin: chrome-extension://" + QByteArray(32, 'A') + "\r\n"},
        {"upper-case scheme", "Origin: Chrome-Extension://" + QByteArray(32, 'a') + "\r\n"},
        {"a letter after p", "Origin: chrome-extension://" + QByteArray(31, 'a') + "q\r\n"},
        {"31 letters", "Origin: chrome-extension://" + QByteArray(31, 'a') + "\r\n"},
        {"33 letters", "Origin: chrome-extension://" + QByteArray(33, 'a') + "\r\n"},
        {"a trailing slash", "Origin: chrome-extension://" + QByteArray(32, 'a') + "/\r\n"},
        {"another browser's extension", "Origin: moz-extension://" + QByteArray(32, 'a') + "\r\n"},
        {"two Origin headers", "Origin: " + valid.toLatin1() + "\r\nOrigin: " + valid.toLatin1() + "\r\n"},
    };
    for (const auto& [name, originLine] : cases) {
        const RawAnswer answer = exchange(port, upgradeHead(originLine));
        EXPECT_TRUE(answer.closed) << name;
        EXPECT_EQ(answer.bytes, kForbidden) << name;
    }
    // The origin is judged before anything else about the request.
    const RawAnswer plain = exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(plain.bytes, kForbidden);
}

TEST_F(BridgeHandshake, AnswersRequestsThatAreNotUpgradesWith400AndNoBody) {
    const QByteArray origin = "Origin: " + extensionOrigin().toLatin1() + "\r\n";
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"plain GET", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + origin + "\r\n"},
        {"POST upgrade", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                             origin + "\r\n"},
        {"no key", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Version: 13\r\n" +
                       origin + "\r\n"},
        {"an old protocol version",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n" +
             origin + "\r\n"},
        {"upgrade to something else",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
             origin + "\r\n"},
        {"not HTTP", "HELLO\r\n" + origin + "\r\n"},
    };
    for (const auto& [name, head] : cases) {
        const RawAnswer answer = exchange(port, head);
        EXPECT_TRUE(answer.closed) << name;
        EXPECT_EQ(answer.bytes, kBadRequest) << name;
    }
}

TEST_F(BridgeHandshake, UpgradesAnExtensionWhoseHeadArrivesInPieces) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    ASSERT_TRUE(socket.waitForConnected(5000));
    const QByteArray head = upgradeHead("origin:   " + extensionOrigin().toLatin1() + " \r\n");
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    for (qsizetype i = 0; i < head.size(); i += 40) {
        socket.write(head.mid(i, 40));
        socket.flush();
        QTest::qWait(5);
    }
    ASSERT_TRUE(waitUntil([&] { return received.contains("\r\n\r\n"); }, 5000));
    EXPECT_TRUE(received.startsWith("HTTP/1.1 101 Switching Protocols\r\n")) << received.toStdString();
    EXPECT_TRUE(received.contains("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
}

TEST_F(BridgeHandshake, DropsAClientWhoseHeadNeverEnds) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("GET / HTTP/1.1\r\nOrigin: " + extensionOrigin().toLatin1() + "\r\n");
    const QByteArray filler = "X-Filler: " + QByteArray(1000, 'x') + "\r\n";
    for (qsizetype sent = 0; sent <= BridgeServer::kMaxHeadBytes; sent += filler.size())
        socket.write(filler);
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(socket.readAll(), QByteArray());
}

TEST_F(BridgeHandshake, AnExtensionConnectsWithAWebSocketClient) {
    Client client(port, extensionOrigin('k'));
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask(ping(1)), ok(1));
    // A client without an Origin gets no further than the handshake.
    Client anonymous(port, QString());
    EXPECT_FALSE(anonymous.connected());
}

using BridgeEnvelope = BridgeTest;

TEST_F(BridgeEnvelope, RepliesAreCompactWithTheIdFirst) {
    Client client(port, extensionOrigin());
    client.socket().sendTextMessage(QStringLiteral(R"({"type":"ping","id":"abc"})"));
    EXPECT_EQ(client.nextText(), QStringLiteral(R"({"id":"abc","ok":true})"));
    client.socket().sendTextMessage(QStringLiteral(R"({"type":"nope","token":"x"})"));
    EXPECT_EQ(
        client.nextText(),
        QStringLiteral(
            R"({"id":null,"error":"notPaired","message":"This browser isn't paired with Veltrin Auth."})"));
}

TEST_F(BridgeEnvelope, EchoesTheIdWhateverItsType) {
    Client client(port, extensionOrigin());
    const std::vector<Json> ids = {
        Json("req-7"), Json(42),   Json(-3.5),   Json::parse(R"({"tab":3,"seq":[1,"two"]})"),
        Json::array(), Json(true), Json(nullptr)};
    for (const Json& id : ids)
        EXPECT_EQ(client.ask(ping(id)), ok(id)) << id.dump();
    Json noId = Json::object();
    noId["type"] = "ping";
    EXPECT_EQ(client.ask(noId), ok(nullptr));
    // Errors carry it too.
    Json unpaired = Json::object();
    unpaired["id"] = "x";
    unpaired["type"] = "accounts";
    EXPECT_EQ(client.ask(unpaired), error("notPaired", kNotPaired, "x"));
}

// The id comes back as the extension wrote it, numbers included, whatever their size or form; only the
// spacing goes and strings are written as the rest of the reply writes them.
TEST_F(BridgeEnvelope, TheRepliesIdIsTheRequestsIdAsWritten) {
    Client client(port, extensionOrigin());
    const QString token = pair(client);
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"-123456789012345678901234567890", "-123456789012345678901234567890"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "18446744073709551616"},
        {"-9223372036854775809", "-9223372036854775809"},
        {"1.10", "1.10"},
        {"1e3", "1e3"},
        {"1E+3", "1E+3"},
        {"2.5e-400", "2.5e-400"},
        {"-0", "-0"},
        {"-0.0", "-0.0"},
        {"0", "0"},
        {"42", "42"},
        {"-7", "-7"},
        {"[1.10, {\"n\" : 1e3, \"id\": -0}]", "[1.10,{\"n\":1e3,\"id\":-0}]"},
        {"\"1.10\"", "\"1.10\""},
        {"\"\\u0041\\n\"", "\"A\\n\""},
        {"true", "true"},
        {"null", "null"},
    };
    // Strings, so that a failure prints readably.
    const auto exchange = [&](const std::string& request) {
        client.socket().sendTextMessage(fromStd(request));
        return toStd(client.nextText());
    };
    for (const auto& [sent, back] : cases) {
        EXPECT_EQ(exchange(std::string(R"({"type":"ping","id":)") + sent + "}"),
                  std::string(R"({"id":)") + back + R"(,"ok":true})");
    }
    // Error replies and the hand-written account list carry it the same way.
    EXPECT_EQ(exchange(R"({"id":1.10,"type":"accounts"})"),
              R"({"id":1.10,"error":"notPaired","message":")" + toStd(kNotPaired) + "\"}");
    EXPECT_EQ(exchange(R"({"id":1e3,"type":"accounts","token":")" + toStd(token) + "\"}"),
              R"({"id":1e3,"accounts":[]})");
    // A later "id" replaces an earlier one, and an "id" deeper down is not the request's.
    EXPECT_EQ(exchange(R"({"id":1.10,"x":{"id":5},"id":2.50,"type":"ping"})"), R"({"id":2.50,"ok":true})");
    // A number no double can hold makes the message unreadable, as before: the id is null.
    EXPECT_EQ(exchange(R"({"id":1e400,"type":"ping"})"),
              R"({"id":null,"error":"badRequest","message":")" + toStd(kNotUnderstood) + "\"}");
}

TEST_F(BridgeEnvelope, MessagesThatAreNotAJsonObjectGetBadRequestAndTheConnectionStays) {
    Client client(port, extensionOrigin());
    const Json expected = error("badRequest", kNotUnderstood);
    client.socket().sendBinaryMessage(QByteArrayLiteral(R"({"id":1,"type":"ping"})"));
    EXPECT_EQ(client.next(), expected) << "binary";
    for (const char* text :
         {"{\"id\":1,", "not json", "", "[{\"id\":1,\"type\":\"ping\"}]", "\"ping\"", "17", "null"}) {
        client.socket().sendTextMessage(QString::fromUtf8(text));
        EXPECT_EQ(client.next(), expected) << text;
    }
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask(ping(2)), ok(2));
}

TEST_F(BridgeEnvelope, DeeplyNestedJsonIsRefusedNotFollowed) {
    Client client(port, extensionOrigin());
    const QString deep =
        QStringLiteral(R"({"type":"ping","id":)") + QString(100000, u'[') + QString(100000, u']') + u'}';
    client.socket().sendTextMessage(deep);
    EXPECT_EQ(client.next(), error("badRequest", kNotUnderstood));
    // Ordinary nesting in an id is fine.
    const Json nested = Json::parse("[[[[[[[[[[1]]]]]]]]]]");
    EXPECT_EQ(client.ask(ping(nested)), ok(nested));
}

// A message of the largest size is still read; a bigger one closes its connection as too big (1009) rather
// than being gathered and parsed, and other connections go on.
TEST_F(BridgeEnvelope, AMessageOverTheLimitClosesItsConnection) {
    Client other(port, extensionOrigin('b'));
    Client client(port, extensionOrigin());
    const auto padded = [](qint64 bytes) {
        const QString head = QStringLiteral(R"({"id":"big","type":"ping","pad":")");
        return head + QString(bytes - head.size() - 2, u'x') + QStringLiteral("\"}");
    };
    client.socket().sendTextMessage(padded(BridgeServer::kMaxMessageBytes));
    EXPECT_EQ(client.next(), ok(Json("big")));
    client.socket().sendTextMessage(padded(BridgeServer::kMaxMessageBytes + 1));
    ASSERT_TRUE(waitUntil([&] { return !client.connected(); }, 5000));
    EXPECT_EQ(client.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_EQ(other.ask(ping("still here")), ok(Json("still here")));
}

// RFC 6455: a server closes a connection whose client sends a frame without a mask (1002, protocol error),
// and answers nothing it sent from then on; masked frames, a zero key included, are read as before.
TEST_F(BridgeEnvelope, AFrameWithoutAMaskClosesItsConnection) {
    const QByteArray unmasked = clientFrame(0x1, pingText("unmasked"), std::nullopt);
    const QByteArray longPing = R"({"type":"ping","id":")" + QByteArray(300, 'x') + R"("})";
    struct Case {
        const char* name;
        QByteArray withHead;       // sent along with the handshake
        QList<QByteArray> writes;  // then written one after another, each once the last reply came
        QList<QByteArray> replies; // the ids of the pings answered
        bool closes;
    };
    // Its header (8 bytes) one byte at a time, then the rest.
    const QByteArray split = clientFrame(0x1, longPing, 0x12345678);
    QList<QByteArray> pieces;
    for (qsizetype i = 0; i < 10; ++i)
        pieces.append(split.mid(i, 1));
    pieces.append(split.mid(10));
    const std::vector<Case> cases = {
        {"an unmasked text frame", {}, {unmasked}, {}, true},
        {"an unmasked ping frame", {}, {clientFrame(0x9, "?", std::nullopt)}, {}, true},
        {"an unmasked frame sent with the handshake", unmasked, {}, {}, true},
        {"a masked frame, then an unmasked one",
         {},
         {clientFrame(0x1, pingText("first"), 0x0badf00d), unmasked},
         {"first"},
         true},
        {"a masked frame in pieces, then an unmasked one", {}, pieces + QList{unmasked}, {longPing}, true},
        {"a masked frame with a zero key", {}, {clientFrame(0x1, pingText("zero"), 0)}, {"zero"}, false},
        {"masked frames of every length form",
         {},
         {clientFrame(0x1, pingText("short"), 0x01020304), clientFrame(0x1, longPing, 0xfffefdfc)},
         {"short", longPing},
         false},
    };
    for (const Case& c : cases) {
        RawClient client;
        ASSERT_TRUE(client.open(port, c.withHead)) << c.name;
        for (const QByteArray& write : c.writes) {
            const qsizetype answered = client.texts().size();
            client.send(write);
            // A single byte of a frame gets no answer of its own, but arrives on its own.
            if (write.size() == 1)
                QTest::qWait(5);
            else
                waitUntil([&] { return client.texts().size() > answered || client.closed(); }, 1000);
        }
        EXPECT_EQ(waitUntil([&] { return client.closed(); }, c.closes ? 5000 : 200), c.closes) << c.name;
        EXPECT_EQ(client.closeCode(), c.closes ? std::optional<int>(1002) : std::nullopt) << c.name;
        QList<QByteArray> ids;
        for (const QByteArray& text : client.texts())
            ids.append(QByteArray::fromStdString(Json::parse(text.toStdString())["id"].get<std::string>()));
        QList<QByteArray> expected;
        for (const QByteArray& reply : c.replies)
            expected.append(reply == longPing ? QByteArray(300, 'x') : reply);
        EXPECT_EQ(ids, expected) << c.name;
    }
    // Other connections go on.
    Client other(port, extensionOrigin('b'));
    EXPECT_EQ(other.ask(ping("after")), ok("after"));
}

TEST_F(BridgeEnvelope, EverythingIsLockedWhileTheLockScreenShowsOrThereIsNoVault) {
    Client client(port, extensionOrigin());
    const QString locked = QStringLiteral("Veltrin Auth is locked. Unlock it, then try again.");
    for (const bool noVault : {false, true}) {
        host.isLocked = !noVault;
        const auto vault = host.theVault;
        if (noVault)
            host.theVault = nullptr;
        for (const char* type : {"ping", "pair", "accounts", "code", "whatever"}) {
            Json r = Json::object();
            r["id"] = type;
            r["type"] = type;
            EXPECT_EQ(client.ask(r), error("locked", locked, type))
                << type << (noVault ? " without vault" : "");
        }
        Json untyped = Json::object();
        EXPECT_EQ(client.ask(untyped), error("locked", locked));
        host.theVault = vault;
    }
    EXPECT_TRUE(host.shownCodes.isEmpty());
    host.isLocked = false;
    EXPECT_EQ(client.ask(ping(1)), ok(1));
}

TEST_F(BridgeEnvelope, FiveCodeRequestsPerSecondPerOriginOverAllItsConnections) {
    addAccount("Totp");
    Client first(port, extensionOrigin('c'));
    const QString token = pair(first);
    Client second(port, extensionOrigin('c'));
    Client otherOrigin(port, extensionOrigin('d'));
    const QString otherToken = pair(otherOrigin);
    const Json codes = request("codes", token, Json::parse(R"({"accountIds":[]})"));
    auto askCodes = [&](Client& c, const QString& t) {
        Json r = codes;
        r["token"] = toStd(t);
        Json reply = c.ask(r);
        reply.erase("id");
        return reply;
    };

    const qint64 start = now;
    for (int i = 0; i < 5; ++i) {
        now = start + i * 100'000;
        EXPECT_TRUE(askCodes(i % 2 ? second : first, token).contains("codes")) << i;
    }
    now = start + 500'000;
    auto sixth = askCodes(second, token);
    EXPECT_EQ(sixth.value("error", ""), "rateLimited") << sixth.dump();
    EXPECT_EQ(sixth.value("message", ""), "Too many requests.");
    // Another origin has its own count.
    EXPECT_TRUE(askCodes(otherOrigin, otherToken).contains("codes"));
    // Exactly one second after the first, the first still counts; a microsecond later it no longer does.
    now = start + 1'000'000;
    EXPECT_EQ(askCodes(first, token).value("error", ""), "rateLimited");
    now = start + 1'000'001;
    EXPECT_TRUE(askCodes(first, token).contains("codes"));
    // Refused requests were not counted: the window now holds the requests at 0.1 to 0.4 s and this one.
    EXPECT_EQ(askCodes(first, token).value("error", ""), "rateLimited");
    // "code" counts in the same window, and other requests not at all.
    now = start + 1'100'001;
    Json list = request("accounts", token);
    EXPECT_TRUE(first.ask(list).contains("accounts"));
    EXPECT_TRUE(askCodes(first, token).contains("codes"));
    Json code = request("code", token, Json::parse(R"({"accountId":"missing"})"));
    Json reply = first.ask(code);
    EXPECT_EQ(reply.value("error", ""), "rateLimited") << reply.dump();
}

TEST_F(BridgeEnvelope, ASlowRequestHoldsBackNothing) {
    Client client(port, extensionOrigin());
    const QString token = pair(client);
    host.answer = FakeHost::Answer::wait;
    Json add =
        request("add", token, Json::parse(R"({"uri":"otpauth://totp/Slow:me?secret=MFRGGZDFMZTWQ2LK"})"));
    add["id"] = "add";
    client.send(add);
    ASSERT_TRUE(waitUntil([&] { return !host.offered.isEmpty(); }, 5000));
    // A second connection, and this one, are answered while the user decides.
    Client other(port, extensionOrigin());
    EXPECT_EQ(other.ask(ping("other")), ok("other"));
    EXPECT_EQ(client.ask(ping("ping")), ok("ping"));
    host.answerWaiting(false);
    const Json reply = client.next();
    EXPECT_EQ(reply.value("id", ""), "add");
    EXPECT_EQ(reply.value("reason", ""), "declined");
}

TEST_F(BridgeEnvelope, AReplyToAClosedConnectionIsDropped) {
    auto client = std::make_unique<Client>(port, extensionOrigin());
    const QString token = pair(*client);
    host.answer = FakeHost::Answer::wait;
    client->send(
        request("add", token, Json::parse(R"({"uri":"otpauth://totp/Slow:me?secret=MFRGGZDFMZTWQ2LK"})")));
    ASSERT_TRUE(waitUntil([&] { return !host.offered.isEmpty(); }, 5000));
    client.reset();
    QTest::qWait(50);
    host.answerWaiting(true);
    // The account was still added; only the reply had nowhere to go.
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return reloaded()->accounts.size() == 1u; }, 5000));
    Client again(port, extensionOrigin());
    EXPECT_EQ(again.ask(ping(1)), ok(1));
}

TEST_F(BridgeEnvelope, AQuestionStillOpenWhenTheServerGoesEndsQuietly) {
    Client client(port, extensionOrigin());
    const QString token = pair(client);
    host.answer = FakeHost::Answer::wait;
    client.send(
        request("add", token, Json::parse(R"({"uri":"otpauth://totp/Slow:me?secret=MFRGGZDFMZTWQ2LK"})")));
    ASSERT_TRUE(waitUntil([&] { return !host.offered.isEmpty(); }, 5000));
    server.reset();
    host.answerWaiting(true);
    QTest::qWait(50);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(host.theVault->accounts.empty());
}

using BridgeLimits = BridgeTest;

// An origin is only a header anyone on the machine can send: connecting leaves nothing behind, and the rate
// limiter's times for paired origins go once they fall out of its window, with a bound on how many it holds.
TEST_F(BridgeLimits, OriginsLeaveNoStateBehind) {
    for (quint64 n = 0; n < 100; ++n) {
        Client client(port, numberedOrigin(n * 7919));
        ASSERT_EQ(client.ask(ping(n)), ok(n));
    }
    EXPECT_EQ(server->rateLimitedOrigins(), 0);

    addAccount("Totp");
    Json pairings = Json::array();
    for (quint64 n = 0; n < 100; ++n)
        pairings.push_back(
            Json::object({{"origin", toStd(numberedOrigin(n))}, {"token", std::to_string(n)}}));
    host.theVault->setSetting(Setting::bridgePairings, pairings);
    const auto askCodes = [&](quint64 n) {
        const Json codes = request("codes", QString::number(n), Json::parse(R"({"accountIds":[]})"));
        const QString reply = wait(server->handleMessage(numberedOrigin(n), fromStd(codes.dump())));
        return Json::parse(toStd(reply));
    };
    for (quint64 n = 0; n < 100; ++n)
        ASSERT_TRUE(askCodes(n).contains("codes")) << n;
    EXPECT_LE(server->rateLimitedOrigins(), 64);
    EXPECT_GT(server->rateLimitedOrigins(), 0);
    // The bound costs no origin its limit: the one asking now keeps its count.
    for (int i = 1; i < 5; ++i)
        ASSERT_TRUE(askCodes(99).contains("codes")) << i;
    EXPECT_EQ(askCodes(99).value("error", ""), "rateLimited");
    EXPECT_LE(server->rateLimitedOrigins(), 64);

    now += 1'000'001;
    EXPECT_TRUE(askCodes(3).contains("codes"));
    EXPECT_EQ(server->rateLimitedOrigins(), 1);
}

// When every slot is taken, a new connection takes the place of the oldest one that never showed a token
// (once that one has had its time to show one), so connections held open by someone else cannot keep an
// extension out; those that did show one are never closed to make room. Every slot comes back when its
// connection ends, whatever stage it ended in.
TEST_F(BridgeLimits, AFullServerMakesRoomByClosingTheOldestConnectionWithoutAToken) {
    Client paired(port, extensionOrigin());
    const QString token = pair(paired);
    ASSERT_TRUE(paired.ask(request("accounts", token)).contains("accounts"));
    // A round trip lets the server see every connection opened or closed before it.
    const auto settle = [&] {
        EXPECT_EQ(paired.ask(ping("settle")), ok("settle"));
    };
    Client unproven(port, extensionOrigin('d'));
    ASSERT_TRUE(unproven.connected());
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (qsizetype i = 2; i < BridgeServer::kMaxConnections; ++i)
        held.push_back(silentConnection(port));
    ASSERT_TRUE(waitUntil([&] { return allIn(held, QAbstractSocket::ConnectedState); }));
    settle();

    // A flood of new connections pushes out the WebSocket without a token first, then the oldest silent ones.
    // One after another, so that the server takes them in the order they were made, each once the connection
    // before it has had its time.
    std::vector<std::unique_ptr<QTcpSocket>> extra;
    for (int i = 0; i < 100; ++i) {
        now += BridgeServer::kFirstRequestMicros;
        extra.push_back(silentConnection(port));
        ASSERT_TRUE(waitUntil([&] { return extra.back()->state() == QAbstractSocket::ConnectedState; }));
    }
    // All but the newest, well before the head's deadline would close them.
    EXPECT_TRUE(waitUntil(
        [&] {
            return allIn(held, QAbstractSocket::UnconnectedState) &&
                   std::all_of(extra.begin(), extra.end() - (BridgeServer::kMaxConnections - 1),
                               [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
        },
        BridgeServer::kHeadTimeoutMs / 2));
    settle();
    EXPECT_TRUE(std::all_of(extra.end() - (BridgeServer::kMaxConnections - 1), extra.end(),
                            [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; }));
    EXPECT_FALSE(unproven.connected());
    EXPECT_TRUE(paired.ask(request("accounts", token)).contains("accounts"));
    // An extension that comes now still gets in.
    Client late(port, extensionOrigin('b'));
    EXPECT_EQ(late.ask(ping("late")), ok("late"));
    extra.clear();

    // With every slot held by a connection that showed a token, a new one is closed at once.
    now += BridgeServer::kFirstRequestMicros;
    std::vector<std::unique_ptr<Client>> proven;
    for (qsizetype i = 1; i < BridgeServer::kMaxConnections; ++i) {
        proven.push_back(std::make_unique<Client>(port, extensionOrigin()));
        ASSERT_TRUE(proven.back()->ask(request("accounts", token)).contains("accounts")) << i;
    }
    auto refused = silentConnection(port);
    EXPECT_TRUE(waitUntil([&] { return refused->state() == QAbstractSocket::UnconnectedState; },
                          BridgeServer::kHeadTimeoutMs / 2));
    EXPECT_FALSE(Client(port, extensionOrigin('c')).connected());
    for (const auto& client : proven)
        EXPECT_EQ(client->ask(ping("still")), ok("still"));
    EXPECT_EQ(paired.ask(ping("still")), ok("still"));

    // The slots of closed WebSockets, of refused heads and of silent connections all come back.
    proven.clear();
    settle();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(exchange(port, "GET / HTTP/1.1\r\n\r\n").bytes, kForbidden) << round;
        std::vector<std::unique_ptr<Client>> clients;
        for (qsizetype i = 1; i < BridgeServer::kMaxConnections; ++i) {
            clients.push_back(std::make_unique<Client>(port, extensionOrigin()));
            ASSERT_TRUE(clients.back()->ask(request("accounts", token)).contains("accounts")) << round << i;
        }
        clients.clear();
        settle();
    }
}

// A paired extension reconnects, as a browser does when its service worker restarts, while someone holds
// every other place with connections that never speak and keeps opening more: its new connection keeps its
// place until it has had its time to show its token, and newcomers wait their turn meanwhile, in the order
// they came.
TEST_F(BridgeLimits, AReconnectingExtensionShowsItsTokenWhateverConnectionsFollowIt) {
    QString token;
    {
        Client first(port, extensionOrigin());
        token = pair(first);
    }
    ASSERT_TRUE(waitUntil([&] { return openConnections(*server) == 0; }));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (qsizetype i = 0; i < BridgeServer::kMaxConnections; ++i)
        held.push_back(silentConnection(port));
    ASSERT_TRUE(waitUntil([&] { return allIn(held, QAbstractSocket::ConnectedState); }));
    now += BridgeServer::kFirstRequestMicros;

    Client extension(port, extensionOrigin());
    ASSERT_TRUE(extension.connected());
    // More newcomers than there are places, all taken in (or waiting) before the extension says anything.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 60; ++i)
        flood.push_back(silentConnection(port));
    ASSERT_TRUE(waitUntil([&] { return allIn(flood, QAbstractSocket::ConnectedState); }));
    QTest::qWait(50);
    EXPECT_TRUE(extension.connected());
    EXPECT_TRUE(extension.ask(request("accounts", token)).contains("accounts"));

    // Newcomers got only the places of connections that had had their time; the rest wait, unread.
    const auto closedOf = [](const std::vector<std::unique_ptr<QTcpSocket>>& sockets) {
        return qsizetype(std::count_if(sockets.begin(), sockets.end(), [](const auto& s) {
            return s->state() == QAbstractSocket::UnconnectedState;
        }));
    };
    EXPECT_TRUE(waitUntil([&] { return closedOf(held) == BridgeServer::kMaxConnections; }));
    EXPECT_EQ(closedOf(flood), 0);
    // As time goes on they come in turn, each pushing out the oldest silent one, never the extension.
    const qsizetype places = BridgeServer::kMaxConnections - 1;
    for (qsizetype round = 1; round * places <= qsizetype(flood.size()) - places; ++round) {
        now += BridgeServer::kFirstRequestMicros;
        EXPECT_TRUE(waitUntil([&] { return closedOf(flood) == round * places; })) << round;
    }
    EXPECT_TRUE(std::none_of(flood.end() - places, flood.end(),
                             [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(extension.ask(ping("still")), ok("still"));
}

// Clients that send requests but never read the replies are closed once the replies pile up, on one
// connection or over several together, while a paired client goes on being answered.
TEST_F(BridgeLimits, ConnectionsThatLeaveTheirRepliesUnreadAreClosed) {
    Client paired(port, extensionOrigin());
    const QString token = pair(paired);
    const QByteArray bigPing = maskedTextFrame(
        R"({"type":"ping","id":")" + QByteArray(BridgeServer::kMaxMessageBytes - 100, 'x') + R"("})");
    const auto unsent = [&] {
        qint64 total = 0;
        for (const QWebSocket* socket : server->findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly))
            total += socket->bytesToWrite();
        return total;
    };

    for (const int flooders : {1, 4}) {
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int f = 0; f < flooders; ++f) {
            auto& flooder = flood.emplace_back(std::make_unique<QTcpSocket>());
            flooder->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
            ASSERT_TRUE(flooder->waitForConnected(5000));
            flooder->write(upgradeHead("Origin: " + extensionOrigin('f').toLatin1() + "\r\n"));
            QByteArray answer;
            ASSERT_TRUE(waitUntil([&] {
                answer += flooder->readAll();
                return answer.contains("\r\n\r\n");
            }));
            ASSERT_TRUE(answer.startsWith("HTTP/1.1 101 ")) << answer.toStdString();
        }
        ASSERT_EQ(openConnections(*server), 1 + flooders);
        for (auto& flooder : flood) {
            // From here on the client takes in no more than a byte.
            flooder->setReadBufferSize(1);
            for (int i = 0; i < 160; ++i)
                flooder->write(bigPing);
        }

        // Answered all the while the flood is read, and what waits unsent stays inside the bound.
        int asked = 0;
        qint64 mostUnsent = 0;
        do {
            ASSERT_TRUE(paired.ask(request("accounts", token)).contains("accounts"))
                << flooders << " " << asked;
            mostUnsent = std::max(mostUnsent, unsent());
        } while (openConnections(*server) > 1 && ++asked < 1000);
        EXPECT_TRUE(waitUntil([&] { return openConnections(*server) == 1; }, 10'000)) << flooders;
        EXPECT_LE(mostUnsent, BridgeServer::kMaxAllUnsentBytes + 64 * 1024) << flooders;
        EXPECT_EQ(paired.ask(ping("after")), ok("after"));
    }
}
