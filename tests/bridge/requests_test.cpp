// The requests of a paired extension, each with its results and its errors.
#include "bridge/bridge_fixture.h"

#include "core/format_error.h"
#include "core/totp.h"

using namespace veltrin;
using namespace veltrin::test;

namespace {

// RFC 4226 and RFC 6238's secret "12345678901234567890".
const QString kRfcSecret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");

// Takes its own copy, so erasing leaves the caller's reply as it was. Tests that compare a whole
// body go through here and need not know the id; erasing an absent key does nothing, so the id
// itself is checked only where the raw text is read.
Json withoutId(Json reply) {
    reply.erase("id");
    return reply;
}

// Built for comparison with the whole reply, so an error that carries any further field fails the
// test as surely as a wrong message does.
Json errorOnly(const char* code, const QString& message) {
    Json e = Json::object();
    e["error"] = code;
    e["message"] = toStd(message);
    return e;
}

const QString kNotFound = QStringLiteral("That account isn't in Veltrin Auth any more.");

} // namespace

class BridgeRequests : public BridgeTest {
protected:
    std::unique_ptr<Client> client;
    // Comes from pairing in SetUp and goes into each request that ask sends. Tests that send by
    // themselves must add it.
    QString token;

    void SetUp() override {
        BridgeTest::SetUp();
        client = std::make_unique<Client>(port, extensionOrigin());
        token = pair(*client);
    }
    void TearDown() override {
        // The client goes before the fixture it was connected to is torn down, in reverse order of
        // SetUp.
        client.reset();
        BridgeTest::TearDown();
    }

    // Sends one request with this test's token, waits for the reply and drops its id. Tests that
    // need two requests open at once, or the exact text of a reply, use the client directly
    // instead.
    Json ask(const char* type, Json fields = Json::object()) {
        return withoutId(client->ask(request(type, token, std::move(fields))));
    }
};

// The whole object is compared, so a secret, counter, algorithm or digit count slipping into the
// reply would fail here; the second account has unusual values for exactly such fields. An empty
// vault must give an empty list, not leave the key out.
TEST_F(BridgeRequests, AccountsListsWhatTheExtensionMayKnowInVaultOrder) {
    EXPECT_EQ(ask("accounts"), Json::parse(R"({"accounts":[]})"));
    addAccount("Shop", {.domains = {QStringLiteral("shop.example"), QStringLiteral("pay.example")}});
    addAccount("", {.type = OtpType::hotp, .algorithm = OtpAlgorithm::sha512, .digits = 8});
    const auto& accounts = host.theVault->accounts;
    Json expected = Json::parse(R"({"accounts":[
        {"id":"","type":"totp","issuer":"Shop","label":"me","domains":["shop.example","pay.example"]},
        {"id":"","type":"hotp","issuer":"","label":"me","domains":[]}]})");
    // Ids are known only once the accounts exist, so the literal above holds empty ones that are
    // filled in here by position.
    expected["accounts"][0]["id"] = toStd(accounts[0]->id);
    expected["accounts"][1]["id"] = toStd(accounts[1]->id);
    EXPECT_EQ(ask("accounts"), expected);
}

// The reply is written without a JSON tree; its bytes must stay those of the compact dump, also for text
// that needs escaping and for every kind of "id".
TEST_F(BridgeRequests, AccountsReplyHasTheBytesOfTheCompactDump) {
    // Covers quotes and backslashes, named and unnamed control characters, text beyond ASCII, half
    // a surrogate pair and a null QString. The null one must come out as an empty JSON string,
    // because toStd yields a string for it in the expected tree too.
    const QString awkward[] = {
        QStringLiteral("say \"hi\" \\ or / not"),
        QString::fromUtf16(u"tab\there\nnew line\rreturn\bback\fform"),
        QString(QChar(0)) + QChar(0x01) + QChar(0x1f) + QChar(0x7f) + QStringLiteral(" end"),
        QString::fromUtf16(u"Zürich – 東京 😀 \u2028"),
        QString(QChar(0xd800)) + QStringLiteral(" lone surrogate"),
        QString(),
    };
    for (const QString& text : awkward) {
        const AccountPtr account = addAccount("", {.domains = {text, QStringLiteral("b.example")}});
        // Written straight to the live account after adding, so one text is tried as issuer, label
        // and domain alike. The expected tree below reads the same live accounts.
        account->issuer = text;
        account->label = text;
    }
    addAccount("Counter", {.type = OtpType::hotp});

    Json expected = Json::object();
    expected["accounts"] = Json::array();
    for (const AccountPtr& account : host.theVault->accounts) {
        Json domains = Json::array();
        for (const QString& domain : account->domains)
            domains.push_back(toStd(domain));
        // The order of insertion matters: id, type, issuer, label, domains is the order in which
        // the reply must write its keys, as the dump is compared as text.
        Json entry = Json::object();
        entry["id"] = toStd(account->id);
        entry["type"] = account->type == OtpType::totp ? "totp" : "hotp";
        entry["issuer"] = toStd(account->issuer);
        entry["label"] = toStd(account->label);
        entry["domains"] = std::move(domains);
        expected["accounts"].push_back(std::move(entry));
    }
    // An id may be any JSON value and has to come back unchanged, including a string that needs
    // escaping and a nested object.
    const Json ids[] = {nullptr, 7, "a \"quoted\" id", Json::parse(R"({"n":[1.5,"é",null]})")};
    for (const Json& id : ids) {
        // This local hides the ask method inside the loop. The request is sent by hand because the
        // raw text of the reply is wanted, with an id chosen here.
        Json ask = request("accounts", token);
        ask["id"] = id;
        client->send(ask);
        Json reply = Json::object();
        reply["id"] = id;
        reply["accounts"] = expected["accounts"];
        // Compared as text and not as parsed JSON, since parsing would hide differences in
        // spacing, escaping or key order.
        EXPECT_EQ(client->nextText(), fromStd(reply.dump())) << id.dump();
    }
    // A request without an id is answered with null.
    client->send(request("accounts", token));
    EXPECT_TRUE(client->nextText().startsWith(u"{\"id\":null,\"accounts\":[{\"id\":\""));
}

// The clock counts microseconds. With a period of 30, second 59 is 29 seconds into its period and
// leaves 1; 1111111109 is likewise one second short of a multiple of 30. Codes are strings, which
// keeps the leading zero of 081804.
TEST_F(BridgeRequests, CodeOfATotpAccountWithTheSecondsLeft) {
    const auto account = addAccount("Rfc", {}, kRfcSecret);
    Json fields = Json::object();
    fields["accountId"] = toStd(account->id);
    now = 59'000'000;
    EXPECT_EQ(ask("code", fields), Json::parse(R"({"code":"287082","secondsLeft":1})"));
    now = 1'111'111'109'000'000;
    EXPECT_EQ(ask("code", fields), Json::parse(R"({"code":"081804","secondsLeft":1})"));
    // The first second of a period has all of it left; the next one second less.
    now = 1'111'111'110'000'000;
    EXPECT_EQ(ask("code", fields).value("secondsLeft", 0), 30);
    // Now 1.999999 seconds into the period. Only whole elapsed seconds count, so 30 - 1 = 29 are
    // left; rounding up the elapsed time would give 28.
    now += 1'999'999;
    EXPECT_EQ(ask("code", fields).value("secondsLeft", 0), 29);
    account->period = 60;
    now = 1'111'111'140'000'000; // a multiple of 60
    EXPECT_EQ(ask("code", fields).value("secondsLeft", 0), 60);
    EXPECT_EQ(changes, 0);
}

// The code is made from the counter as it stands, which then moves on: 5 gives 254676, 6 gives
// 287922, and 7 is left as the next unused value. The reloaded vault must agree, or a restart
// would hand out used values again. There is no time limit, hence a null secondsLeft.
TEST_F(BridgeRequests, EveryCodeOfAnHotpAccountUsesUpACounterValue) {
    const auto account = addAccount("Counter", {.type = OtpType::hotp, .counter = 5}, kRfcSecret);
    Json fields = Json::object();
    fields["accountId"] = toStd(account->id);
    EXPECT_EQ(ask("code", fields), Json::parse(R"({"code":"254676","secondsLeft":null})"));
    now += 1'000'000;
    EXPECT_EQ(ask("code", fields), Json::parse(R"({"code":"287922","secondsLeft":null})"));
    EXPECT_EQ(account->counter, 7);
    EXPECT_EQ(reloaded()->accounts.at(0)->counter, 7);
    EXPECT_EQ(changes, 2);

    // When the save fails, the counter has moved all the same and the reply is a plain bad request.
    key->reset();
    now += 1'000'000;
    EXPECT_EQ(ask("code", fields), errorOnly("badRequest", kNotUnderstood));
    EXPECT_EQ(account->counter, 8);
}

// One account exists, so the lookup fails on the id and not on an empty vault. A number or an
// absent id is answered as not found too, unlike a badly typed list in "codes", and ids are
// compared with regard to case.
TEST_F(BridgeRequests, CodeOfAnAccountThatIsNotThere) {
    const auto account = addAccount("Here");
    Json unknown = Json::object();
    unknown["accountId"] = "0123456789abcdef0123456789abcdef";
    Json number = Json::object();
    number["accountId"] = 12;
    Json wrongCase = Json::object();
    wrongCase["accountId"] = toStd(account->id.toUpper());
    for (const Json& fields : {unknown, number, wrongCase, Json::object()}) {
        EXPECT_EQ(ask("code", fields), errorOnly("notFound", kNotFound)) << fields.dump();
        now += 1'000'000;
    }
}

// Unlike "code", this request leaves out what it can't answer: the HOTP account, whose counter
// must stay at 3, and the unknown id. The repeated id gives one entry. The order asked for is
// sha256 before totp, the reverse of the vault's.
TEST_F(BridgeRequests, CodesOfTotpAccountsOnly) {
    const auto totp = addAccount("Rfc", {}, kRfcSecret);
    const auto sha256 = addAccount("Sha256", {.algorithm = OtpAlgorithm::sha256, .digits = 8, .period = 60});
    const auto hotp = addAccount("Counter", {.type = OtpType::hotp, .counter = 3});
    Json fields = Json::object();
    fields["accountIds"] =
        Json::array({toStd(hotp->id), "nobody", toStd(sha256->id), toStd(totp->id), toStd(totp->id)});
    now = 59'000'000;
    Json expected = Json::object();
    expected["codes"] = Json::object();
    // In the vault's order, all at the same moment.
    expected["codes"][toStd(totp->id)] = Json::parse(R"({"code":"287082","secondsLeft":1})");
    Json entry = Json::object();
    // This account has no fixed secret here, so the expected code is computed at the same moment.
    // Second 59 leaves 1 second in a period of 60 just as it does in one of 30.
    entry["code"] = toStd(sha256->codeAt(DateTime::fromUnixMicros(now)));
    entry["secondsLeft"] = 1;
    expected["codes"][toStd(sha256->id)] = entry;
    EXPECT_EQ(ask("codes", fields), expected);
    EXPECT_EQ(hotp->counter, 3);
    EXPECT_EQ(changes, 0);

    now += 1'000'000;
    // An empty list is a valid request with an empty answer; only an absent or badly typed list is
    // an error.
    Json none = Json::object();
    none["accountIds"] = Json::array();
    EXPECT_EQ(ask("codes", none), Json::parse(R"({"codes":{}})"));
}

// One element that isn't a string spoils the whole list, whereas a string that matches no account
// is merely skipped.
TEST_F(BridgeRequests, CodesNeedsAListOfStrings) {
    for (const char* ids : {R"("abc")", R"(["abc", 5])", "null", "{}", R"([["abc"]])"}) {
        Json fields = Json::object();
        fields["accountIds"] = Json::parse(ids);
        EXPECT_EQ(ask("codes", fields), errorOnly("badRequest", kNotUnderstood)) << ids;
        now += 1'000'000;
    }
    EXPECT_EQ(ask("codes"), errorOnly("badRequest", kNotUnderstood));
}

TEST_F(BridgeRequests, OpenTheAddOrSettingsScreen) {
    Json add = Json::object();
    add["screen"] = "add";
    Json settings = Json::object();
    settings["screen"] = "settings";
    EXPECT_EQ(ask("open", add), Json::parse(R"({"ok":true})"));
    EXPECT_EQ(ask("open", settings), Json::parse(R"({"ok":true})"));
    EXPECT_EQ(host.openedScreens, (QStringList{QStringLiteral("add"), QStringLiteral("settings")}));

    // Names must match exactly, including case. A wrong type or an absent field gets the same
    // message as an unknown name, and the count at the end shows that none of these reached the
    // host.
    for (const char* screen : {R"("home")", R"("Settings")", "1", "null"}) {
        Json fields = Json::object();
        fields["screen"] = Json::parse(screen);
        EXPECT_EQ(ask("open", fields), errorOnly("badRequest", QStringLiteral("Unknown screen."))) << screen;
    }
    EXPECT_EQ(ask("open"), errorOnly("badRequest", QStringLiteral("Unknown screen.")));
    EXPECT_EQ(host.openedScreens.size(), 2);
}

TEST_F(BridgeRequests, SetDomainStoresTheHostOnce) {
    const auto account = addAccount("Shop", {.domains = {QStringLiteral("old.example")}});
    Json fields = Json::object();
    fields["accountId"] = toStd(account->id);
    fields["domain"] = "WWW.Shop.Example";
    EXPECT_EQ(ask("setDomain", fields), Json::parse(R"({"ok":true})"));
    EXPECT_EQ(account->domains, (QStringList{QStringLiteral("old.example"), QStringLiteral("shop.example")}));
    EXPECT_EQ(reloaded()->accounts.at(0)->domains, account->domains);
    EXPECT_EQ(changes, 1);

    // Again, or in another spelling of the same host: nothing changes.
    fields["domain"] = "shop.example";
    EXPECT_EQ(ask("setDomain", fields), Json::parse(R"({"ok":true})"));
    EXPECT_EQ(account->domains.size(), 2);
    // A repeat is answered with ok, yet it must not count as a change to the vault.
    EXPECT_EQ(changes, 1);

    // Only one "www." goes, and nothing else is touched.
    fields["domain"] = "www.www.Example.com:8080/path";
    EXPECT_EQ(ask("setDomain", fields), Json::parse(R"({"ok":true})"));
    EXPECT_EQ(account->domains.back(), QStringLiteral("www.example.com:8080/path"));
}

TEST_F(BridgeRequests, SetDomainErrors) {
    const auto account = addAccount("Shop");
    Json fields = Json::object();
    fields["accountId"] = toStd(account->id);
    for (const char* empty : {"", "www.", "WWW."}) {
        fields["domain"] = empty;
        EXPECT_EQ(ask("setDomain", fields), errorOnly("badRequest", QStringLiteral("No website given.")))
            << empty;
    }
    for (const char* notText : {"5", "null", R"(["a.example"])"}) {
        fields["domain"] = Json::parse(notText);
        EXPECT_EQ(ask("setDomain", fields), errorOnly("badRequest", kNotUnderstood)) << notText;
    }
    fields.erase("domain");
    EXPECT_EQ(ask("setDomain", fields), errorOnly("badRequest", kNotUnderstood));
    // The account is looked up first.
    Json unknown = Json::object();
    // The empty domain alone would give "No website given.", so notFound proves which check runs
    // first.
    unknown["accountId"] = "nobody";
    unknown["domain"] = "";
    EXPECT_EQ(ask("setDomain", unknown), errorOnly("notFound", kNotFound));
    EXPECT_TRUE(account->domains.isEmpty());
    EXPECT_EQ(changes, 0);
}

// The host's edit changes the issuer before the account is stored, so "Edited" must win over the
// "Shop" of the URI, while label, digits and domain come through as requested. The id in the reply
// must be that of both the offered and the stored account.
TEST_F(BridgeRequests, AddConfirmedStoresTheAccountAsTheUserEditedIt) {
    host.edit = [](Account& account) {
        account.issuer = QStringLiteral("Edited");
    };
    Json fields = Json::object();
    fields["uri"] = "otpauth://totp/Shop:me@example.com?secret=MFRGGZDFMZTWQ2LK&issuer=Shop&digits=8";
    fields["domain"] = "WWW.Shop.Example";
    const Json reply = ask("add", fields);
    ASSERT_EQ(host.offered.size(), 1);
    const AccountPtr offered = host.offered[0];
    Json expected = Json::object();
    expected["accepted"] = true;
    expected["accountId"] = toStd(offered->id);
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(offered->domains, QStringList{QStringLiteral("shop.example")});

    const auto stored = reloaded()->accounts;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->id, offered->id);
    EXPECT_EQ(stored[0]->issuer, QStringLiteral("Edited"));
    EXPECT_EQ(stored[0]->label, QStringLiteral("me@example.com"));
    EXPECT_EQ(stored[0]->digits, 8);
    EXPECT_EQ(stored[0]->domains, QStringList{QStringLiteral("shop.example")});
    EXPECT_EQ(changes, 1);
}

TEST_F(BridgeRequests, AddWithoutAWebsite) {
    char distinct = 'a';
    // The cast gives all elements one type; a bare nullptr beside string literals would keep the
    // list from being deduced. The other entries are JSON text, parsed below.
    for (const char* domain : {static_cast<const char*>(nullptr), "null", R"("")", R"("www.")"}) {
        Json fields = Json::object();
        // Each round needs a secret of its own, or the second one would be turned down as a
        // duplicate.
        fields["uri"] = "otpauth://totp/Shop:me?secret=" + toStd(base32Encode(QByteArray(10, distinct++)));
        if (domain)
            fields["domain"] = Json::parse(domain);
        EXPECT_EQ(ask("add", fields).value("accepted", false), true) << (domain ? domain : "missing");
        EXPECT_TRUE(host.offered.back()->domains.isEmpty());
    }
    EXPECT_EQ(host.theVault->accounts.size(), 4u);
}

TEST_F(BridgeRequests, AddDeclinedChangesNothing) {
    host.answer = FakeHost::Answer::decline;
    Json fields = Json::object();
    fields["uri"] = "otpauth://totp/Shop:me?secret=MFRGGZDFMZTWQ2LK";
    EXPECT_EQ(ask("add", fields), Json::parse(R"({"accepted":false,"reason":"declined"})"));
    EXPECT_EQ(host.offered.size(), 1);
    EXPECT_TRUE(host.theVault->accounts.empty());
    EXPECT_TRUE(reloaded()->accounts.empty());
    EXPECT_EQ(changes, 0);
}

// Secrets are compared after clean-up: the encoded space, the hyphen and the lower case disappear,
// leaving MFRGGZDFMZTWQ2LK. A different issuer and label don't make it a new account, and the host
// is never asked.
TEST_F(BridgeRequests, AddOfASecretAlreadyStoredAsksNobody) {
    addAccount("Shop", {}, QStringLiteral("MFRGGZDFMZTWQ2LK"));
    Json fields = Json::object();
    fields["uri"] = "otpauth://totp/Other:you?secret=mfrg%20gzdf-mztwq2lk";
    // The duplicate test comes before the website is looked at.
    fields["domain"] = 5;
    EXPECT_EQ(ask("add", fields), Json::parse(R"({"accepted":false,"reason":"duplicate"})"));
    EXPECT_TRUE(host.offered.isEmpty());
    EXPECT_EQ(host.theVault->accounts.size(), 1u);
}

TEST_F(BridgeRequests, AddErrors) {
    const QString malformed = QStringLiteral("https://example.com/?secret=MFRGGZDFMZTWQ2LK");
    QString readerMessage;
    try {
        // The expected message is taken from the reader itself, so the test holds the bridge to
        // passing it on without fixing its wording. The assertion below makes sure the reader did
        // throw.
        parseOtpauthUri(malformed);
    } catch (const FormatError& e) {
        readerMessage = e.message();
    }
    ASSERT_FALSE(readerMessage.isEmpty());
    Json fields = Json::object();
    fields["uri"] = toStd(malformed);
    EXPECT_EQ(ask("add", fields), errorOnly("badRequest", readerMessage));
    // The digit 1 isn't in the base32 alphabet. Only the kind of message is checked: it must say
    // more than the general one.
    fields["uri"] = "otpauth://totp/Shop:me?secret=1";
    const Json badSecret = ask("add", fields);
    EXPECT_EQ(badSecret.value("error", ""), "badRequest");
    EXPECT_NE(badSecret.value("message", ""), toStd(kNotUnderstood));

    for (const char* uri : {"5", "null", R"(["otpauth://totp/a?secret=MFRGGZDFMZTWQ2LK"])"}) {
        fields["uri"] = Json::parse(uri);
        EXPECT_EQ(ask("add", fields), errorOnly("badRequest", kNotUnderstood)) << uri;
    }
    fields["uri"] = "otpauth://totp/Shop:me?secret=MFRGGZDFMZTWQ2LK";
    // The URI is now good, so the error comes from the domain alone, and it must come before the
    // host is offered anything.
    fields["domain"] = Json::array();
    EXPECT_EQ(ask("add", fields), errorOnly("badRequest", kNotUnderstood));
    EXPECT_TRUE(host.offered.isEmpty());
    EXPECT_TRUE(host.theVault->accounts.empty());
}

// Sent without waiting for a reply, so both are pending while the vault is still empty and neither
// counts as a duplicate. The check isn't repeated when the user accepts: the second is stored
// although the first has just put the same secret in the vault.
TEST_F(BridgeRequests, TwoAddsOfTheSameSecretBothReachTheUser) {
    host.answer = FakeHost::Answer::wait;
    Json first = request("add", token);
    first["id"] = 1;
    first["uri"] = "otpauth://totp/Shop:me?secret=MFRGGZDFMZTWQ2LK";
    Json second = first;
    second["id"] = 2;
    client->send(first);
    client->send(second);
    ASSERT_TRUE(waitUntil([&] { return host.offered.size() == 2; }, 5000));
    host.answerWaiting(true);
    host.answerWaiting(true);
    const Json a = client->next();
    const Json b = client->next();
    EXPECT_EQ(a.value("accepted", false), true);
    EXPECT_EQ(b.value("accepted", false), true);
    EXPECT_EQ(host.theVault->accounts.size(), 2u);
}

// Types are matched with regard to case, and the message quotes what was sent. A type that isn't a
// string appears as its JSON text, so 5 gives "5", and an absent one reads the same as null.
TEST_F(BridgeRequests, UnknownRequestsNameTheirType) {
    const auto unknown = [](const char* text) {
        return errorOnly("badRequest",
                         QStringLiteral("Unknown request \"%1\".").arg(QString::fromUtf8(text)));
    };
    for (const char* type : {"frobnicate", "Accounts", "PING", ""}) {
        Json r = Json::object();
        r["type"] = type;
        r["token"] = toStd(token);
        EXPECT_EQ(withoutId(client->ask(r)), unknown(type)) << type;
    }
    Json untyped = Json::object();
    untyped["token"] = toStd(token);
    EXPECT_EQ(withoutId(client->ask(untyped)), unknown("null"));
    untyped["type"] = nullptr;
    EXPECT_EQ(withoutId(client->ask(untyped)), unknown("null"));
    untyped["type"] = 5;
    EXPECT_EQ(withoutId(client->ask(untyped)), unknown("5"));
}
