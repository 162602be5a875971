#pragma once

#include "core/account.h"
#include "core/vault.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace veltrin {

class FrameCheck;

// What the bridge needs from the app. The gate implements it and must outlive its server.
class BridgeHost {
public:
    virtual ~BridgeHost() = default;

    // The loaded vault; null while the app is loading or failed to load.
    virtual std::shared_ptr<Vault> vault() const = 0;
    // True while the lock screen is shown.
    virtual bool locked() const = 0;
    // Shows the pairing code to the user and returns at once.
    virtual void showPairingCode(const QString& code) = 0;
    // Closes the pairing-code dialog if it is open.
    virtual void hidePairingCode() = 0;
    // Asks the user whether to add an account the browser offers; true means add. The user may edit the
    // account's names and websites before confirming.
    virtual QCoro::Task<bool> confirmAdd(AccountPtr account) = 0;
    // Asks the user whether the extension of this origin may start pairing; true means yes. Asked instead of
    // showing a code at once after wrong codes or many starts, when only the user can tell their own
    // browser from a guesser. A host that cannot ask says no.
    virtual QCoro::Task<bool> allowPairing(QString origin);
    // "add" or "settings": brings the window forward and opens that screen; ends when the screen closes.
    virtual QCoro::Task<> openScreen(QString name) = 0;
};

// Equality of two texts through their SHA-256 digests, so the time taken never depends on where they
// differ. Used for pairing codes and tokens.
bool constantTimeEquals(const QString& a, const QString& b);

// The browser extension's way into the app: WebSockets on 127.0.0.1, accepted only from extension
// origins, answering JSON requests once the extension has paired. Everything runs on the UI event loop;
// requests are never queued, so one waiting for the user or a save holds back nothing else.
class BridgeServer final : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // microseconds since the Unix epoch

    // Tried in this order; the extension looks for the app on the same ports.
    static constexpr std::array<quint16, 10> kPorts{41984, 41985, 41986, 41987, 41988,
                                                    41989, 41990, 41991, 41992, 41993};
    // A client gets this long, and this many bytes, to send its HTTP request head.
    static constexpr int kHeadTimeoutMs = 10'000;
    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;
    // The largest message read; a bigger one closes its connection. The largest an extension sends is
    // "codes" for every account, about 40 bytes an account, so this holds thousands of accounts; yet a
    // client sending messages this big back to back holds the window's thread only a few milliseconds
    // for each (a megabyte took about 15 ms to parse and answer, and a burst of them stalled other
    // connections past 100 ms).
    static constexpr qint64 kMaxMessageBytes = 256 * 1024;
    // Open connections at once, those still sending their head included. An extension needs one or two (an
    // old one may linger while it reconnects), so this leaves room for several browsers and profiles while
    // bounding what a local flood can hold: each connection may buffer a message and its unsent replies.
    // When all are taken, a new connection takes the place of one that has not shown a pairing's token and
    // has had kFirstRequestMicros to do so: first one that has sent no well-formed request, the oldest first.
    // One that showed a token is never closed to make room. While every other connection is newer than
    // that, newcomers wait in the listener's queue in the order they came, so a flood of connections cannot
    // push out an extension's new connection before it shows its token.
    static constexpr qsizetype kMaxConnections = 16;
    static constexpr qint64 kFirstRequestMicros = 100'000;
    // Connections waiting for a place, in the system's queue; its usual 50 would turn away the newest, an
    // extension's among them, while a flood holds a few hundred.
    static constexpr int kListenBacklog = 1024;
    // A connection with more replies than this waiting unsent is closed: its client does not read them, and
    // they would otherwise pile up in memory without end. Far above what an extension leaves unread.
    static constexpr qint64 kMaxUnsentBytes = 4 * 1024 * 1024;
    // The same over all connections together: past it, the connections with the most unsent are closed.
    static constexpr qint64 kMaxAllUnsentBytes = 8 * 1024 * 1024;

    explicit BridgeServer(BridgeHost& host, QObject* parent = nullptr);
    // Other ports and another clock, for tests.
    BridgeServer(BridgeHost& host, std::vector<quint16> ports, Clock clock, QObject* parent = nullptr);
    ~BridgeServer() override;

    // Listens on the first port of the list that can be bound; nothing when none can.
    QCoro::Task<std::optional<quint16>> start();
    std::optional<quint16> port() const;
    // Closes the listener at once. Connections already open stay open.
    void stop();

    // The origins of the stored pairings, oldest first.
    QStringList pairedOrigins() const;
    // The origins the rate limiter holds times for: those with a code request in the last second.
    qsizetype rateLimitedOrigins() const { return recentRequests.size(); }
    // Forgets every pairing of the origin and saves the vault.
    QCoro::Task<> unpair(QString origin);
    // Ends the pending pairing, as the user's Cancel: not a failed pairing, even after a wrong code. The code
    // dialog is the host's to close. The next start waiting, if any, goes on.
    void cancelPairing();

    // The reply to one message from a connection of the origin (no text: a binary message). Each
    // connection sends what this returns; it takes no socket so it can be driven on its own.
    QCoro::Task<QString> handleMessage(QString origin, std::optional<QString> text);

private:
    // An error answered to the extension with its code and message.
    class BridgeError final : public std::runtime_error {
    public:
        BridgeError(QString code, QString message)
            : std::runtime_error(code.toStdString())
            , code(std::move(code))
            , message(std::move(message)) {}
        QString code;
        QString message;
    };

    // What a request answers: the reply's members after "id", as JSON or, for a reply large enough that
    // building a tree only to write it out would cost more than the rest of the request, already written
    // as compact JSON text without the braces.
    struct Result {
        Json members = Json::object();
        std::optional<QString> written;
    };

    // Transport and envelope (server.cpp).
    // Takes the connections waiting in the listener while there is a place for them.
    void _admit();
    void _readHead(QTcpSocket* socket);
    void _onRequest(QTcpSocket* socket, QByteArray head);
    void _onUpgraded();
    QCoro::Task<> _onMessage(QPointer<QWebSocket> socket, QString origin, std::optional<QString> text);
    // Closes connections that hold the most unsent replies until those of all, with `adding` more, fit.
    void _boundUnsent(qint64 adding);
    QCoro::Task<Result> _check(Json request, QString origin);
    // The answer to any request while the app is locked or has no vault.
    static BridgeError lockedError();
    static QString replyText(const Json& id, const Result& result);
    DateTime _rateLimit(const QString& origin);
    static QString textOf(const Json& value);

    // Pairing (pairing.cpp).
    QCoro::Task<Json> _pair(Json request, QString origin, std::shared_ptr<Vault> vault);
    // Waits for the turn of the origin's start, asks the user when a start needs their yes, then shows a
    // new code; throws when the start is refused.
    QCoro::Task<> _startPairing(QString origin);
    bool _startNeedsYes(qint64 now);
    void _proveToken(const Json& request, const QString& origin, const Vault& vault) const;
    Json _pairings() const;
    void _clearPairing();
    // Ends the pending pairing as failed when a wrong code was sent for it: later starts then need the user.
    void _failPairing();
    // Gives the turn to the oldest start waiting, once no pairing is pending and no question shows.
    void _nextPairing();

    // Requests of a paired extension (requests.cpp).
    QCoro::Task<Result> _request(Json request, QString origin, std::shared_ptr<Vault> vault);
    QCoro::Task<Json> _code(Json request, QString origin, std::shared_ptr<Vault> vault);
    Json _codes(const Json& request, const QString& origin, const Vault& vault);
    Json _open(const Json& request);
    QCoro::Task<Json> _setDomain(Json request, std::shared_ptr<Vault> vault);
    QCoro::Task<Json> _add(Json request, std::shared_ptr<Vault> vault);
    static AccountPtr accountNamed(const Vault& vault, const Json& request);

    BridgeHost& host;
    std::vector<quint16> m_ports;
    Clock m_clock;
    QTcpServer* server = nullptr;
    // Completes the WebSocket handshake of connections that passed our checks; never listens itself.
    QWebSocketServer* m_upgrader = nullptr;
    // The connections counted against the cap, oldest first. The TCP socket lives through the head, the
    // handshake and the WebSocket after it, which deletes it when it goes; closed or deleted ones are pruned
    // when the next connection comes.
    struct Connection {
        QPointer<QTcpSocket> tcp;
        QPointer<QWebSocket> web;
        // Reads the frames' headers beside the WebSocket layer, from the end of the HTTP head on.
        QPointer<FrameCheck> frames;
        // When it was taken from the listener, by the server's clock.
        qint64 admitted = 0;
        // It sent a text message that is a JSON object.
        bool spoke = false;
        // A request on it carried a valid token.
        bool proven = false;
    };
    QList<Connection> m_connections;
    // Admits the newcomers that wait once a connection has had its time to show its token.
    QTimer* m_admitTimer = nullptr;
    // Set when a message reads as a request, and when a request proves its token; read right after the
    // eager start of its handling.
    bool m_read = false;
    bool m_proved = false;
    // Times of recent "code" and "codes" requests per origin, over all its connections; origins with none
    // left in the window are dropped.
    QHash<QString, QList<qint64>> recentRequests;
    std::optional<QString> pendingCode;
    std::optional<QString> pendingOrigin;
    int wrongCodes = 0;
    // The origin whose start waits for the user's yes while the question shows.
    std::optional<QString> m_asking;
    // Starts of other origins, in the order they came, waiting while a pairing is pending or a question
    // shows; and whether the oldest was just given its turn and has yet to take it.
    std::deque<std::shared_ptr<QPromise<void>>> m_waitingStarts;
    bool m_handingOver = false;
    // Pairings that ended without success after a wrong code, since the last one that succeeded, and when
    // the latest of them ended: starts need the user's yes for a while after each, longer each time.
    int m_failedPairings = 0;
    qint64 m_lastFailedPairing = 0;
    // When the latest starts showed a code, oldest first.
    QList<qint64> m_recentStarts;
};

// The running server of the app, or none: set by the gate once its server listens and cleared when the
// gate goes. The settings screen reads it.
BridgeServer* activeBridge();
void setActiveBridge(BridgeServer* server);

} // namespace veltrin
