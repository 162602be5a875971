#include "bridge/server.h"

#include "core/async.h"
#include "core/crypto.h"
#include "core/text.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <openssl/crypto.h>

#include <algorithm>

namespace veltrin {

namespace {
const QString kNotUnderstood = QStringLiteral("Veltrin Auth didn't understand that request.");
const QString kLocked = QStringLiteral("Veltrin Auth is locked. Unlock it, then try again.");

// Requests are flat; anything nested deeper is refused before it is copied or written back, since
// copying and writing JSON recurse once per level.
constexpr int kMaxJsonDepth = 64;
constexpr qint64 kRateWindowMicros = 1'000'000;
constexpr qsizetype kRateLimit = 5;
// Origins are only a header, so the limiter keeps no entry for one that is merely connected: entries come
// with a code request, which needs a pairing's token, and go once nothing of theirs is left in the window.
// Past this many at once, the one used least recently goes.
constexpr qsizetype kMaxRateLimitedOrigins = 64;

const QByteArray kForbidden = QByteArrayLiteral("HTTP/1.1 403 Forbidden\r\n"
                                                "Content-Length: 0\r\n"
                                                "Connection: close\r\n\r\n");
const QByteArray kBadRequest = QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\n"
                                                 "Content-Length: 0\r\n"
                                                 "Connection: close\r\n\r\n");

// chrome-extension:// and a 32-letter extension id of the letters a to p, nothing else.
bool isExtensionOrigin(QStringView origin) {
    constexpr QStringView scheme = u"chrome-extension://";
    if (origin.size() != scheme.size() + 32 || !origin.startsWith(scheme))
        return false;
    for (const QChar c : origin.sliced(scheme.size())) {
        if (c < u'a' || c > u'p')
            return false;
    }
    return true;
}

QByteArray withoutBlanks(QByteArray text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// The request line and header fields of an HTTP/1.1 request head, without its closing blank line.
struct RequestHead {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<std::pair<QByteArray, QByteArray>> fields; // lower-case name, value without surrounding blanks
    bool wellFormed = true;

    QByteArrayList values(QByteArrayView name) const {
        QByteArrayList found;
        for (const auto& [field, value] : fields) {
            if (field == name)
                found.append(value);
        }
        return found;
    }
    std::optional<QByteArray> single(QByteArrayView name) const {
        const QByteArrayList found = values(name);
        return found.size() == 1 ? std::optional(found.front()) : std::nullopt;
    }
};

RequestHead parseHead(const QByteArray& head) {
    RequestHead parsed;
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (!line.endsWith('\r') && i + 1 < lines.size())
            parsed.wellFormed = false; // a bare line feed
        if (line.endsWith('\r'))
            line.chop(1);
        if (i == 0) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || parts[2].isEmpty()) {
                parsed.wellFormed = false;
                continue;
            }
            parsed.method = parts[0];
            parsed.target = parts[1];
            parsed.version = parts[2];
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        // Folded continuation lines and names with blanks are obsolete forms that we refuse.
        if (colon <= 0 || name.contains(' ') || name.contains('\t')) {
            parsed.wellFormed = false;
            continue;
        }
        parsed.fields.append({name.toLower(), withoutBlanks(line.mid(colon + 1))});
    }
    return parsed;
}

bool hasToken(const QByteArray& list, QByteArrayView token) {
    for (const QByteArray& item : list.split(',')) {
        if (withoutBlanks(item).compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Everything the WebSocket layer needs to accept the handshake, so that every other request gets our
// own plain 400 rather than a reply or a silent close of that layer.
bool isWebSocketUpgrade(const RequestHead& head) {
    if (!head.wellFormed || head.method != "GET" || head.version != "HTTP/1.1")
        return false;
    const auto host = head.single("host");
    const auto upgrade = head.single("upgrade");
    const auto connection = head.single("connection");
    const auto key = head.single("sec-websocket-key");
    const auto version = head.single("sec-websocket-version");
    if (!host || host->isEmpty() || !upgrade || upgrade->compare("websocket", Qt::CaseInsensitive) != 0 ||
        !connection || !hasToken(*connection, "upgrade") || !key || key->isEmpty() || !version)
        return false;
    bool offers13 = false;
    for (const QByteArray& item : version->split(',')) {
        const QByteArray number = withoutBlanks(item);
        if (number.isEmpty() ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        offers13 = offers13 || number == "13";
    }
    return offers13;
}

const QString kHeadDeadline = QStringLiteral("headDeadline");

void drop(QTcpSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

void answerAndClose(QTcpSocket* socket, const QByteArray& response) {
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Read what the client sent, or closing with unread data would reset the connection before the
    // client has read our answer.
    socket->readAll();
    socket->write(response);
    socket->disconnectFromHost();
}

// Builds the request as nlohmann's own parser does, but keeps the text of every number inside its "id": the
// reply gives the id back as the extension wrote it, where a double would turn 123456789012345678901234567890
// into 1.2345678901234568e+29 and 1.10 into 1.1. Those numbers are held as binary values, which JSON text
// never yields, and writeId writes their text back.
class RequestReader final {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit RequestReader(Json& result)
        : m_dom(result) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(number_integer_t value) {
        // Only numbers written with a minus sign come here, so a zero was written "-0".
        if (inId())
            return keep(value == 0 ? std::string("-0") : std::to_string(value));
        return m_dom.number_integer(value);
    }
    bool number_unsigned(number_unsigned_t value) {
        return inId() ? keep(std::to_string(value)) : m_dom.number_unsigned(value);
    }
    // Integers too large for 64 bits come here as well, with their digits.
    bool number_float(number_float_t value, const string_t& text) {
        return inId() ? keep(text) : m_dom.number_float(value, text);
    }
    bool string(string_t& value) { return m_dom.string(value); }
    bool binary(binary_t& value) { return m_dom.binary(value); }
    bool start_object(std::size_t size) {
        enter();
        return m_dom.start_object(size);
    }
    bool key(string_t& name) {
        if (m_depth == 1)
            m_inIdMember = name == "id";
        return m_dom.key(name);
    }
    bool end_object() {
        --m_depth;
        return m_dom.end_object();
    }
    bool start_array(std::size_t size) {
        enter();
        return m_dom.start_array(size);
    }
    bool end_array() {
        --m_depth;
        return m_dom.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return m_dom.parse_error(position, token, error);
    }

private:
    // The value of the top-level object's member "id", or anything inside it.
    bool inId() const { return m_inIdMember && m_depth >= 1; }
    bool keep(const std::string& text) {
        binary_t bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
        return m_dom.binary(bytes);
    }
    void enter() {
        if (++m_depth > kMaxJsonDepth)
            throw std::invalid_argument("request nested too deeply");
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    int m_depth = 0;
    bool m_inIdMember = false;
};

Json parseRequest(const QString& text) {
    Json request;
    RequestReader reader(request);
    if (!Json::sax_parse(text.toStdString(), &reader))
        throw std::invalid_argument("not JSON");
    return request;
}

// Compact, as nlohmann writes JSON, with the numbers RequestReader kept written as they came.
void writeId(std::string& out, const Json& id) {
    switch (id.type()) {
    case Json::value_t::binary:
        out.append(id.get_binary().begin(), id.get_binary().end());
        break;
    case Json::value_t::object: {
        out += '{';
        for (auto it = id.begin(); it != id.end(); ++it) {
            if (it != id.begin())
                out += ',';
            out += Json(it.key()).dump();
            out += ':';
            writeId(out, it.value());
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        for (auto it = id.begin(); it != id.end(); ++it) {
            if (it != id.begin())
                out += ',';
            writeId(out, *it);
        }
        out += ']';
        break;
    }
    default:
        out += id.dump();
    }
}
} // namespace

// RFC 6455 has a server close any connection whose client sends a frame without a mask, yet Qt 6.4's
// WebSocket layer reads such frames as any other. So this reads the headers of the client's frames before
// that layer does: connected to the TCP socket's readyRead ahead of it, it reads what arrived since it last
// looked, and after that layer has read, notes what is left.
class FrameCheck final : public QObject {
public:
    // From a socket whose buffer starts with an HTTP head of headBytes, frames (if any) after it.
    FrameCheck(QTcpSocket* socket, qsizetype headBytes)
        : QObject(socket)
        , m_socket(socket) {
        m_seen = socket->bytesAvailable();
        read(QByteArrayView(socket->peek(m_seen)).sliced(std::min(headBytes, m_seen)));
        connect(socket, &QTcpSocket::readyRead, this, &FrameCheck::readNew);
    }

    bool unmasked() const { return m_unmasked; }

    // The WebSocket that took the connection over, closed from now on when a frame comes without a mask.
    // Called once that layer is connected to readyRead, so that what it leaves unread is noted after it.
    void attach(QWebSocket* web) {
        m_web = web;
        m_seen = m_socket->bytesAvailable();
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { m_seen = m_socket->bytesAvailable(); });
    }

private:
    void readNew() {
        const qint64 available = m_socket->bytesAvailable();
        // Fewer bytes than last time: the upgrade took the head away. Bytes only arrive with readyRead, so
        // nothing new came with that.
        if (available > m_seen) {
            // Payload is only passed over, so a message arriving in pieces is not copied again for each.
            const qint64 passed = qint64(std::min<quint64>(m_skip, quint64(available - m_seen)));
            m_skip -= quint64(passed);
            if (m_seen + passed < available)
                read(QByteArrayView(m_socket->peek(available)).sliced(m_seen + passed));
        }
        m_seen = available;
        if (m_unmasked && m_web && m_web->state() == QAbstractSocket::ConnectedState) {
            // Closing empties the read buffer, so the WebSocket layer, next in line, reads nothing more.
            m_web->close(QWebSocketProtocol::CloseCodeProtocolError);
        }
    }

    void read(QByteArrayView bytes) {
        qsizetype i = 0;
        while (i < bytes.size() && !m_unmasked) {
            if (m_skip > 0) {
                const qsizetype step = qsizetype(std::min<quint64>(m_skip, quint64(bytes.size() - i)));
                m_skip -= quint64(step);
                i += step;
                continue;
            }
            m_header[m_have++] = quint8(bytes[i++]);
            if (m_have == 2) {
                if (!(m_header[1] & 0x80)) {
                    m_unmasked = true;
                    return;
                }
                const int length = m_header[1] & 0x7f;
                m_need = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
            }
            if (m_have >= 2 && m_have == m_need) {
                quint64 length = m_header[1] & 0x7f;
                if (length >= 126) {
                    const int bytesOfLength = length == 126 ? 2 : 8;
                    length = 0;
                    for (int b = 0; b < bytesOfLength; ++b)
                        length = (length << 8) | m_header[2 + b];
                }
                m_skip = length;
                m_have = 0;
                m_need = 2;
            }
        }
    }

    QTcpSocket* m_socket;
    QPointer<QWebSocket> m_web;
    // Bytes at the front of the socket's buffer that were read here already.
    qint64 m_seen = 0;
    // The frame header being read, and the payload bytes still to pass over.
    std::array<quint8, 14> m_header{};
    int m_have = 0;
    int m_need = 2;
    quint64 m_skip = 0;
    bool m_unmasked = false;
};

bool constantTimeEquals(const QString& a, const QString& b) {
    const QByteArray left = sha256(a.toUtf8());
    const QByteArray right = sha256(b.toUtf8());
    return CRYPTO_memcmp(left.constData(), right.constData(), static_cast<size_t>(left.size())) == 0;
}

BridgeServer::BridgeServer(BridgeHost& host_, QObject* parent)
    : BridgeServer(host_, std::vector<quint16>(kPorts.begin(), kPorts.end()), {}, parent) {}

BridgeServer::BridgeServer(BridgeHost& host_, std::vector<quint16> ports, Clock clock, QObject* parent)
    : QObject(parent)
    , host(host_)
    , m_ports(std::move(ports))
    , m_clock(clock ? std::move(clock) : [] { return DateTime::nowUtc().micros; })
    , m_upgrader(new QWebSocketServer(QString(), QWebSocketServer::NonSecureMode, this))
    , m_admitTimer(new QTimer(this)) {
    connect(m_upgrader, &QWebSocketServer::newConnection, this, &BridgeServer::_onUpgraded);
    m_admitTimer->setSingleShot(true);
    connect(m_admitTimer, &QTimer::timeout, this, &BridgeServer::_admit);
}

BridgeServer::~BridgeServer() = default;

QCoro::Task<std::optional<quint16>> BridgeServer::start() {
    for (const quint16 candidate : m_ports) {
        auto* listener = new QTcpServer(this);
        listener->setListenBacklogSize(kListenBacklog);
        if (listener->listen(QHostAddress(QHostAddress::LocalHost), candidate)) {
            server = listener;
            connect(server, &QTcpServer::newConnection, this, &BridgeServer::_admit);
            co_return std::optional<quint16>(candidate);
        }
        // Every way QTcpServer can fail to listen is a socket error: try the next port.
        delete listener;
    }
    co_return std::nullopt;
}

std::optional<quint16> BridgeServer::port() const {
    if (!server)
        return std::nullopt;
    return server->serverPort();
}

void BridgeServer::stop() {
    if (!server)
        return;
    server->close();
    delete server;
    server = nullptr;
}

void BridgeServer::_admit() {
    while (server && server->hasPendingConnections()) {
        m_connections.removeIf([](const Connection& open) {
            return !open.tcp || open.tcp->state() == QAbstractSocket::UnconnectedState;
        });
        const qint64 now = m_clock();
        if (m_connections.size() >= kMaxConnections) {
            // A clock set back before a connection came counts it as having had its time.
            const auto hadItsTime = [now](const Connection& open) {
                return now - open.admitted >= kFirstRequestMicros || now < open.admitted;
            };
            qsizetype replaced = -1;
            std::optional<qint64> nextToHaveItsTime;
            for (qsizetype i = 0; i < m_connections.size(); ++i) {
                const Connection& open = m_connections[i];
                if (open.proven)
                    continue;
                if (!hadItsTime(open)) {
                    if (!nextToHaveItsTime)
                        nextToHaveItsTime = open.admitted + kFirstRequestMicros;
                } else if (replaced < 0 || (m_connections[replaced].spoke && !open.spoke)) {
                    replaced = i;
                }
            }
            if (replaced < 0 && !nextToHaveItsTime) {
                // Every place is held by a connection that showed a token.
                drop(server->nextPendingConnection());
                continue;
            }
            if (replaced < 0) {
                // The newcomer waits, unread, until the oldest new connection has had its time.
                m_admitTimer->start(int((*nextToHaveItsTime - now + 999) / 1000));
                return;
            }
            const Connection closing = m_connections.takeAt(replaced);
            if (closing.web)
                closing.web->abort(); // deletes itself, and its TCP socket, once disconnected
            else
                drop(closing.tcp);
        }
        QTcpSocket* socket = server->nextPendingConnection();
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->deleteLater(); // gone while it waited
            continue;
        }
        m_connections.append({socket, nullptr, nullptr, now});
        // Ours, not the listener's: stop() must not take connections down with it.
        socket->setParent(this);
        // A place that comes free goes to the next newcomer at once.
        connect(socket, &QObject::destroyed, this, [this] { m_admitTimer->start(0); });
        auto* deadline = new QTimer(socket);
        deadline->setObjectName(kHeadDeadline);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [socket] { drop(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _readHead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [socket] { socket->deleteLater(); });
        deadline->start(kHeadTimeoutMs);
        if (socket->bytesAvailable() > 0)
            _readHead(socket);
    }
}

void BridgeServer::_readHead(QTcpSocket* socket) {
    // Peek, so that the WebSocket layer can read the same head again when the request passes.
    const QByteArray buffered = socket->peek(kMaxHeadBytes);
    const qsizetype end = buffered.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffered.size() >= kMaxHeadBytes)
            drop(socket);
        return;
    }
    // From here on the socket is handed on or answered: none of our reading applies any more.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, this, nullptr);
    delete socket->findChild<QTimer*>(kHeadDeadline, Qt::FindDirectChildrenOnly);
    _onRequest(socket, buffered.left(end));
}

void BridgeServer::_onRequest(QTcpSocket* socket, QByteArray head) {
    const RequestHead request = parseHead(head);
    const auto origin = request.single("origin");
    if (!origin || !isExtensionOrigin(QString::fromLatin1(*origin))) {
        answerAndClose(socket, kForbidden);
        return;
    }
    if (!isWebSocketUpgrade(request)) {
        answerAndClose(socket, kBadRequest);
        return;
    }
    // Ahead of the WebSocket layer on readyRead, so it reads every frame's header first.
    auto* frames = new FrameCheck(socket, head.size() + 4);
    for (Connection& open : m_connections) {
        if (open.tcp == socket)
            open.frames = frames;
    }
    m_upgrader->handleConnection(socket);
}

void BridgeServer::_onUpgraded() {
    while (QWebSocket* socket = m_upgrader->nextPendingConnection()) {
        socket->setParent(this);
        // A message past the bound closes the connection (1009) instead of being gathered in memory and
        // parsed on the window's thread.
        socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        FrameCheck* frames = nullptr;
        for (Connection& open : m_connections) {
            // The WebSocket does not tell which TCP socket it took over; the client's address and port do.
            if (open.tcp && open.tcp->peerPort() == socket->peerPort() &&
                open.tcp->peerAddress() == socket->peerAddress()) {
                open.web = socket;
                frames = open.frames;
            }
        }
        // The head was checked before the handshake; this is the same header as the WebSocket layer read it.
        const QString origin = socket->origin();
        if (!isExtensionOrigin(origin) || !frames) {
            socket->abort();
            continue;
        }
        // Frames sent along with the head were read before anyone listened, and never answered.
        if (frames->unmasked()) {
            socket->close(QWebSocketProtocol::CloseCodeProtocolError);
            continue;
        }
        frames->attach(socket);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket, origin](const QString& text) {
            startDetached(_onMessage(socket, origin, text));
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket, origin](const QByteArray&) {
            startDetached(_onMessage(socket, origin, std::nullopt));
        });
    }
}

QCoro::Task<> BridgeServer::_onMessage(QPointer<QWebSocket> socket, QString origin,
                                       std::optional<QString> text) {
    QPointer<BridgeServer> self(this);
    // Everything up to the token's check runs before the handling first waits.
    m_read = false;
    m_proved = false;
    auto handling = handleMessage(std::move(origin), std::move(text));
    for (Connection& open : m_connections) {
        if (open.web == socket) {
            open.spoke = open.spoke || m_read;
            open.proven = open.proven || m_proved;
        }
    }
    const QString reply = co_await handling;
    if (!self || !socket || !socket->isValid())
        co_return;
    // Replies still unsent past the bound mean the client has stopped reading them.
    if (socket->bytesToWrite() > kMaxUnsentBytes) {
        socket->abort();
        co_return;
    }
    // UTF-8 on the wire: the UTF-16 length is near enough for a bound.
    _boundUnsent(reply.size());
    if (socket && socket->isValid())
        socket->sendTextMessage(reply);
}

void BridgeServer::_boundUnsent(qint64 adding) {
    qint64 total = adding;
    for (const Connection& open : m_connections) {
        if (open.web && open.web->isValid())
            total += open.web->bytesToWrite();
    }
    while (total > kMaxAllUnsentBytes) {
        QWebSocket* fullest = nullptr;
        for (const Connection& open : m_connections) {
            if (open.web && open.web->isValid() &&
                (!fullest || open.web->bytesToWrite() > fullest->bytesToWrite()))
                fullest = open.web;
        }
        if (!fullest || fullest->bytesToWrite() == 0)
            return;
        total -= fullest->bytesToWrite();
        fullest->abort();
    }
}

QCoro::Task<QString> BridgeServer::handleMessage(QString origin, std::optional<QString> text) {
    Json id = nullptr;
    Result result;
    try {
        if (!text)
            throw std::invalid_argument("not a text message");
        Json request = parseRequest(*text);
        if (!request.is_object())
            throw std::invalid_argument("not a JSON object");
        m_read = true;
        if (const auto it = request.find("id"); it != request.end())
            id = *it;
        auto checked = _check(std::move(request), origin);
        result = co_await checked;
    } catch (const BridgeError& e) {
        result = Result();
        result.members["error"] = toStd(e.code);
        result.members["message"] = toStd(e.message);
    } catch (...) {
        result = Result();
        result.members["error"] = "badRequest";
        result.members["message"] = toStd(kNotUnderstood);
    }
    // Nothing of the server is used from here on: it may have gone while the request waited.
    co_return replyText(id, result);
}

QString BridgeServer::replyText(const Json& id, const Result& result) {
    std::string idText;
    writeId(idText, id);
    QString members;
    if (result.written) {
        members = *result.written;
    } else if (result.members.is_object() && !result.members.empty()) {
        const std::string all = result.members.dump();
        members = fromStd(all.substr(1, all.size() - 2));
    }
    QString text;
    text.reserve(static_cast<qsizetype>(idText.size()) + members.size() + 8);
    text += u"{\"id\":";
    text += fromStd(idText);
    if (!members.isEmpty())
        text += u',';
    text += members;
    text += u'}';
    return text;
}

QCoro::Task<BridgeServer::Result> BridgeServer::_check(Json request, QString origin) {
    const std::shared_ptr<Vault> vault = host.vault();
    if (host.locked() || !vault)
        throw lockedError();
    const auto type = request.find("type");
    const bool named = type != request.end() && type->is_string();
    if (named && *type == "ping") {
        Result result;
        result.members["ok"] = true;
        co_return result;
    }
    if (named && *type == "pair") {
        auto pairing = _pair(std::move(request), origin, vault);
        Result result;
        result.members = co_await pairing;
        co_return result;
    }
    _proveToken(request, origin, *vault);
    m_proved = true;
    auto handling = _request(std::move(request), origin, vault);
    Result result = co_await handling;
    co_return result;
}

BridgeServer::BridgeError BridgeServer::lockedError() {
    return BridgeError(QStringLiteral("locked"), kLocked);
}

DateTime BridgeServer::_rateLimit(const QString& origin) {
    const qint64 now = m_clock();
    const auto stale = [now](qint64 time) {
        return now - time > kRateWindowMicros;
    };
    recentRequests.removeIf([&](const std::pair<const QString&, QList<qint64>&>& entry) {
        entry.second.removeIf(stale);
        return entry.second.isEmpty();
    });
    if (!recentRequests.contains(origin) && recentRequests.size() >= kMaxRateLimitedOrigins) {
        const auto leastRecent = std::min_element(
            recentRequests.begin(), recentRequests.end(),
            [](const QList<qint64>& a, const QList<qint64>& b) { return a.back() < b.back(); });
        recentRequests.erase(leastRecent);
    }
    QList<qint64>& times = recentRequests[origin];
    if (times.size() >= kRateLimit)
        throw BridgeError(QStringLiteral("rateLimited"), QStringLiteral("Too many requests."));
    times.append(now);
    return DateTime::fromUnixMicros(now);
}

QString BridgeServer::textOf(const Json& value) {
    return value.is_string() ? fromStd(value.get<std::string>()) : fromStd(value.dump());
}

namespace {
// A guarded pointer, so that a server deleted without being cleared first is never handed out.
QPointer<BridgeServer>& runningBridge() {
    static QPointer<BridgeServer> server;
    return server;
}
} // namespace

BridgeServer* activeBridge() {
    return runningBridge().data();
}

void setActiveBridge(BridgeServer* server) {
    runningBridge() = server;
}

} // namespace veltrin
