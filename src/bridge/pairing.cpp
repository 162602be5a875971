// Pairing an extension with the app, and the proof of pairing every later request carries.
#include "bridge/server.h"

#include "core/crypto.h"
#include "core/text.h"

#include <QFuture>
#include <QPointer>

#include <QCoroFuture>

#include <algorithm>

namespace veltrin {

namespace {
constexpr int kCodeDigits = 6;
constexpr int kAllowedWrongCodes = 3;

// Three wrong codes end a pairing. A guesser could start again at once, from any origin it likes (an origin
// is only a header), so after each pairing that ends without success after a wrong code, starts need the
// user's yes for a while, twice as long as the time before, up to an hour: without that yes a guesser gets at
// most three codes an hour, decades for an even chance at a code, while the user's own browser pairs as
// soon as the user allows it. Someone who mistypes and then gets it right is never asked.
constexpr qint64 kFirstWaitMicros = 30'000'000;
constexpr qint64 kLongestWaitMicros = 3'600'000'000;
// A start shows a code on the user's screen: past this many in a minute, the next ones ask first.
constexpr qsizetype kFreeStarts = 3;
constexpr qint64 kFreeStartsWindowMicros = 60'000'000;
// Starts of other origins that may wait their turn at once; more are refused.
constexpr std::size_t kMaxWaitingStarts = 8;

const QString kNoPairing = QStringLiteral("Pairing timed out or was closed. Start pairing again.");

qint64 waitAfter(int failedPairings) {
    qint64 wait = kFirstWaitMicros;
    for (int i = 1; i < failedPairings && wait < kLongestWaitMicros; ++i)
        wait *= 2;
    return std::min(wait, kLongestWaitMicros);
}

// Each digit from its own random byte; bytes of 250 and above are drawn again, so that every digit
// is equally likely.
QString drawPairingCode() {
    QString code;
    while (code.size() < kCodeDigits) {
        QByteArray bytes = randomBytes(kCodeDigits);
        for (const char byte : bytes) {
            const auto value = static_cast<unsigned char>(byte);
            if (value < 250 && code.size() < kCodeDigits)
                code.append(QChar(u'0' + value % 10));
        }
        wipe(bytes);
    }
    return code;
}

QString drawToken() {
    QByteArray bytes = randomBytes(32);
    const QString token = QString::fromLatin1(bytes.toHex());
    wipe(bytes);
    return token;
}

// The stored records; a missing or unreadable entry holds none.
Json storedPairings(const Vault& vault) {
    return vault.setting(Setting::bridgePairings);
}

std::optional<QString> member(const Json& record, const char* key) {
    if (!record.is_object())
        return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get<std::string>());
}

// A record that names its origin and token; any other is kept as stored but never counts.
bool readable(const Json& record) {
    return member(record, "origin") && member(record, "token");
}

// Every record except those of the origin, order kept.
Json pairingsWithout(const Vault& vault, const QString& origin) {
    Json kept = Json::array();
    for (const Json& record : storedPairings(vault)) {
        if (member(record, "origin") != origin)
            kept.push_back(record);
    }
    return kept;
}
} // namespace

QCoro::Task<bool> BridgeHost::allowPairing(QString) {
    co_return false;
}

void BridgeServer::cancelPairing() {
    // The person at the app closed the dialog: that is not a guess, so it costs nothing, even after a
    // mistyped code.
    _clearPairing();
    _nextPairing();
}

void BridgeServer::_failPairing() {
    if (pendingCode && wrongCodes > 0) {
        ++m_failedPairings;
        m_lastFailedPairing = m_clock();
    }
    _clearPairing();
}

void BridgeServer::_clearPairing() {
    pendingCode.reset();
    pendingOrigin.reset();
    wrongCodes = 0;
}

void BridgeServer::_nextPairing() {
    if (pendingCode || m_asking || m_handingOver || m_waitingStarts.empty())
        return;
    const std::shared_ptr<QPromise<void>> turn = m_waitingStarts.front();
    m_waitingStarts.pop_front();
    // Its start goes on from a queued call: until then the turn is kept for it.
    m_handingOver = true;
    turn->finish();
}

bool BridgeServer::_startNeedsYes(qint64 now) {
    if (m_failedPairings > 0) {
        // A clock set back before the failure ends the wait rather than stretching it.
        const qint64 waited = now - m_lastFailedPairing;
        if (waited >= 0 && waited < waitAfter(m_failedPairings))
            return true;
    }
    m_recentStarts.removeIf(
        [now](qint64 time) { return now - time >= kFreeStartsWindowMicros || now < time; });
    return m_recentStarts.size() >= kFreeStarts;
}

Json BridgeServer::_pairings() const {
    const std::shared_ptr<Vault> vault = host.vault();
    return vault ? storedPairings(*vault) : Json::array();
}

QStringList BridgeServer::pairedOrigins() const {
    QStringList origins;
    for (const Json& record : _pairings()) {
        if (readable(record))
            origins.append(*member(record, "origin"));
    }
    return origins;
}

QCoro::Task<> BridgeServer::unpair(QString origin) {
    const std::shared_ptr<Vault> vault = host.vault();
    if (!vault)
        co_return;
    vault->setSetting(Setting::bridgePairings, pairingsWithout(*vault, origin));
    co_await vault->save();
}

QCoro::Task<> BridgeServer::_startPairing(QString origin) {
    QPointer<BridgeServer> self(this);
    if (pendingCode && pendingOrigin == origin) {
        // Starting again: the code shown so far goes, and after a wrong code that is a failed pairing.
        _failPairing();
        host.hidePairingCode();
    } else if (pendingCode || m_asking || m_handingOver || !m_waitingStarts.empty()) {
        // Another origin's pairing goes on; this start waits for it to end.
        if (m_waitingStarts.size() >= kMaxWaitingStarts)
            throw BridgeError(QStringLiteral("rateLimited"), QStringLiteral("Too many requests."));
        // Only the queue holds the promise: a server that goes takes it along, which ends this wait.
        auto turn = std::make_shared<QPromise<void>>();
        turn->start();
        QFuture<void> given = turn->future();
        m_waitingStarts.push_back(std::move(turn));
        co_await given;
        if (!self)
            throw BridgeError(QStringLiteral("pairing"), kNoPairing);
        m_handingOver = false;
        // The app may have locked meanwhile; no code shows over the lock screen.
        if (host.locked() || !host.vault()) {
            _nextPairing();
            throw lockedError();
        }
    }

    if (_startNeedsYes(m_clock())) {
        m_asking = origin;
        bool allowed = false;
        try {
            auto asking = host.allowPairing(origin);
            allowed = co_await asking;
        } catch (...) {
            allowed = false;
        }
        if (!self)
            throw BridgeError(QStringLiteral("pairing"), kNoPairing);
        m_asking.reset();
        if (!allowed) {
            _nextPairing();
            throw BridgeError(QStringLiteral("pairing"), kNoPairing);
        }
    }
    m_recentStarts.append(m_clock());
    while (m_recentStarts.size() > kFreeStarts)
        m_recentStarts.removeFirst();
    const QString drawn = drawPairingCode();
    pendingCode = drawn;
    pendingOrigin = origin;
    wrongCodes = 0;
    host.showPairingCode(drawn);
}

QCoro::Task<Json> BridgeServer::_pair(Json request, QString origin, std::shared_ptr<Vault> vault) {
    const auto code = request.find("code");
    if (code == request.end() || code->is_null()) {
        auto starting = _startPairing(origin);
        co_await starting;
        Json result = Json::object();
        result["pending"] = true;
        co_return result;
    }

    if (!pendingCode || pendingOrigin != origin)
        throw BridgeError(QStringLiteral("pairing"), kNoPairing);
    if (!constantTimeEquals(*pendingCode, textOf(*code))) {
        if (++wrongCodes < kAllowedWrongCodes)
            throw BridgeError(
                QStringLiteral("wrongCode"),
                QStringLiteral("That code doesn't match. Check the code shown in Veltrin Auth."));
        _failPairing();
        host.hidePairingCode();
        _nextPairing();
        throw BridgeError(QStringLiteral("pairing"),
                          QStringLiteral("Three wrong codes. Start pairing again."));
    }

    m_failedPairings = 0;
    _clearPairing();
    host.hidePairingCode();
    _nextPairing();
    const QString token = drawToken();
    Json record = Json::object();
    record["origin"] = toStd(origin);
    record["token"] = toStd(token);
    record["pairedAt"] = toStd(DateTime::fromUnixMicros(m_clock()).toIso());
    Json pairings = pairingsWithout(*vault, origin);
    pairings.push_back(std::move(record));
    vault->setSetting(Setting::bridgePairings, std::move(pairings));
    co_await vault->save();
    Json result = Json::object();
    result["token"] = toStd(token);
    co_return result;
}

void BridgeServer::_proveToken(const Json& request, const QString& origin, const Vault& vault) const {
    const auto token = request.find("token");
    if (token != request.end() && token->is_string()) {
        const QString sent = fromStd(token->get<std::string>());
        for (const Json& record : storedPairings(vault)) {
            if (readable(record) && member(record, "origin") == origin &&
                constantTimeEquals(*member(record, "token"), sent))
                return;
        }
    }
    throw BridgeError(QStringLiteral("notPaired"),
                      QStringLiteral("This browser isn't paired with Veltrin Auth."));
}

} // namespace veltrin
