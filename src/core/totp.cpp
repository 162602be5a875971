/*
 * Turns base32 secrets into key bytes and back, and computes one-time codes from them. For a
 * time-based code, totpStep turns an instant into a step number, which serves as hotp's moving
 * factor together with the decoded key. hotp runs the HMAC through a per-thread cache of OpenSSL
 * contexts, so threads share no context. Unusable secrets raise FormatError, a period below one
 * raises std::invalid_argument, and OpenSSL failures raise std::runtime_error.
 */
#include "core/totp.h"

#include "core/format_error.h"
#include "core/text.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace veltrin {

namespace {
// The position of a character is its five-bit value; base32Value and the fast path in base32Decode
// compute the inverse and must agree with it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Expects upper case: A to Z give 0 to 25 and 2 to 7 give 26 to 31.
int base32Value(char32_t c) {
    if (c >= U'A' && c <= U'Z')
        return static_cast<int>(c - U'A');
    if (c >= U'2' && c <= U'7')
        return static_cast<int>(c - U'2') + 26;
    return -1;
}

// One HMAC context per hash, fetched and configured once per thread; each code only re-keys it.
class HmacCache {
public:
    HmacCache()
        : m_mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
        if (!m_mac)
            throw std::runtime_error("HMAC is not available.");
        // mac() uses the numeric value of OtpAlgorithm as the index, so this order must match the
        // order of its enumerators.
        const char* names[] = {"SHA1", "SHA256", "SHA512"};
        for (size_t i = 0; i < m_ctx.size(); ++i) {
            m_ctx[i] = EVP_MAC_CTX_new(m_mac);
            const OSSL_PARAM params[] = {
                OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(names[i]), 0),
                OSSL_PARAM_construct_end()};
            if (!m_ctx[i] || EVP_MAC_CTX_set_params(m_ctx[i], params) != 1)
                throw std::runtime_error("HMAC is not available.");
        }
    }
    ~HmacCache() {
        for (EVP_MAC_CTX* c : m_ctx)
            EVP_MAC_CTX_free(c);
        EVP_MAC_free(m_mac);
    }
    // A copy would free the same OpenSSL objects a second time.
    HmacCache(const HmacCache&) = delete;
    HmacCache& operator=(const HmacCache&) = delete;

    size_t mac(OtpAlgorithm algo, QByteArrayView key, const unsigned char* data, size_t size,
               unsigned char* out, size_t outSize) {
        EVP_MAC_CTX* ctx = m_ctx[static_cast<size_t>(algo)];
        size_t len = 0;
        // Initialising with a new key also discards the previous message; the null parameters keep
        // the digest chosen in the constructor.
        if (EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()),
                         static_cast<size_t>(key.size()), nullptr) != 1 ||
            EVP_MAC_update(ctx, data, size) != 1 || EVP_MAC_final(ctx, out, &len, outSize) != 1)
            throw std::runtime_error("HMAC failed.");
        return len;
    }

private:
    EVP_MAC* m_mac;
    std::array<EVP_MAC_CTX*, 3> m_ctx{};
};

// Division rounding down, where C++ rounds towards zero: -1 / 1000 is 0 with a remainder and
// differing signs, so the result becomes -1.
qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
} // namespace

QString cleanSecret(const QString& text) {
    // Upper-casing can lengthen the text ("ß" becomes "SS"), so the filtering works on the result.
    const QString upper = text.toUpper();
    QString out;
    out.reserve(upper.size());
    for (const QChar c : upper) {
        // Every removed character lies in the Basic Multilingual Plane, so surrogates pass through whole.
        if (c != u'=' && c != u'-' && !isPatternSpace(c.unicode()))
            out.append(c);
    }
    return out;
}

namespace {
// Takes text that cleanSecret has already processed. It walks whole code points so that the error
// message can quote a character outside the Basic Multilingual Plane intact.
QByteArray decodeCleaned(const QString& clean) {
    QByteArray out;
    out.reserve(clean.size() * 5 / 8);
    quint64 acc = 0;
    int bits = 0;
    for (const char32_t c : clean.toUcs4()) {
        const int v = base32Value(c);
        if (v < 0) {
            throw FormatError(QStringLiteral("Not a valid base32 secret (bad character \"") +
                              QString::fromUcs4(&c, 1) + QStringLiteral("\")"));
        }
        // At most 7 bits are pending before a step, so one byte at most is ready after it. Bits
        // already written merely shift out at the top. "MY" is 12 and 24: (12 << 5) | 24 = 408,
        // and 408 >> 2 = 102, the letter "f"; the two bits left over are dropped.
        acc = (acc << 5) | static_cast<quint64>(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // A single character carries only five bits and yields no byte, so it counts as empty too.
    if (out.isEmpty())
        throw FormatError(QStringLiteral("Secret is empty"));
    return out;
}
} // namespace

QByteArray base32Decode(const QString& text) {
    // Codes are recomputed every second for every visible account, so a stored secret (plain ASCII)
    // is decoded in one pass; anything else takes the general path of full upper-casing and cleaning.
    QByteArray out(text.size() * 5 / 8, Qt::Uninitialized);
    qsizetype n = 0;
    quint64 acc = 0;
    int bits = 0;
    for (const QChar qc : text) {
        char16_t c = qc.unicode();
        if (c >= u'a' && c <= u'z')
            c -= u'a' - u'A';
        int v;
        if (c >= u'A' && c <= u'Z')
            v = c - u'A';
        else if (c >= u'2' && c <= u'7')
            v = c - u'2' + 26;
        else if (c == u'=' || c == u'-' || c == u' ' || (c >= u'\t' && c <= u'\r'))
            continue;
        else
            return decodeCleaned(cleanSecret(text));
        acc = (acc << 5) | static_cast<quint64>(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (n == 0)
        throw FormatError(QStringLiteral("Secret is empty"));
    out.truncate(n);
    return out;
}

QString base32Encode(QByteArrayView bytes) {
    QString out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    quint64 acc = 0;
    int bits = 0;
    for (const char b : bytes) {
        acc = (acc << 8) | static_cast<unsigned char>(b);
        bits += 8;
        while (bits >= 5) {
            out.append(QLatin1Char(kAlphabet[(acc >> (bits - 5)) & 31]));
            bits -= 5;
        }
    }
    // The last bits are filled up with zeros on the right: "f" (01100110) gives 01100 = M, then
    // 110 becomes 11000 = Y.
    if (bits > 0)
        out.append(QLatin1Char(kAlphabet[(acc << (5 - bits)) & 31]));
    return out;
}

QString hotp(QByteArrayView key, qint64 movingFactor, OtpAlgorithm algorithm, int digits) {
    thread_local HmacCache cache;
    unsigned char message[8];
    const auto factor = static_cast<quint64>(movingFactor);
    // The moving factor goes in as eight bytes, most significant first; a factor of 1 is seven
    // zero bytes and a 1.
    for (int i = 0; i < 8; ++i)
        message[i] = static_cast<unsigned char>(factor >> (56 - 8 * i));
    unsigned char mac[EVP_MAX_MD_SIZE];
    const size_t len = cache.mac(algorithm, key, message, sizeof message, mac, sizeof mac);
    // The low four bits of the last byte choose where to read four bytes. The offset is at most
    // 15, so the last index is 18, inside even SHA-1's 20 bytes. Masking the top bit keeps the
    // value below 2^31.
    const unsigned offset = mac[len - 1] & 0x0F;
    const quint64 value = (quint64(mac[offset] & 0x7F) << 24) | (quint64(mac[offset + 1]) << 16) |
                          (quint64(mac[offset + 2]) << 8) | quint64(mac[offset + 3]);
    // Only a hand-made file can hold a digit count outside 6 to 8; beyond 10 digits the value (below
    // 2^31) is never reduced, so the modulus stops growing there instead of overflowing.
    quint64 modulus = 1;
    for (int i = 0; i < digits && i < 10; ++i)
        modulus *= 10;
    quint64 code = value % modulus;
    // Keeps the width within the buffer and at least one. Digits are written from the right, so
    // 2000000042 with six digits becomes 42 and then "000042".
    const int width = qBound(1, digits, 64);
    char text[64];
    for (int i = width - 1; i >= 0; --i, code /= 10)
        text[i] = static_cast<char>('0' + code % 10);
    return QString::fromLatin1(text, width);
}

qint64 unixSeconds(qint64 unixMicros) {
    return floorDiv(unixMicros, 1000) / 1000;
}

namespace {
// Only a hand-made file can hold a period below one second; refuse it instead of dividing by zero.
void checkPeriod(qint64 period) {
    if (period < 1)
        throw std::invalid_argument("a time step must be at least one second");
}
} // namespace

// With a period of 30, second 59 lies in step 1 and second 60 starts step 2.
qint64 totpStep(qint64 unixMicros, qint64 period) {
    checkPeriod(period);
    return unixSeconds(unixMicros) / period;
}

qint64 secondsLeft(qint64 unixMicros, qint64 period) {
    checkPeriod(period);
    const qint64 t = unixSeconds(unixMicros);
    // The double remainder stays between 0 and period - 1 even for a negative t. With a period of
    // 30, t = 59 leaves 1, t = 60 leaves 30 and t = -1 leaves 1.
    return period - (t % period + period) % period;
}

} // namespace veltrin
