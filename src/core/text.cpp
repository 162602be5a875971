/*
 * Text helpers for trimming, strict UTF-8 and percent decoding, and reading whole numbers.
 * percentDecode gathers escaped bytes and hands them to decodeUtf8Strict, so malformed UTF-8
 * raises FormatError on both routes, while parseInteger answers bad input with an empty optional.
 * Both percentDecode and parseInteger take their digits from hexValue and rely on its -1 for a
 * character that is no digit. Nothing is kept between calls.
 */
#include "core/text.h"

#include "core/format_error.h"

#include <QStringView>

#include <limits>

namespace veltrin {

bool isPatternSpace(char32_t c) {
    switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool isTrimSpace(char32_t c) {
    return c == 0x0085 || isPatternSpace(c);
}

QString trimmed(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every trimmed character lies in the Basic Multilingual Plane, so one UTF-16 unit each.
    while (begin < end && isTrimSpace(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isTrimSpace(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

QString decodeUtf8Strict(QByteArrayView bytes) {
    // Always throws, so the code after a failed check never goes on with the rejected bytes.
    const auto fail = [](qsizetype at) {
        throw FormatError(QStringLiteral("Invalid UTF-8 text (at byte %1).").arg(at));
    };
    QString out;
    out.reserve(bytes.size());
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.append(QChar(b));
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80
        // decodes to 0, which is below 0x80 and refused.
        char32_t min = 0;
        if ((b & 0xE0) == 0xC0) {
            extra = 1, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, cp = b & 0x07, min = 0x10000;
        } else {
            fail(i);
        }
        // The last continuation byte sits at i + extra, so this keeps the loop below inside the
        // input.
        if (i + extra >= n)
            fail(i);
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                fail(i + k);
            // Each continuation byte adds six bits: for C3 A9, cp starts as 3 and becomes (3 << 6)
            // | 0x29 = 0xE9.
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            fail(i);
        const char32_t one[1] = {cp};
        out.append(QString::fromUcs4(one, 1));
        i += extra + 1;
    }
    return out;
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

QString percentDecode(QStringView text, bool plusIsSpace) {
    // Collect the bytes of runs of escapes, decode them strictly, and keep other characters as they are.
    QString out;
    // One character may span several escapes, as in %C3%A9, so bytes wait here until the run ends.
    QByteArray pending;
    const auto flush = [&] {
        if (!pending.isEmpty()) {
            out += decodeUtf8Strict(pending);
            pending.clear();
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // An incomplete or non-hexadecimal escape is no error: its "%" is kept as an ordinary
        // character.
        if (c == u'%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                pending.append(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        flush();
        // Only a literal "+" is turned into a space; an escaped %2B arrives through pending and
        // stays a plus.
        out.append(plusIsSpace && c == u'+' ? QChar(u' ') : c);
    }
    flush();
    return out;
}

std::optional<qint64> parseInteger(const QString& text) {
    const QString t = trimmed(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i + 1 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Catches empty text, a lone sign and a bare "0x".
    if (i >= t.size())
        return std::nullopt;
    // Accumulate as a negative number so that the most negative value fits.
    qint64 value = 0;
    const qint64 min = std::numeric_limits<qint64>::min();
    for (; i < t.size(); ++i) {
        const int d = hexValue(t[i]);
        if (d < 0 || d >= base)
            return std::nullopt;
        // Tests before multiplying, since signed overflow is undefined. Division rounds towards
        // zero: after -922337203685477580 a decimal 8 still fits, but a 9 makes the limit
        // -922337203685477579 and is refused.
        if (value < (min + d) / base)
            return std::nullopt;
        value = value * base - d;
    }
    if (!negative) {
        // The most negative value has no positive counterpart, so 9223372036854775808 is accepted
        // only with a minus sign.
        if (value == min)
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace veltrin
