/*
 * Converts accounts to JSON and back, parses JSON text within limits, and computes an account's
 * current one-time code. Writing and reading mirror each other: toJson stores the type and
 * algorithm under the names given by the two name functions, and fromJson accepts exactly those
 * names. Failures surface in two ways: parseJson returns a discarded value, while fromJson throws
 * std::invalid_argument at the first member that is missing or of the wrong kind.
 */
#include "core/account.h"

#include "core/crypto.h"
#include "core/text.h"
#include "core/totp.h"

#include <limits>
#include <stdexcept>

namespace veltrin {

namespace {
// Whether the text stays within the limits, read as JSON's structure alone: strings are skipped, and
// malformed text is left for the parser to refuse.
bool withinLimits(QByteArrayView text, JsonLimits limits) {
    int depth = 0;
    // Starts at one for the outermost value, and each comma or colon adds one. So [1,2,3] counts 3
    // and {"a":1,"b":2} counts 4, as keys count too.
    qsizetype values = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // The bracket is counted before the comparison, so a depth limit of 2 admits [[1]] and
            // refuses [[[1]]].
            if (++depth > limits.depth)
                return false;
            break;
        case ']':
        case '}':
            // A stray closing bracket can take this below zero. That is harmless, since the parser
            // refuses the text at that same bracket.
            --depth;
            break;
        case ',':
        case ':':
            // A negative limit turns the count of values off; the depth limit has no such switch.
            if (limits.values >= 0 && ++values > limits.values)
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}
} // namespace

Json parseJson(QByteArrayView text, JsonLimits limits) {
    // Checked before parsing, so a text over the limits never has a tree built for it. The caller
    // gets the same discarded value as for malformed text, because the parse below is told not to
    // throw.
    if (!withinLimits(text, limits))
        return Json(Json::value_t::discarded);
    return Json::parse(text.cbegin(), text.cend(), nullptr, false);
}

QString otpTypeName(OtpType type) {
    return type == OtpType::totp ? QStringLiteral("totp") : QStringLiteral("hotp");
}

QString otpAlgorithmName(OtpAlgorithm algo) {
    switch (algo) {
    case OtpAlgorithm::sha256:
        return QStringLiteral("sha256");
    case OtpAlgorithm::sha512:
        return QStringLiteral("sha512");
    case OtpAlgorithm::sha1:
        break;
    }
    return QStringLiteral("sha1");
}

QString toString(OtpType type) {
    return QStringLiteral("OtpType.") + otpTypeName(type);
}
QString toString(OtpAlgorithm algo) {
    return QStringLiteral("OtpAlgorithm.") + otpAlgorithmName(algo);
}

// Without a creation time in the options, the account counts as created now.
Account::Account(QString id_, QString issuer_, QString label_, QString secret_, AccountOptions o)
    : id(std::move(id_))
    , type(o.type)
    , issuer(std::move(issuer_))
    , label(std::move(label_))
    , secret(std::move(secret_))
    , algorithm(o.algorithm)
    , digits(o.digits)
    , period(o.period)
    , counter(o.counter)
    , domains(std::move(o.domains))
    , createdAt(o.createdAt.value_or(DateTime::nowUtc()))
    , order(o.order) {}

// The keys must stay the ones fromJson looks up. It requires each of them, so a key renamed on one
// side alone makes reading throw.
Json Account::toJson() const {
    Json domainList = Json::array();
    for (const QString& d : domains)
        domainList.push_back(toStd(d));
    Json j = Json::object();
    j["id"] = toStd(id);
    j["type"] = toStd(otpTypeName(type));
    j["issuer"] = toStd(issuer);
    j["label"] = toStd(label);
    j["secret"] = toStd(secret);
    j["algorithm"] = toStd(otpAlgorithmName(algorithm));
    j["digits"] = digits;
    j["period"] = period;
    j["counter"] = counter;
    j["domains"] = std::move(domainList);
    j["createdAt"] = toStd(createdAt.toIso());
    j["order"] = order;
    return j;
}

namespace {
// The reference points into the given JSON and is valid only as long as that lives. A member that
// is present but null is returned, and left to the caller's type check.
const Json& member(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end())
        throw std::invalid_argument(std::string("missing member ") + key);
    return *it;
}

QString stringMember(const Json& json, const char* key) {
    const Json& v = member(json, key);
    if (!v.is_string())
        throw std::invalid_argument(std::string("not a string: ") + key);
    return fromStd(v.get<std::string>());
}

qint64 integerMember(const Json& json, const char* key) {
    const Json& v = member(json, key);
    // The library also calls unsigned numbers integers, hence the second test. This branch takes
    // negative parsed numbers and values set from signed C++ integers, as toJson does; 1.0 is a
    // float and is refused.
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<qint64>();
    // The parser keeps non-negative integers unsigned; those beyond 64-bit signed range do not count.
    if (v.is_number_unsigned() && v.get<quint64>() <= quint64(std::numeric_limits<qint64>::max()))
        return static_cast<qint64>(v.get<quint64>());
    throw std::invalid_argument(std::string("not an integer: ") + key);
}
} // namespace

// Members it does not know are ignored, so they are lost once the account is written again.
Account Account::fromJson(const Json& json) {
    if (!json.is_object())
        throw std::invalid_argument("an account is an object");
    QString id = stringMember(json, "id");
    const QString typeName = stringMember(json, "type");
    OtpType type;
    if (typeName == u"totp")
        type = OtpType::totp;
    else if (typeName == u"hotp")
        type = OtpType::hotp;
    else
        throw std::invalid_argument("unknown type");
    QString issuer = stringMember(json, "issuer");
    QString label = stringMember(json, "label");
    QString secret = stringMember(json, "secret");
    const QString algoName = stringMember(json, "algorithm");
    OtpAlgorithm algorithm;
    if (algoName == u"sha1")
        algorithm = OtpAlgorithm::sha1;
    else if (algoName == u"sha256")
        algorithm = OtpAlgorithm::sha256;
    else if (algoName == u"sha512")
        algorithm = OtpAlgorithm::sha512;
    else
        throw std::invalid_argument("unknown algorithm");
    const qint64 digits = integerMember(json, "digits");
    const qint64 period = integerMember(json, "period");
    const qint64 counter = integerMember(json, "counter");
    const Json& domainJson = member(json, "domains");
    if (!domainJson.is_array())
        throw std::invalid_argument("domains is not an array");
    QStringList domains;
    for (const Json& d : domainJson) {
        if (!d.is_string())
            throw std::invalid_argument("a domain is not a string");
        domains.append(fromStd(d.get<std::string>()));
    }
    const std::optional<DateTime> createdAt = DateTime::parseIso(stringMember(json, "createdAt"));
    // Refused here because the constructor would replace an absent time with the current one.
    if (!createdAt)
        throw std::invalid_argument("createdAt is not a date-time");
    const qint64 order = integerMember(json, "order");
    // The first four arguments are all strings, so the compiler would not notice two of them
    // swapped.
    return Account(std::move(id), std::move(issuer), std::move(label), std::move(secret),
                   {.type = type,
                    .algorithm = algorithm,
                    .digits = digits,
                    .period = period,
                    .counter = counter,
                    .domains = std::move(domains),
                    .createdAt = createdAt,
                    .order = order});
}

// A hotp account uses its stored counter and ignores the time. The counter is not advanced here,
// so repeated calls give the same code.
QString Account::codeAt(const DateTime& time) const {
    QByteArray key = base32Decode(secret);
    const qint64 factor = type == OtpType::hotp ? counter : totpStep(time.unixMicros(), period);
    QString code = hotp(key, factor, algorithm, static_cast<int>(digits));
    // Clears the decoded key once the code is computed; the account's own secret text stays as it
    // was.
    wipe(key);
    return code;
}

} // namespace veltrin
