// Pairing an extension: the code, the state of a pending pairing, the stored records and the proof.
#include "bridge/bridge_fixture.h"

#include <QRegularExpression>

using namespace veltrin;
using namespace veltrin::test;

namespace {

Json pairStart() {
    Json r = Json::object();
    r["type"] = "pair";
    return r;
}

Json pairWith(Json code) {
    Json r = pairStart();
    r["code"] = std::move(code);
    return r;
}

Json withoutId(Json reply) {
    reply.erase("id");
    return reply;
}

Json errorOnly(const char* code, const char* message) {
    Json e = Json::object();
    e["error"] = code;
    e["message"] = message;
    return e;
}

const Json kWrongCode =
    errorOnly("wrongCode", "That code doesn't match. Check the code shown in Veltrin Auth.");
const Json kThreeWrong = errorOnly("pairing", "Three wrong codes. Start pairing again.");
const Json kNoPairing = errorOnly("pairing", "Pairing timed out or was closed. Start pairing again.");

Json waitFor(const char* wait) {
    return errorOnly(
        "rateLimited",
        (std::string("Too many wrong pairing codes. Start pairing again in ") + wait + ".").c_str());
}

// A six-digit code that is not the one shown.
std::string wrongCode(const QString& shown) {
    return shown == u"000000" ? "000001" : "000000";
}

} // namespace

TEST(ConstantTimeEquals, EqualOnlyForTheSameText) {
    EXPECT_TRUE(constantTimeEquals(QString(), QString()));
    EXPECT_TRUE(constantTimeEquals(QStringLiteral("012345"), QStringLiteral("012345")));
    EXPECT_TRUE(constantTimeEquals(QStringLiteral("größe"), QStringLiteral("größe")));
    EXPECT_FALSE(constantTimeEquals(QStringLiteral("012345"), QStringLiteral("012346")));
    EXPECT_FALSE(constantTimeEquals(QStringLiteral("012345"), QStringLiteral("12345")));
    EXPECT_FALSE(constantTimeEquals(QStringLiteral("abc"), QStringLiteral("ABC")));
    EXPECT_FALSE(constantTimeEquals(QStringLiteral("abc"), QStringLiteral("abc ")));
    EXPECT_FALSE(constantTimeEquals(QString(), QStringLiteral(" ")));
}

using BridgePairing = BridgeTest;

TEST_F(BridgePairing, CodesAreSixDecimalDigitsWithLeadingZerosKept) {
    Client client(port, extensionOrigin());
    bool leadingZero = false;
    // 200 codes all without a leading zero would happen once in a billion runs.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(withoutId(client.ask(pairStart())), Json::parse(R"({"pending":true})"));
        const QString code = host.shownCodes.back();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(code).hasMatch())
            << code.toStdString();
        leadingZero = leadingZero || code.startsWith(u'0');
    }
    EXPECT_TRUE(leadingZero);
    // The last code shown is the one that pairs.
    EXPECT_TRUE(client.ask(pairWith(toStd(host.shownCodes.back()))).contains("token"));
}

TEST_F(BridgePairing, StoresARecordAndIssuesATokenThatProvesLaterRequests) {
    Client client(port, extensionOrigin('b'));
    EXPECT_EQ(withoutId(client.ask(pairStart())), Json::parse(R"({"pending":true})"));
    ASSERT_EQ(host.shownCodes.size(), 1);
    EXPECT_EQ(host.hides, 0);
    const Json reply = client.ask(pairWith(toStd(host.shownCodes[0])));
    ASSERT_TRUE(reply.contains("token")) << reply.dump();
    EXPECT_EQ(reply.size(), 2u); // "id" and "token"
    const QString token = fromStd(reply["token"].get<std::string>());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch());
    EXPECT_EQ(host.hides, 1);

    // Saved: the record's members in their order, "pairedAt" from the clock.
    Json expected = Json::array();
    expected.push_back(Json::object());
    expected[0]["origin"] = toStd(extensionOrigin('b'));
    expected[0]["token"] = toStd(token);
    expected[0]["pairedAt"] = toStd(DateTime::fromUnixMicros(now).toIso());
    EXPECT_EQ(reloaded()->settings["bridgePairings"], expected);
    EXPECT_EQ(server->pairedOrigins(), QStringList{extensionOrigin('b')});

    EXPECT_EQ(withoutId(client.ask(request("accounts", token))), Json::parse(R"({"accounts":[]})"));
    // The code is used up.
    EXPECT_EQ(withoutId(client.ask(pairWith(toStd(host.shownCodes[0])))), kNoPairing);
}

TEST_F(BridgePairing, AnotherStartReplacesThePendingCodeWhateverItsOrigin) {
    Client first(port, extensionOrigin('a'));
    Client second(port, extensionOrigin('b'));
    first.ask(pairStart());
    first.ask(pairStart());
    ASSERT_EQ(host.shownCodes.size(), 2);
    const QString old = host.shownCodes[0];
    if (old != host.shownCodes[1]) {
        // The first code now counts as a wrong one.
        EXPECT_EQ(withoutId(first.ask(pairWith(toStd(old)))), kWrongCode);
    }
    EXPECT_TRUE(first.ask(pairWith(toStd(host.shownCodes[1]))).contains("token"));

    // A start from another origin takes the pending pairing over; the first origin's code no longer counts.
    first.ask(pairStart());
    second.ask(pairStart());
    EXPECT_EQ(withoutId(first.ask(pairWith(toStd(host.shownCodes[2])))), kNoPairing);
    EXPECT_EQ(withoutId(first.ask(pairWith(toStd(host.shownCodes[3])))), kNoPairing);
    EXPECT_TRUE(second.ask(pairWith(toStd(host.shownCodes[3]))).contains("token"));
    EXPECT_EQ(server->pairedOrigins(), (QStringList{extensionOrigin('a'), extensionOrigin('b')}));
}

TEST_F(BridgePairing, TwoWrongCodesThenTheRightOnePairs) {
    Client client(port, extensionOrigin());
    client.ask(pairStart());
    const QString code = host.shownCodes[0];
    EXPECT_EQ(withoutId(client.ask(pairWith(wrongCode(code)))), kWrongCode);
    EXPECT_EQ(withoutId(client.ask(pairWith(toStd(code + u' ')))), kWrongCode);
    EXPECT_EQ(host.hides, 0);
    EXPECT_TRUE(client.ask(pairWith(toStd(code))).contains("token"));
    EXPECT_EQ(host.hides, 1);
}

TEST_F(BridgePairing, ThreeWrongCodesEndThePairing) {
    Client client(port, extensionOrigin());
    client.ask(pairStart());
    const QString code = host.shownCodes[0];
    EXPECT_EQ(withoutId(client.ask(pairWith(wrongCode(code)))), kWrongCode);
    EXPECT_EQ(withoutId(client.ask(pairWith(true))), kWrongCode);
    EXPECT_EQ(withoutId(client.ask(pairWith(wrongCode(code)))), kThreeWrong);
    EXPECT_EQ(host.hides, 1);
    // Even the right code is too late now.
    EXPECT_EQ(withoutId(client.ask(pairWith(toStd(code)))), kNoPairing);
    EXPECT_EQ(host.hides, 1);
    EXPECT_TRUE(server->pairedOrigins().isEmpty());
    // A new start, once the wait after a failed pairing is over, counts from zero again.
    now += 30'000'000;
    client.ask(pairStart());
    EXPECT_EQ(withoutId(client.ask(pairWith(wrongCode(host.shownCodes[1])))), kWrongCode);
    EXPECT_EQ(withoutId(client.ask(pairWith(wrongCode(host.shownCodes[1])))), kWrongCode);
    EXPECT_TRUE(client.ask(pairWith(toStd(host.shownCodes[1]))).contains("token"));
}

TEST_F(BridgePairing, ACodeWithoutAPendingPairingOfThisOriginChangesNothing) {
    Client owner(port, extensionOrigin('a'));
    Client stranger(port, extensionOrigin('b'));
    EXPECT_EQ(withoutId(owner.ask(pairWith("123456"))), kNoPairing);

    owner.ask(pairStart());
    const QString code = host.shownCodes[0];
    // The stranger even has the right code: no use, and no wrong code counted against the owner.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(withoutId(stranger.ask(pairWith(toStd(code)))), kNoPairing);
    EXPECT_EQ(withoutId(owner.ask(pairWith(wrongCode(code)))), kWrongCode);
    EXPECT_EQ(withoutId(owner.ask(pairWith(wrongCode(code)))), kWrongCode);
    EXPECT_TRUE(owner.ask(pairWith(toStd(code))).contains("token"));
    EXPECT_EQ(server->pairedOrigins(), QStringList{extensionOrigin('a')});
}

TEST_F(BridgePairing, CancelEndsThePendingPairing) {
    Client client(port, extensionOrigin());
    client.ask(pairStart());
    server->cancelPairing();
    EXPECT_EQ(withoutId(client.ask(pairWith(toStd(host.shownCodes[0])))), kNoPairing);
    EXPECT_EQ(host.hides, 0); // closing the dialog is the host's own business
}

TEST_F(BridgePairing, ACodeSentAsANumberMatchesByItsText) {
    Client client(port, extensionOrigin());
    // Draw until the code has no leading zero, which a number cannot carry.
    do
        client.ask(pairStart());
    while (host.shownCodes.back().startsWith(u'0'));
    const qint64 number = host.shownCodes.back().toLongLong();
    EXPECT_EQ(withoutId(client.ask(pairWith(Json::parse("{}")))), kWrongCode);
    EXPECT_TRUE(client.ask(pairWith(number)).contains("token"));
}

TEST_F(BridgePairing, PairingAgainReplacesTheOriginsRecordAndMovesItToTheEnd) {
    Client a(port, extensionOrigin('a'));
    Client b(port, extensionOrigin('b'));
    Client c(port, extensionOrigin('c'));
    const QString oldA = pair(a);
    const QString tokenB = pair(b);
    const QString tokenC = pair(c);
    const Json before = reloaded()->settings["bridgePairings"];
    now += 60'000'000;
    const QString newA = pair(a);
    EXPECT_NE(newA, oldA);

    const Json after = reloaded()->settings["bridgePairings"];
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[1]);
    EXPECT_EQ(after[1], before[2]);
    EXPECT_EQ(after[2]["origin"], toStd(extensionOrigin('a')));
    EXPECT_EQ(after[2]["token"], toStd(newA));
    EXPECT_EQ(after[2]["pairedAt"], toStd(DateTime::fromUnixMicros(now).toIso()));
    EXPECT_EQ(server->pairedOrigins(),
              (QStringList{extensionOrigin('b'), extensionOrigin('c'), extensionOrigin('a')}));

    EXPECT_EQ(a.ask(request("accounts", oldA)), error("notPaired", kNotPaired));
    EXPECT_TRUE(a.ask(request("accounts", newA)).contains("accounts"));
    EXPECT_TRUE(b.ask(request("accounts", tokenB)).contains("accounts"));
    EXPECT_TRUE(c.ask(request("accounts", tokenC)).contains("accounts"));
}

TEST_F(BridgePairing, TheProofNeedsThisOriginsTokenExactly) {
    Client a(port, extensionOrigin('a'));
    Client b(port, extensionOrigin('b'));
    const QString token = pair(a);
    pair(b);
    const std::vector<std::pair<const char*, Json>> cases = {
        {"upper case", toStd(token.toUpper())},
        {"trailing space", toStd(token + u' ')},
        {"leading space", toStd(u' ' + token)},
        {"cut short", toStd(token.left(63))},
        {"empty", ""},
        {"a number", 12345},
        {"null", nullptr},
        {"an array", Json::array({toStd(token)})},
    };
    for (const auto& [name, sent] : cases) {
        Json r = Json::object();
        r["type"] = "accounts";
        r["token"] = sent;
        EXPECT_EQ(a.ask(r), error("notPaired", kNotPaired)) << name;
    }
    Json missing = Json::object();
    missing["type"] = "accounts";
    EXPECT_EQ(a.ask(missing), error("notPaired", kNotPaired));
    // The right token from another extension.
    EXPECT_EQ(b.ask(request("accounts", token)), error("notPaired", kNotPaired));
    EXPECT_TRUE(a.ask(request("accounts", token)).contains("accounts"));
}

TEST_F(BridgePairing, UnpairForgetsTheOriginOnly) {
    Client a(port, extensionOrigin('a'));
    Client b(port, extensionOrigin('b'));
    const QString tokenA = pair(a);
    const QString tokenB = pair(b);
    wait(server->unpair(extensionOrigin('a')));
    EXPECT_EQ(server->pairedOrigins(), QStringList{extensionOrigin('b')});
    EXPECT_EQ(reloaded()->settings["bridgePairings"].size(), 1u);
    EXPECT_EQ(a.ask(request("accounts", tokenA)), error("notPaired", kNotPaired));
    EXPECT_TRUE(b.ask(request("accounts", tokenB)).contains("accounts"));

    wait(server->unpair(extensionOrigin('b')));
    wait(server->unpair(extensionOrigin('z')));
    EXPECT_TRUE(server->pairedOrigins().isEmpty());
    EXPECT_EQ(reloaded()->settings["bridgePairings"], Json::array());
}

TEST_F(BridgePairing, AVaultWithoutPairingsProvesNothing) {
    EXPECT_FALSE(host.theVault->settings.contains("bridgePairings"));
    EXPECT_TRUE(server->pairedOrigins().isEmpty());
    Client client(port, extensionOrigin());
    for (const char* type : {"accounts", "code", "codes", "open", "setDomain", "add", "unknown"})
        EXPECT_EQ(client.ask(request(type, QString(64, u'0'))), error("notPaired", kNotPaired)) << type;
}

TEST_F(BridgePairing, RecordsThatCannotBeReadAreKeptButNeverMatch) {
    const QString origin = extensionOrigin('e');
    host.theVault->settings["bridgePairings"] =
        Json::parse(R"([7, {"origin":")" + toStd(origin) + R"(","token":5}, {"origin":1,"token":"x"}])");
    EXPECT_TRUE(server->pairedOrigins().isEmpty());
    Client client(port, origin);
    EXPECT_EQ(client.ask(request("accounts", QStringLiteral("5"))), error("notPaired", kNotPaired));
    const QString token = pair(client);
    const Json stored = reloaded()->settings["bridgePairings"];
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0], 7);
    EXPECT_EQ(stored[1]["origin"], 1);
    EXPECT_EQ(stored[2]["token"], toStd(token));
    EXPECT_EQ(server->pairedOrigins(), QStringList{origin});
}

TEST_F(BridgePairing, AFailedSaveAfterTheRightCodeIsAPlainBadRequest) {
    Client client(port, extensionOrigin());
    client.ask(pairStart());
    key->reset(); // the vault can no longer find its key, so saving fails
    EXPECT_EQ(client.ask(pairWith(toStd(host.shownCodes[0]))), error("badRequest", kNotUnderstood));
    EXPECT_EQ(host.hides, 1);
    EXPECT_EQ(withoutId(client.ask(pairWith(toStd(host.shownCodes[0])))), kNoPairing);
}

// Wrong codes make the next start wait however their pairing ends; a pairing that ends well, or that saw no
// wrong code, leaves starts free.
TEST_F(BridgePairing, APairingEndedWithoutSuccessAfterAWrongCodeMakesTheNextStartWait) {
    const auto ask = [](BridgeServer& server, const Json& request, char origin = 'a') {
        return withoutId(
            Json::parse(toStd(wait(server.handleMessage(extensionOrigin(origin), fromStd(request.dump()))))));
    };
    const auto wrong = [&] {
        return pairWith(wrongCode(host.shownCodes.back()));
    };
    struct Case {
        const char* name;
        std::function<void(BridgeServer&)> end;
        bool waits;
    };
    const std::vector<Case> cases = {
        {"three wrong codes",
         [&](BridgeServer& s) {
             ask(s, wrong());
             ask(s, wrong());
             EXPECT_EQ(ask(s, wrong()), kThreeWrong);
         },
         true},
        {"a wrong code, then another start",
         [&](BridgeServer& s) {
             ask(s, wrong());
             EXPECT_EQ(ask(s, pairStart()), Json::parse(R"({"pending":true})"));
         },
         true},
        // The person at the app closes the dialog: no guess, no wait.
        {"two wrong codes, then Cancel",
         [&](BridgeServer& s) {
             ask(s, wrong());
             ask(s, wrong());
             s.cancelPairing();
         },
         false},
        {"another start without a wrong code", [&](BridgeServer& s) { ask(s, pairStart()); }, false},
        {"Cancel without a wrong code", [&](BridgeServer& s) { s.cancelPairing(); }, false},
        {"two wrong codes, then the right one",
         [&](BridgeServer& s) {
             ask(s, wrong());
             ask(s, wrong());
             EXPECT_TRUE(ask(s, pairWith(toStd(host.shownCodes.back()))).contains("token"));
         },
         false},
    };
    for (const Case& c : cases) {
        BridgeServer fresh(host, {}, [this] { return now; });
        const qint64 start = now;
        EXPECT_EQ(ask(fresh, pairStart()), Json::parse(R"({"pending":true})")) << c.name;
        c.end(fresh);
        const qsizetype shown = host.shownCodes.size();
        // Whatever the origin of the next start.
        const auto next = [&] {
            return ask(fresh, pairStart(), 'b');
        };
        if (c.waits) {
            EXPECT_EQ(next(), waitFor("30 seconds")) << c.name;
            now = start + 30'000'000 - 1;
            EXPECT_EQ(next(), waitFor("1 second")) << c.name;
            EXPECT_EQ(host.shownCodes.size(), shown) << c.name;
            now = start + 30'000'000;
        }
        EXPECT_EQ(next(), Json::parse(R"({"pending":true})")) << c.name;
    }
}

TEST_F(BridgePairing, EachFailedPairingDoublesTheWaitUpToAnHourAndASuccessStartsOver) {
    Client guesser(port, extensionOrigin('a'));
    Client other(port, extensionOrigin('b'));
    const auto failOnce = [&] {
        EXPECT_EQ(withoutId(guesser.ask(pairStart())), Json::parse(R"({"pending":true})"));
        for (int i = 0; i < 3; ++i)
            guesser.ask(pairWith(wrongCode(host.shownCodes.back())));
    };
    const std::vector<std::pair<qint64, const char*>> waits = {
        {30, "30 seconds"},   {60, "60 seconds"},   {120, "2 minutes"},
        {240, "4 minutes"},   {480, "8 minutes"},   {960, "16 minutes"},
        {1920, "32 minutes"}, {3600, "60 minutes"}, {3600, "60 minutes"}};
    for (const auto& [seconds, text] : waits) {
        failOnce();
        const qint64 failed = now;
        EXPECT_EQ(withoutId(other.ask(pairStart())), waitFor(text)) << seconds;
        now = failed + seconds * 1'000'000 - 1;
        EXPECT_EQ(withoutId(guesser.ask(pairStart())), waitFor("1 second")) << seconds;
        now = failed + seconds * 1'000'000;
    }
    EXPECT_EQ(pair(other).size(), 64);
    failOnce();
    EXPECT_EQ(withoutId(guesser.ask(pairStart())), waitFor("30 seconds"));
}

TEST_F(BridgePairing, ARefusedStartLeavesThePendingPairingToItsCode) {
    Client first(port, extensionOrigin('a'));
    Client second(port, extensionOrigin('b'));
    first.ask(pairStart());
    first.ask(pairWith(wrongCode(host.shownCodes.back())));
    first.ask(pairStart());
    ASSERT_EQ(host.shownCodes.size(), 2);
    EXPECT_EQ(withoutId(second.ask(pairStart())), waitFor("30 seconds"));
    EXPECT_EQ(host.shownCodes.size(), 2);
    EXPECT_EQ(host.hides, 0);
    EXPECT_TRUE(first.ask(pairWith(toStd(host.shownCodes[1]))).contains("token"));
    // The success ended the wait.
    EXPECT_EQ(withoutId(second.ask(pairStart())), Json::parse(R"({"pending":true})"));
}
