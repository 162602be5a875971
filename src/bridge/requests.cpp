// The requests of a paired extension.
#include "bridge/server.h"

#include "core/async.h"
#include "core/format_error.h"
#include "core/otpauth_uri.h"
#include "core/text.h"
#include "core/totp.h"

#include <QSet>

namespace veltrin {

namespace {
// A JSON string exactly as nlohmann's compact dump writes it: quotation mark, backslash and the short
// escapes by name, other control characters as \u00xx, everything else unchanged.
void appendJsonString(QString& out, QStringView text) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    out += u'"';
    qsizetype plain = 0; // start of the run not yet copied
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\')
            continue;
        // Plain runs are copied whole, up to the character that needs an escape. For a"b, i is 1:
        // "a" goes out, plain becomes 2, the escaped quote follows, and the "b" is left for the
        // copy after the loop.
        out += text.sliced(plain, i - plain);
        plain = i + 1;
        switch (c) {
        case u'"':
            out += u"\\\"";
            break;
        case u'\\':
            out += u"\\\\";
            break;
        case u'\b':
            out += u"\\b";
            break;
        case u'\f':
            out += u"\\f";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\t':
            out += u"\\t";
            break;
        default: {
            const char16_t escape[] = {u'\\', u'u', u'0', u'0', kHex[c >> 4], kHex[c & 0xf]};
            out += QStringView(escape, 6);
        }
        }
    }
    out += text.sliced(plain);
    out += u'"';
}

// What the extension learns of each account (never the secret or the code settings), written straight
// into the reply's text: "accounts" is asked for often and lists every account each time.
QString accountsMembers(const AccountList& accounts) {
    QString out;
    // An estimate to save regrowing, not a limit: ten accounts reserve 1616 characters, and longer
    // text still fits by growing.
    out.reserve(16 + static_cast<qsizetype>(accounts.size()) * 160);
    // The outer braces are left out on purpose: replyText puts this text after the reply's id,
    // inside braces of its own.
    out += u"\"accounts\":[";
    bool first = true;
    for (const AccountPtr& account : accounts) {
        if (!first)
            out += u',';
        first = false;
        out += u"{\"id\":";
        appendJsonString(out, account->id);
        out += account->type == OtpType::totp ? u",\"type\":\"totp\"" : u",\"type\":\"hotp\"";
        out += u",\"issuer\":";
        appendJsonString(out, account->issuer);
        out += u",\"label\":";
        appendJsonString(out, account->label);
        out += u",\"domains\":[";
        for (qsizetype i = 0; i < account->domains.size(); ++i) {
            if (i > 0)
                out += u',';
            appendJsonString(out, account->domains[i]);
        }
        out += u"]}";
    }
    out += u']';
    return out;
}

// Code and countdown come from the same instant, so secondsLeft belongs to the period the code was
// made for.
Json totpEntry(const Account& account, const DateTime& time) {
    Json entry = Json::object();
    entry["code"] = toStd(account.codeAt(time));
    entry["secondsLeft"] = secondsLeft(time.unixMicros(), account.period);
    return entry;
}

// The extension sends bare host names; only the case and one "www." label are evened out.
QString _hostOf(const QString& domain) {
    QString host = domain.toLower();
    if (host.startsWith(u"www."))
        host.remove(0, 4);
    return host;
}

std::optional<QString> stringMember(const Json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get<std::string>());
}

Json okResult() {
    Json result = Json::object();
    result["ok"] = true;
    return result;
}

// A refusal is an ordinary reply with accepted set to false, not a thrown BridgeError, so the
// extension gets a reason rather than an error code.
Json notAccepted(const char* reason) {
    Json result = Json::object();
    result["accepted"] = false;
    result["reason"] = reason;
    return result;
}
} // namespace

// Reached from _check once the token is proven. The handlers that wait take the request by value
// and share the vault, so both outlive the wait; the others borrow them. Whatever a handler throws
// is turned into an error reply by handleMessage.
QCoro::Task<BridgeServer::Result> BridgeServer::_request(Json request, QString origin,
                                                         std::shared_ptr<Vault> vault) {
    const auto type = request.find("type");
    // Kept as text for the error at the end: a missing type reads as "null" and a type of 5 as
    // "5".
    const QString name = type == request.end() ? QStringLiteral("null") : textOf(*type);
    const bool named = type != request.end() && type->is_string();
    Result result;

    if (named && name == u"accounts") {
        // replyText prefers written over members, so this text goes out as it is, without a Json
        // being built.
        result.written = accountsMembers(vault->accounts);
        co_return result;
    }
    if (named && name == u"code") {
        auto step = _code(std::move(request), origin, vault);
        result.members = co_await step;
        co_return result;
    }
    if (named && name == u"codes") {
        result.members = _codes(request, origin, *vault);
        co_return result;
    }
    if (named && name == u"open") {
        result.members = _open(request);
        co_return result;
    }
    if (named && name == u"setDomain") {
        auto step = _setDomain(std::move(request), vault);
        result.members = co_await step;
        co_return result;
    }
    if (named && name == u"add") {
        auto step = _add(std::move(request), vault);
        result.members = co_await step;
        co_return result;
    }
    throw BridgeError(QStringLiteral("badRequest"), QStringLiteral("Unknown request \"%1\".").arg(name));
}

// Returns a shared pointer, so the account stays alive while a caller waits for a save. A missing
// id, one of the wrong type and an unknown one all end in the same error.
AccountPtr BridgeServer::accountNamed(const Vault& vault, const Json& request) {
    // An id that is not a string matches no account.
    if (const auto id = stringMember(request, "accountId")) {
        for (const AccountPtr& account : vault.accounts) {
            if (account->id == *id)
                return account;
        }
    }
    throw BridgeError(QStringLiteral("notFound"),
                      QStringLiteral("That account isn't in Veltrin Auth any more."));
}

QCoro::Task<Json> BridgeServer::_code(Json request, QString origin, std::shared_ptr<Vault> vault) {
    // Comes before the lookup, so requests for unknown accounts count too. Five per origin pass
    // within a second and the sixth throws; a refused one is not counted. The time returned is the
    // one the code is made for.
    const DateTime time = _rateLimit(origin);
    const AccountPtr account = accountNamed(*vault, request);
    Json result = Json::object();
    if (account->type == OtpType::hotp) {
        // Taken before advanceCounter, so the code belongs to the counter value that is then used
        // up. If the save throws, the code is not returned.
        result["code"] = toStd(account->codeAt(time));
        result["secondsLeft"] = nullptr;
        // Every code handed out uses up its counter value, saved before the code leaves the app.
        vault->advanceCounter(account);
        co_await vault->save();
        co_return result;
    }
    result = totpEntry(*account, time);
    co_return result;
}

Json BridgeServer::_codes(const Json& request, const QString& origin, const Vault& vault) {
    // Counts once however many ids are asked for, against the same allowance as _code, and gives
    // all entries one common time.
    const DateTime time = _rateLimit(origin);
    const auto ids = request.find("accountIds");
    // An invalid_argument marks a malformed request: handleMessage answers it with badRequest and
    // its general message, not with this text.
    if (ids == request.end() || !ids->is_array())
        throw std::invalid_argument("accountIds is not an array");
    QSet<QString> wanted;
    for (const Json& id : *ids) {
        if (!id.is_string())
            throw std::invalid_argument("accountIds holds a value that is not a string");
        wanted.insert(fromStd(id.get<std::string>()));
    }
    // Ids that are unknown or belong to hotp accounts are left out without an error. A hotp code
    // would have to advance its counter, which the const vault here does not allow.
    Json codes = Json::object();
    for (const AccountPtr& account : vault.accounts) {
        if (account->type == OtpType::totp && wanted.contains(account->id))
            codes[toStd(account->id)] = totpEntry(*account, time);
    }
    Json result = Json::object();
    result["codes"] = std::move(codes);
    return result;
}

Json BridgeServer::_open(const Json& request) {
    const auto screen = stringMember(request, "screen");
    // A missing screen, or one that isn't a string, is nullopt and differs from both names, so it
    // is refused here too and screen holds a value below.
    if (screen != u"add" && screen != u"settings")
        throw BridgeError(QStringLiteral("badRequest"), QStringLiteral("Unknown screen."));
    // The reply does not wait for the screen: "ok" means only that opening it was started.
    startDetached(host.openScreen(*screen));
    return okResult();
}

QCoro::Task<Json> BridgeServer::_setDomain(Json request, std::shared_ptr<Vault> vault) {
    const AccountPtr account = accountNamed(*vault, request);
    const auto domain = stringMember(request, "domain");
    if (!domain)
        throw std::invalid_argument("domain is not a string");
    const QString website = _hostOf(*domain);
    if (website.isEmpty())
        throw BridgeError(QStringLiteral("badRequest"), QStringLiteral("No website given."));
    if (!account->domains.contains(website)) {
        vault->changeAccount(account, [&website](Account& a) { a.domains.append(website); });
        co_await vault->save();
    }
    co_return okResult();
}

QCoro::Task<Json> BridgeServer::_add(Json request, std::shared_ptr<Vault> vault) {
    const auto uri = stringMember(request, "uri");
    if (!uri)
        throw std::invalid_argument("uri is not a string");
    AccountPtr account;
    try {
        // Only a FormatError passes its own message on to the extension; other exceptions get the
        // general one.
        account = std::make_shared<Account>(parseOtpauthUri(*uri));
    } catch (const FormatError& e) {
        throw BridgeError(QStringLiteral("badRequest"), e.message());
    }
    // Before asking: the user is never shown an account the vault already has.
    if (vault->duplicateOf(*account))
        co_return notAccepted("duplicate");
    // The website is optional here: absent, null or empty after _hostOf means none, where
    // _setDomain refuses an empty one. Any other type is refused.
    const auto domain = request.find("domain");
    if (domain != request.end() && !domain->is_null()) {
        if (!domain->is_string())
            throw std::invalid_argument("domain is not a string");
        const QString website = _hostOf(fromStd(domain->get<std::string>()));
        // The account is not in the vault yet, so it is changed directly, without changeAccount or
        // a save.
        if (!website.isEmpty())
            account->domains.append(website);
    }

    // The server may be deleted while the user decides. Its members must not be touched after the
    // wait until self is checked; if it has gone, nothing is added, even after a yes.
    QPointer<BridgeServer> self(this);
    auto asking = host.confirmAdd(account);
    const bool confirmed = co_await asking;
    if (!self)
        co_return Json();
    if (!confirmed)
        co_return notAccepted("declined");
    // Saved before the reply, so the extension learns of an accepted account only once the save is
    // done. The id returned is what later "code", "codes" and "setDomain" requests name it by.
    vault->addAccount(account);
    co_await vault->save();
    Json result = Json::object();
    result["accepted"] = true;
    result["accountId"] = toStd(account->id);
    co_return result;
}

} // namespace veltrin
