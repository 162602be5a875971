#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace veltrin {

// White space as regular expressions' \s sees it: the set that secret cleaning removes.
bool isPatternSpace(char32_t c);
// White space that trimming removes at both ends of a text (also U+0085 and the byte-order mark).
bool isTrimSpace(char32_t c);
QString trimmed(const QString& text);

// Strict UTF-8: malformed input raises a FormatError naming the problem.
QString decodeUtf8Strict(QByteArrayView bytes);

// The value of a hexadecimal digit (either case), or -1.
int hexValue(QChar c);

// Percent-decodes text as UTF-8; with plusIsSpace a "+" becomes a space (form data).
QString percentDecode(QStringView text, bool plusIsSpace);

// Reads a whole number the lenient way: white space around it, an optional sign, decimal or
// "0x" hexadecimal digits. Anything else, or a value outside 64 bits, gives nothing.
std::optional<qint64> parseInteger(const QString& text);

inline std::string toStd(const QString& s) {
    return s.toStdString();
}
inline QString fromStd(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace veltrin
