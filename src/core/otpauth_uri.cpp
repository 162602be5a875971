#include "core/otpauth_uri.h"

#include "core/crypto.h"
#include "core/format_error.h"
#include "core/text.h"
#include "core/totp.h"

#include <QHash>
#include <QUrl>

#include <limits>

namespace veltrin {

QString newId() {
    return QString::fromLatin1(randomBytes(16).toHex());
}

QHash<QString, QString> formParameters(const QString& encodedQuery) {
    QHash<QString, QString> params;
    for (const QStringView part : QStringView(encodedQuery).split(u'&')) {
        // Names and values are split before they are decoded, so an escaped separator stays inside
        // its value: "a=b%26c" gives a the value "b&c". A part that starts with "=" has no name
        // and is dropped.
        const qsizetype eq = part.indexOf(u'=');
        if (eq < 0) {
            if (!part.isEmpty())
                params.insert(percentDecode(part, true), QString());
        } else if (eq > 0) {
            params.insert(percentDecode(part.left(eq), true), percentDecode(part.mid(eq + 1), true));
        }
    }
    return params;
}

namespace {
const QString kNotALink = QStringLiteral("That is not an otpauth:// link.");

// The bounds are inclusive. The fallback replaces only a missing name: "digits=" passes on its
// empty text, not "6".
qint64 integerParameter(const QHash<QString, QString>& params, const QString& name, const QString& fallback,
                        qint64 min, qint64 max, const QString& message) {
    const std::optional<qint64> v = parseInteger(params.value(name, fallback));
    if (!v || *v < min || *v > max)
        throw FormatError(message);
    return *v;
}

// The colon stays bare because it separates issuer from label; "?", "#" and "%" are escaped, as
// they would end the path or start an escape.
bool staysInPath(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("-._~!$&'()*+,;=:@/").contains(c);
}

// Stricter than the path: a bare "&", "=" or "+" in a value would be read by formParameters as a
// separator or a space.
bool staysInQuery(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("-._~").contains(c);
}

// Works on UTF-8 bytes, so "é" becomes %C3%A9. The cast to unsigned char keeps bytes above 127
// from turning into negative numbers.
QString encode(const QString& text, bool query) {
    QString out;
    for (const char c : text.toUtf8()) {
        if (query ? staysInQuery(c) : staysInPath(c))
            out.append(QLatin1Char(c));
        else if (query && c == ' ')
            out.append(u'+');
        else
            out.append(
                QStringLiteral("%%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0')).toUpper());
    }
    return out;
}
} // namespace

Account parseOtpauthUri(const QString& text) {
    const QUrl url(trimmed(text), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != u"otpauth")
        throw FormatError(kNotALink);

    const QString host = url.host().toLower();
    OtpType type;
    if (host == u"totp")
        type = OtpType::totp;
    else if (host == u"hotp")
        type = OtpType::hotp;
    else
        throw FormatError(QStringLiteral("Unsupported code type \"") + host + QStringLiteral("\"."));

    // The query is taken still encoded, since decoding it first would turn an escaped "&" into a
    // separator.
    const QHash<QString, QString> params = formParameters(url.query(QUrl::FullyEncoded));
    const QString secret = params.value(QStringLiteral("secret"));
    if (secret.isEmpty())
        throw FormatError(QStringLiteral("The link has no secret."));
    // Decoded only as a check; the result is dropped and the account keeps the secret as text.
    base32Decode(secret);

    QString labelText = url.path(QUrl::FullyEncoded);
    if (labelText.startsWith(u'/'))
        labelText.remove(0, 1);
    // An escaped colon separates too, so "ACME%3Abob" splits like "ACME:bob". Only the first colon
    // counts: "/:a%3Ab" gives an empty issuer and the label "a:b".
    labelText.replace(QStringLiteral("%3A"), QStringLiteral(":"))
        .replace(QStringLiteral("%3a"), QStringLiteral(":"));
    QString pathIssuer;
    QString label;
    const qsizetype colon = labelText.indexOf(u':');
    if (colon >= 0) {
        pathIssuer = trimmed(percentDecode(QStringView(labelText).left(colon), false));
        label = trimmed(percentDecode(QStringView(labelText).mid(colon + 1), false));
    } else {
        label = trimmed(percentDecode(labelText, false));
    }

    // Any letter case is accepted, but "algorithm=" with no value is refused, as the default
    // covers only a missing name.
    const QString algoName = params.value(QStringLiteral("algorithm"), QStringLiteral("SHA1")).toUpper();
    OtpAlgorithm algorithm;
    if (algoName == u"SHA1")
        algorithm = OtpAlgorithm::sha1;
    else if (algoName == u"SHA256")
        algorithm = OtpAlgorithm::sha256;
    else if (algoName == u"SHA512")
        algorithm = OtpAlgorithm::sha512;
    else
        throw FormatError(QStringLiteral("Unsupported algorithm \"") + algoName + QStringLiteral("\"."));

    const qint64 digits = integerParameter(params, QStringLiteral("digits"), QStringLiteral("6"), 6, 8,
                                           QStringLiteral("Digits must be 6, 7 or 8."));
    // Period and counter are both checked whatever the type, so a bad counter refuses even a TOTP
    // link.
    const qint64 period = integerParameter(params, QStringLiteral("period"), QStringLiteral("30"), 1,
                                           std::numeric_limits<qint64>::max(),
                                           QStringLiteral("Period must be a positive number."));
    const qint64 counter =
        integerParameter(params, QStringLiteral("counter"), QStringLiteral("0"), 0,
                         std::numeric_limits<qint64>::max(), QStringLiteral("Counter must be zero or more."));

    // The parameter wins over the path's issuer; a blank one, such as "issuer=+", falls back to
    // the path.
    const QString issuerParam = trimmed(params.value(QStringLiteral("issuer")));
    const QString issuer = issuerParam.isEmpty() ? pathIssuer : issuerParam;
    return Account(
        newId(), issuer, label, cleanSecret(secret),
        {.type = type, .algorithm = algorithm, .digits = digits, .period = period, .counter = counter});
}

// A non-empty issuer is written twice, before the label and as a parameter: "A B" with label "bob"
// gives the path "A%20B:bob" and "issuer=A+B". Values equal to the defaults are written out as
// well.
QString toOtpauthUri(const Account& a) {
    const QString labelText = a.issuer.isEmpty() ? a.label : a.issuer + u':' + a.label;
    QStringList params{QStringLiteral("secret=") + encode(a.secret, true)};
    if (!a.issuer.isEmpty())
        params << QStringLiteral("issuer=") + encode(a.issuer, true);
    params << QStringLiteral("algorithm=") + otpAlgorithmName(a.algorithm).toUpper();
    params << QStringLiteral("digits=") + QString::number(a.digits);
    if (a.type == OtpType::totp)
        params << QStringLiteral("period=") + QString::number(a.period);
    else
        params << QStringLiteral("counter=") + QString::number(a.counter);
    return QStringLiteral("otpauth://") + otpTypeName(a.type) + u'/' + encode(labelText, false) + u'?' +
           params.join(u'&');
}

} // namespace veltrin
