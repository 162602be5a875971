// The entries of each other app's export, made into accounts by the setup link's rules.
#include "core/other_apps.h"

#include "core/crypto.h"
#include "core/google_migration.h"
#include "core/otpauth_uri.h"
#include "core/text.h"
#include "core/totp.h"

#include <QScopeGuard>
#include <QStringTokenizer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace veltrin {

namespace {
using Format = OtherAppExport::Format;

const Json* member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString textOf(const Json* value) {
    return value && value->is_string() ? QString::fromStdString(value->get_ref<const std::string&>())
                                       : QString();
}

// A list or an object where a setup link's value belongs: the file is not what its format writes.
struct WrongKind {};

// A value as the text a setup link would carry; nothing when it is missing or null.
std::optional<QString> linkValue(const Json* value) {
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_string())
        return QString::fromStdString(value->get_ref<const std::string&>());
    if (value->is_structured())
        throw WrongKind();
    // Numbers and booleans as written, which the setup link's rules then take or refuse.
    return QString::fromStdString(value->dump());
}

// An entry as the parts of its setup link; a part left out takes the link's default.
struct LinkParts {
    OtpType type = OtpType::totp;
    QString issuer;
    QString label;
    std::optional<QString> secret;
    std::optional<QString> algorithm;
    std::optional<QString> digits;
    std::optional<QString> period;  // TOTP only
    std::optional<QString> counter; // HOTP only
};

QString encoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString setupLink(const LinkParts& parts) {
    // The path is the label after an empty issuer part, so that a colon in either name stays in its own
    // name; the issuer goes in its parameter.
    QString link = QStringLiteral("otpauth://") + otpTypeName(parts.type) + QStringLiteral("/:") +
                   encoded(parts.label) + u'?';
    const auto add = [&link](const char* name, const std::optional<QString>& value) {
        if (value)
            link += QLatin1String(name) + u'=' + encoded(*value) + u'&';
    };
    add("issuer", parts.issuer.isEmpty() ? std::nullopt : std::optional(parts.issuer));
    add("secret", parts.secret);
    add("algorithm", parts.algorithm);
    add("digits", parts.digits);
    if (parts.type == OtpType::totp)
        add("period", parts.period);
    else
        add("counter", parts.counter);
    link.chop(1);
    return link;
}

// The kinds other apps have beside TOTP and HOTP, by the names they give them.
QString kindName(const QString& type) {
    const QString t = type.toLower();
    if (t == u"steam")
        return QStringLiteral("Steam");
    if (t == u"yandex" || t == u"yaotp")
        return QStringLiteral("Yandex");
    if (t == u"motp")
        return QStringLiteral("mOTP");
    return type.isEmpty() ? QStringLiteral("Unknown kind") : type;
}

std::optional<OtpType> supportedType(const QString& type) {
    if (type.compare(u"totp", Qt::CaseInsensitive) == 0)
        return OtpType::totp;
    if (type.compare(u"hotp", Qt::CaseInsensitive) == 0)
        return OtpType::hotp;
    return std::nullopt;
}

// How an entry is named in the lists: "Issuer (label)", one of them, or where it is in the file.
QString entryTitle(const QString& issuer, const QString& label, const QString& place) {
    const QString i = trimmed(issuer);
    const QString l = trimmed(label);
    if (!i.isEmpty() && !l.isEmpty())
        return i + QStringLiteral(" (") + l + u')';
    if (!i.isEmpty() || !l.isEmpty())
        return i.isEmpty() ? l : i;
    return place;
}

// Collects the entries of one file in its order.
class Entries final {
public:
    explicit Entries(const QString& app)
        : m_app(app) {}

    // The list of the file's entries; each must be an object.
    const Json& list(const Json* value) const {
        if (!value || !value->is_array() ||
            !std::all_of(value->cbegin(), value->cend(), [](const Json& e) { return e.is_object(); }))
            damaged();
        return *value;
    }
    [[noreturn]] void damaged() const { throw FormatError(_damagedExport(m_app)); }

    // Moves on to the next entry of the file, which is named by its number when it has no names.
    void next() { ++m_position; }
    QString title(const QString& issuer, const QString& label) const {
        return entryTitle(issuer, label, QStringLiteral("Entry %1").arg(m_position));
    }

    // An entry of the given kind as the parts of its setup link.
    void add(const QString& type, LinkParts parts) {
        const QString name = title(parts.issuer, parts.label);
        const std::optional<OtpType> otpType = supportedType(type);
        if (!otpType) {
            unsupported(kindName(type), name);
            return;
        }
        parts.type = *otpType;
        addLink(name, setupLink(parts));
    }

    // An entry given as a setup link of any kind.
    void addLink(const QString& name, const QString& link) {
        const QUrl url(trimmed(link), QUrl::TolerantMode);
        const QString host = url.host();
        if (url.scheme() == u"otpauth" && !host.isEmpty() && !supportedType(host)) {
            unsupported(kindName(host), name);
            return;
        }
        try {
            m_entries.accounts.push_back(parseOtpauthUri(link));
        } catch (const FormatError& e) {
            unreadable(name, e.message());
            return;
        }
        counted();
    }

    void addAccounts(std::vector<Account>&& accounts) {
        for (Account& account : accounts) {
            m_entries.accounts.push_back(std::move(account));
            counted();
        }
    }

    void unsupported(const QString& kind, const QString& name) {
        m_entries.unsupported << kind + QStringLiteral(": ") + name;
        counted();
    }
    void unreadable(const QString& name, const QString& message) {
        m_entries.unreadable << name + QStringLiteral(": ") + message;
        counted();
    }

    OtherAppEntries take() { return std::move(m_entries); }

private:
    // Reading stops as soon as the file holds more than an import takes, so what it costs stays bounded.
    void counted() const {
        if (m_entries.accounts.size() + m_entries.unsupported.size() + m_entries.unreadable.size() >
            kMaxOtherAppEntries)
            throw FormatError(
                QStringLiteral("That file holds more than %L1 accounts, too many to import at once.")
                    .arg(kMaxOtherAppEntries));
    }

    QString m_app;
    OtherAppEntries m_entries;
    int m_position = 0;
};

// Aegis: the "db" object with its "entries"; the secret and the code's parameters sit in "info".
void readAegis(const Json* db, Entries& out) {
    for (const Json& entry : out.list(db ? member(*db, "entries") : nullptr)) {
        out.next();
        const Json* info = member(entry, "info");
        const auto infoValue = [info](const char* key) {
            return info ? member(*info, key) : nullptr;
        };
        out.add(textOf(member(entry, "type")), {.issuer = textOf(member(entry, "issuer")),
                                                .label = textOf(member(entry, "name")),
                                                .secret = linkValue(infoValue("secret")),
                                                .algorithm = linkValue(infoValue("algo")),
                                                .digits = linkValue(infoValue("digits")),
                                                .period = linkValue(infoValue("period")),
                                                .counter = linkValue(infoValue("counter"))});
    }
}

// 2FAS: the services; the name the user sees is the service's own, the rest sits in "otp".
void readTwoFas(const Json* services, Entries& out) {
    for (const Json& service : out.list(services)) {
        out.next();
        const Json* otp = member(service, "otp");
        const auto otpValue = [otp](const char* key) {
            return otp ? member(*otp, key) : nullptr;
        };
        QString issuer = textOf(member(service, "name"));
        if (trimmed(issuer).isEmpty())
            issuer = textOf(otpValue("issuer"));
        // Services saved before the token type existed are all TOTP.
        const Json* tokenType = otpValue("tokenType");
        out.add(tokenType && !tokenType->is_null() ? textOf(tokenType) : QStringLiteral("TOTP"),
                {.issuer = issuer,
                 .label = textOf(otpValue("account")),
                 .secret = linkValue(member(service, "secret")),
                 .algorithm = linkValue(otpValue("algorithm")),
                 .digits = linkValue(otpValue("digits")),
                 .period = linkValue(otpValue("period")),
                 .counter = linkValue(otpValue("counter"))});
    }
}

void readAndOtp(const Json& entries, Entries& out) {
    for (const Json& entry : out.list(&entries)) {
        out.next();
        out.add(textOf(member(entry, "type")), {.issuer = textOf(member(entry, "issuer")),
                                                .label = textOf(member(entry, "label")),
                                                .secret = linkValue(member(entry, "secret")),
                                                .algorithm = linkValue(member(entry, "algorithm")),
                                                .digits = linkValue(member(entry, "digits")),
                                                .period = linkValue(member(entry, "period")),
                                                .counter = linkValue(member(entry, "counter"))});
    }
}

// A byte as Java writes it (signed), or as an unsigned number.
std::optional<char> javaByte(const Json& value) {
    if (value.is_number_unsigned())
        return value.get<quint64>() <= 255 ? std::optional(static_cast<char>(value.get<quint64>()))
                                           : std::nullopt;
    if (value.is_number_integer() && value.get<qint64>() >= -128 && value.get<qint64>() < 0)
        return static_cast<char>(value.get<qint64>());
    return std::nullopt;
}

// FreeOTP+'s counter for the code the service waits for. It stores one less than the counter of the link
// it scanned (FreeOTP's old off-by-one, which it kept: OtpTokenFactory.kt reads the link's counter minus
// one) and shows the code of the stored counter before it steps it, so as it stands the counter is one the
// service has already passed. One more never is: services take a code a few steps ahead. Anything that is
// not a counter is passed on for the setup link's rules to refuse.
std::optional<QString> freeOtpPlusCounter(const Json* value) {
    if (value && value->is_number_unsigned() &&
        value->get<quint64>() < quint64(std::numeric_limits<qint64>::max()))
        return QString::number(value->get<quint64>() + 1);
    return linkValue(value);
}

// FreeOTP+ keeps the secret as Java's signed bytes, and the names the user gave beside the original ones.
void readFreeOtpPlus(const Json& file, Entries& out) {
    for (const Json& token : out.list(member(file, "tokens"))) {
        out.next();
        std::optional<QString> secret;
        if (const Json* bytes = member(token, "secret"); bytes && !bytes->is_null()) {
            if (!bytes->is_array())
                out.damaged();
            QByteArray raw;
            const auto wipeRaw = qScopeGuard([&raw] { wipe(raw); });
            for (const Json& b : *bytes) {
                const std::optional<char> byte = javaByte(b);
                if (!byte)
                    out.damaged();
                raw.append(*byte);
            }
            secret = base32Encode(raw);
        }
        const auto chosen = [&token](const char* given, const char* original) {
            const QString name = textOf(member(token, given));
            return trimmed(name).isEmpty() ? textOf(member(token, original)) : name;
        };
        out.add(textOf(member(token, "type")), {.issuer = chosen("issuerAlt", "issuerExt"),
                                                .label = chosen("labelAlt", "label"),
                                                .secret = secret,
                                                .algorithm = linkValue(member(token, "algo")),
                                                .digits = linkValue(member(token, "digits")),
                                                .period = linkValue(member(token, "period")),
                                                .counter = freeOtpPlusCounter(member(token, "counter"))});
    }
}

// A Bitwarden login's TOTP field: a setup link, a Steam key, or a bare key for the item itself.
void addBitwardenTotp(const QString& name, const QString& username, const QString& field, Entries& out) {
    const QString totp = trimmed(field);
    if (totp.isEmpty())
        return;
    out.next();
    if (totp.startsWith(u"otpauth://", Qt::CaseInsensitive)) {
        out.addLink(out.title(name, username), totp);
        return;
    }
    if (totp.startsWith(u"steam://", Qt::CaseInsensitive)) {
        out.unsupported(kindName(QStringLiteral("steam")), out.title(name, username));
        return;
    }
    // A bare key, for the default TOTP.
    LinkParts parts;
    parts.issuer = name;
    parts.label = username;
    parts.secret = totp;
    out.add(QStringLiteral("totp"), std::move(parts));
}

void readBitwardenJson(const Json& file, Entries& out) {
    constexpr int kLogin = 1;
    for (const Json& item : out.list(member(file, "items"))) {
        const Json* type = member(item, "type");
        const Json* login = member(item, "login");
        if (!type || *type != kLogin || !login)
            continue;
        addBitwardenTotp(textOf(member(item, "name")), textOf(member(*login, "username")),
                         textOf(member(*login, "totp")), out);
    }
}

// RFC 4180 records, each handed to `take` as it is read: fields between commas, in double quotes when
// they hold commas, quotes or line breaks, with "" for a quote. False when a quote is left open. One
// record at a time, so a file of blank lines costs no more memory than one line.
template <typename Take> bool forEachCsvRecord(QStringView text, Take take) {
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c != u'"')
                field += c;
            else if (i + 1 < text.size() && text[i + 1] == u'"')
                field += text[++i];
            else
                quoted = false;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            record << std::exchange(field, {});
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            record << std::exchange(field, {});
            take(std::exchange(record, {}));
        } else {
            field += c;
        }
    }
    if (quoted)
        return false;
    if (!field.isEmpty() || !record.isEmpty()) {
        record << field;
        take(record);
    }
    return true;
}

void readBitwardenCsv(const QString& text, Entries& out) {
    QStringList header;
    qsizetype nameColumn = -1;
    qsizetype typeColumn = -1;
    qsizetype usernameColumn = -1;
    qsizetype totpColumn = -1;
    const bool whole = forEachCsvRecord(text, [&](const QStringList& record) {
        if (header.isEmpty()) {
            // A byte-order mark before the first column is trimmed away with the white space.
            for (const QString& column : record)
                header << trimmed(column);
            nameColumn = header.indexOf(QStringLiteral("name"));
            typeColumn = header.indexOf(QStringLiteral("type"));
            usernameColumn = header.indexOf(QStringLiteral("login_username"));
            totpColumn = header.indexOf(QStringLiteral("login_totp"));
            if (totpColumn < 0)
                out.damaged();
            return;
        }
        // A blank line.
        if (record.size() == 1 && record.front().isEmpty())
            return;
        if (record.size() != header.size())
            out.damaged();
        if (typeColumn >= 0 && record.at(typeColumn) != u"login")
            return;
        addBitwardenTotp(nameColumn >= 0 ? record.at(nameColumn) : QString(),
                         usernameColumn >= 0 ? record.at(usernameColumn) : QString(), record.at(totpColumn),
                         out);
    });
    if (!whole || header.isEmpty())
        out.damaged();
}

// How a line of a text file is named: by the names in its link, or by its number.
QString linkTitle(const QString& link, int lineNumber) {
    const QUrl url(link, QUrl::TolerantMode);
    QString issuer = trimmed(QUrlQuery(url).queryItemValue(QStringLiteral("issuer"), QUrl::FullyDecoded));
    QString label = url.path(QUrl::FullyDecoded).mid(1);
    if (const qsizetype colon = label.indexOf(u':'); colon >= 0) {
        if (issuer.isEmpty())
            issuer = label.left(colon);
        label = label.mid(colon + 1);
    }
    return entryTitle(issuer, label, QStringLiteral("Line %1").arg(lineNumber));
}

void readLinks(const QString& text, Entries& out) {
    int lineNumber = 0;
    for (const QStringView rawLine : QStringTokenizer(text, u'\n')) {
        ++lineNumber;
        const QString line = trimmed(rawLine.toString());
        if (line.isEmpty())
            continue;
        if (line.startsWith(u"otpauth://", Qt::CaseInsensitive)) {
            out.addLink(linkTitle(line, lineNumber), line);
            continue;
        }
        try {
            out.addAccounts(parseGoogleMigration(line));
        } catch (const FormatError& e) {
            out.unreadable(QStringLiteral("Line %1").arg(lineNumber), e.message());
        }
    }
}

OtherAppEntries readEntries(const OtherAppExport& file, QByteArrayView decrypted) {
    Entries out(file.app);
    if (file.encrypted) {
        // The contents of an encrypted export are what its plain form keeps under "db" (Aegis),
        // "services" (2FAS) or in the whole file (andOTP).
        const Json contents = parseJson(decrypted, kOtherAppJsonLimits);
        if (file.format == Format::aegis)
            readAegis(&contents, out);
        else if (file.format == Format::twoFas)
            readTwoFas(&contents, out);
        else
            readAndOtp(contents, out);
        return out.take();
    }

    switch (file.format) {
    case Format::aegis:
        readAegis(member(*file.document, "db"), out);
        break;
    case Format::twoFas:
        readTwoFas(member(*file.document, "services"), out);
        break;
    case Format::andOtp:
        readAndOtp(*file.document, out);
        break;
    case Format::freeOtpPlus:
        readFreeOtpPlus(*file.document, out);
        break;
    case Format::bitwardenJson:
        readBitwardenJson(*file.document, out);
        break;
    // Recognising the file checked that it is UTF-8.
    case Format::bitwardenCsv:
        readBitwardenCsv(QString::fromUtf8(file.bytes), out);
        break;
    case Format::links:
        readLinks(QString::fromUtf8(file.bytes), out);
        break;
    }
    return out.take();
}

} // namespace

QString _damagedExport(const QString& app) {
    return QStringLiteral("That ") + app + QStringLiteral(" export is damaged.");
}

OtherAppEntries _readOtherAppEntries(const OtherAppExport& file, QByteArrayView decrypted) {
    try {
        return readEntries(file, decrypted);
    } catch (const WrongKind&) {
        throw FormatError(_damagedExport(file.app));
    }
}

} // namespace veltrin
