// Pairing an extension with the app, and the proof of pairing every later request carries.
#include "bridge/server.h"

#include "core/crypto.h"
#include "core/text.h"

#include <algorithm>

namespace veltrin {

namespace {
const char* const kPairingsKey = "bridgePairings";
constexpr int kCodeDigits = 6;
constexpr int kAllowedWrongCodes = 3;

// Three wrong codes end a pairing, but a new one could be started at once, letting any local program try
// hundreds of codes a second. So each pairing that ends without success after a wrong code makes new starts
// wait, twice as long as the one before, up to an hour: then at best three guesses an hour, decades for an
// even chance at a code. Someone who mistypes and then gets it right waits for nothing.
constexpr qint64 kFirstWaitMicros = 30'000'000;
constexpr qint64 kLongestWaitMicros = 3'600'000'000;

qint64 waitAfter(int failedPairings) {
    qint64 wait = kFirstWaitMicros;
    for (int i = 1; i < failedPairings && wait < kLongestWaitMicros; ++i)
        wait *= 2;
    return std::min(wait, kLongestWaitMicros);
}

QString waitText(qint64 micros) {
    const qint64 seconds = (micros + 999'999) / 1'000'000;
    if (seconds == 1)
        return QStringLiteral("1 second");
    if (seconds < 120)
        return QStringLiteral("%1 seconds").arg(seconds);
    return QStringLiteral("%1 minutes").arg((seconds + 59) / 60);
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
    const auto it = vault.settings.find(kPairingsKey);
    if (it == vault.settings.end() || !it->is_array())
        return Json::array();
    return *it;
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

void BridgeServer::cancelPairing() {
    // The person at the app closed the dialog: that is not a guess, so it adds no wait, even after a
    // mistyped code.
    _clearPairing();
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
    vault->settings[kPairingsKey] = pairingsWithout(*vault, origin);
    co_await vault->save();
}

QCoro::Task<Json> BridgeServer::_pair(Json request, QString origin, std::shared_ptr<Vault> vault) {
    const auto code = request.find("code");
    if (code == request.end() || code->is_null()) {
        if (m_failedPairings > 0) {
            const qint64 waited = m_clock() - m_lastFailedPairing;
            const qint64 wait = waitAfter(m_failedPairings);
            // A clock set back before the failure ends the wait rather than stretching it.
            if (waited >= 0 && waited < wait)
                throw BridgeError(QStringLiteral("rateLimited"),
                                  QStringLiteral("Too many wrong pairing codes. Start pairing again in %1.")
                                      .arg(waitText(wait - waited)));
        }
        // Replacing a pairing after a wrong code fails it, as a third wrong code would.
        _failPairing();
        const QString drawn = drawPairingCode();
        pendingCode = drawn;
        pendingOrigin = origin;
        wrongCodes = 0;
        host.showPairingCode(drawn);
        Json result = Json::object();
        result["pending"] = true;
        co_return result;
    }

    if (!pendingCode || pendingOrigin != origin)
        throw BridgeError(QStringLiteral("pairing"),
                          QStringLiteral("Pairing timed out or was closed. Start pairing again."));
    if (!constantTimeEquals(*pendingCode, textOf(*code))) {
        if (++wrongCodes < kAllowedWrongCodes)
            throw BridgeError(
                QStringLiteral("wrongCode"),
                QStringLiteral("That code doesn't match. Check the code shown in Veltrin Auth."));
        _failPairing();
        host.hidePairingCode();
        throw BridgeError(QStringLiteral("pairing"),
                          QStringLiteral("Three wrong codes. Start pairing again."));
    }

    m_failedPairings = 0;
    _clearPairing();
    host.hidePairingCode();
    const QString token = drawToken();
    Json record = Json::object();
    record["origin"] = toStd(origin);
    record["token"] = toStd(token);
    record["pairedAt"] = toStd(DateTime::fromUnixMicros(m_clock()).toIso());
    Json pairings = pairingsWithout(*vault, origin);
    pairings.push_back(std::move(record));
    vault->settings[kPairingsKey] = std::move(pairings);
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
