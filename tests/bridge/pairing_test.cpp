// Pairing an extension: the code, the state of a pending pairing, the stored records and the proof.
#include "bridge/bridge_fixture.h"
#include "core/async.h"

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

const Json kPending = Json::parse(R"({"pending":true})");

// A six-digit code that is not the one shown.
std::string wrongCode(const QString& shown) {
    return shown == u"000000" ? "000001" : "000000";
}

// A request sent straight to the server, its reply (without the id) once it comes: a start may wait for its
// turn or for the user's answer.
using Reply = std::shared_ptr<std::optional<Json>>;

// Runs what the event loop has queued: a turn handed on, a question answered.
void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

Reply sendTo(BridgeServer& server, const QString& origin, const Json& request) {
    auto reply = std::make_shared<std::optional<Json>>();
    startDetached([](QCoro::Task<QString> handling, Reply out) -> QCoro::Task<> {
        const QString text = co_await handling;
        *out = withoutId(Json::parse(toStd(text)));
    }(server.handleMessage(origin, fromStd(request.dump())), reply));
    settle();
    return reply;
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

// The origin of the pending pairing starting again replaces its code. Another origin's start waits for the
// pending pairing to end, however it ends, and never ends it: the user's browser is not told its pairing
// was closed because something else asked to pair.
TEST_F(BridgePairing, AnotherOriginsStartWaitsForThePendingPairingToEnd) {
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

    const std::vector<std::pair<const char*, std::function<void(const QString&)>>> endings = {
        {"its right code",
         [&](const QString& code) {
             EXPECT_TRUE(first.ask(pairWith(toStd(code))).contains("token"));
         }},
        {"three wrong codes",
         [&](const QString& code) {
             EXPECT_EQ(withoutId(first.ask(pairWith(wrongCode(code)))), kWrongCode);
             EXPECT_EQ(withoutId(first.ask(pairWith(wrongCode(code)))), kThreeWrong);
         }},
        {"Cancel",
         [&](const QString&) {
             server->cancelPairing();
         }},
    };
    for (const auto& [name, end] : endings) {
        EXPECT_EQ(withoutId(first.ask(pairStart())), kPending) << name;
        const QString code = host.shownCodes.back();
        const qsizetype shown = host.shownCodes.size();
        second.send(pairStart());
        QTest::qWait(50);
        EXPECT_FALSE(second.hasReply()) << name;
        EXPECT_EQ(host.shownCodes.size(), shown) << name;
        // The first origin's pairing goes on: its codes are still compared with its own.
        EXPECT_EQ(withoutId(first.ask(pairWith(wrongCode(code)))), kWrongCode) << name;
        end(code);
        EXPECT_EQ(withoutId(second.next()), kPending) << name;
        EXPECT_EQ(host.shownCodes.size(), shown + 1) << name;
        EXPECT_EQ(withoutId(first.ask(pairWith(toStd(code)))), kNoPairing) << name;
        server->cancelPairing();
    }
    EXPECT_EQ(server->pairedOrigins(), QStringList{extensionOrigin('a')});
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
    host.theVault->setSetting(
        Setting::bridgePairings,
        Json::parse(R"([7, {"origin":")" + toStd(origin) + R"(","token":5}, {"origin":1,"token":"x"}])"));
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

// Wrong codes make the next starts need the user's yes for a while, however their pairing ends; a pairing
// that ends well, or that saw no wrong code, leaves starts free. Refused, such a start shows no code.
TEST_F(BridgePairing, APairingEndedWithoutSuccessAfterAWrongCodeMakesTheNextStartsAsk) {
    host.allow = [](const QString&) {
        return FakeHost::Allow::no;
    };
    // A start that waits for its turn gets no reply here.
    const auto ask = [](BridgeServer& server, const Json& request, char origin = 'a') {
        return sendTo(server, extensionOrigin(origin), request)->value_or(Json("no reply"));
    };
    const auto wrong = [&] {
        return pairWith(wrongCode(host.shownCodes.back()));
    };
    struct Case {
        const char* name;
        std::function<void(BridgeServer&)> end;
        bool asks;
    };
    const std::vector<Case> cases = {
        {"three wrong codes",
         [&](BridgeServer& s) {
             ask(s, wrong());
             ask(s, wrong());
             EXPECT_EQ(ask(s, wrong()), kThreeWrong);
         },
         true},
        // Starting again after a wrong code ends that pairing as failed before the new start is judged.
        {"a wrong code, then another start",
         [&](BridgeServer& s) {
             ask(s, wrong());
             EXPECT_EQ(ask(s, pairStart()), kNoPairing);
         },
         true},
        // The person at the app closes the dialog: no guess, no question.
        {"two wrong codes, then Cancel",
         [&](BridgeServer& s) {
             ask(s, wrong());
             ask(s, wrong());
             s.cancelPairing();
         },
         false},
        {"another start without a wrong code, then Cancel",
         [&](BridgeServer& s) {
             EXPECT_EQ(ask(s, pairStart()), kPending);
             s.cancelPairing();
         },
         false},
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
        EXPECT_EQ(ask(fresh, pairStart()), kPending) << c.name;
        c.end(fresh);
        const qsizetype shown = host.shownCodes.size();
        host.askedToPair.clear();
        // Whatever the origin of the next start.
        const auto next = [&] {
            return ask(fresh, pairStart(), 'b');
        };
        if (c.asks) {
            EXPECT_EQ(next(), kNoPairing) << c.name;
            now = start + 30'000'000 - 1;
            EXPECT_EQ(next(), kNoPairing) << c.name;
            EXPECT_EQ(host.shownCodes.size(), shown) << c.name;
            EXPECT_EQ(host.askedToPair, QStringList(2, extensionOrigin('b'))) << c.name;
            now = start + 30'000'000;
        }
        EXPECT_EQ(next(), kPending) << c.name;
        EXPECT_EQ(host.askedToPair.size(), c.asks ? 2 : 0) << c.name;
        fresh.cancelPairing();
    }
}

TEST_F(BridgePairing, EachFailedPairingDoublesTheTimeStartsAskUpToAnHourAndASuccessStartsOver) {
    host.allow = [](const QString&) {
        return FakeHost::Allow::no;
    };
    Client guesser(port, extensionOrigin('a'));
    Client other(port, extensionOrigin('b'));
    const auto failOnce = [&] {
        EXPECT_EQ(withoutId(guesser.ask(pairStart())), kPending);
        for (int i = 0; i < 3; ++i)
            guesser.ask(pairWith(wrongCode(host.shownCodes.back())));
    };
    const std::vector<qint64> waits = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
    for (const qint64 seconds : waits) {
        failOnce();
        const qint64 failed = now;
        const qsizetype asked = host.askedToPair.size();
        EXPECT_EQ(withoutId(other.ask(pairStart())), kNoPairing) << seconds;
        now = failed + seconds * 1'000'000 - 1;
        EXPECT_EQ(withoutId(guesser.ask(pairStart())), kNoPairing) << seconds;
        EXPECT_EQ(host.askedToPair.size(), asked + 2) << seconds;
        now = failed + seconds * 1'000'000;
    }
    EXPECT_EQ(pair(other).size(), 64);
    failOnce();
    EXPECT_EQ(withoutId(guesser.ask(pairStart())), kNoPairing);
    now += 30'000'000;
    EXPECT_EQ(withoutId(guesser.ask(pairStart())), kPending);
}

// A start that has to wait changes nothing of the pending pairing: it keeps the codes it had left, and no
// more.
TEST_F(BridgePairing, AStartThatWaitsLeavesThePendingPairingItsCodesAndNoMore) {
    host.allow = [](const QString&) {
        return FakeHost::Allow::no;
    };
    Client first(port, extensionOrigin('a'));
    Client second(port, extensionOrigin('b'));
    first.ask(pairStart());
    const QString code = host.shownCodes.back();
    EXPECT_EQ(withoutId(first.ask(pairWith(wrongCode(code)))), kWrongCode);
    EXPECT_EQ(withoutId(first.ask(pairWith(wrongCode(code)))), kWrongCode);
    second.send(pairStart());
    QTest::qWait(50);
    EXPECT_EQ(withoutId(first.ask(pairWith(wrongCode(code)))), kThreeWrong);
    // Its turn comes as the pairing fails, and so it needs the user's yes.
    EXPECT_EQ(withoutId(second.next()), kNoPairing);
    EXPECT_EQ(host.askedToPair, QStringList{extensionOrigin('b')});
    EXPECT_EQ(host.shownCodes.size(), 1);
    EXPECT_EQ(withoutId(first.ask(pairWith(toStd(code)))), kNoPairing);
}

// A guesser with a fresh origin for every pairing, starting again before the last code of each and from
// its pending pairing's own origin too: without the user's yes, no more than three codes are compared
// before starts need that yes, and then no more than three an hour (some twenty years for an even chance at
// a six-digit code).
TEST_F(BridgePairing, WithoutTheUsersYesAGuesserGetsThreeCodesPerWaitWhateverItsOrigins) {
    host.allow = [](const QString&) {
        return FakeHost::Allow::no;
    };
    BridgeServer fresh(host, {}, [this] { return now; });
    std::vector<qint64> compared;
    std::optional<QString> pending; // the origin of the guesser's pending pairing
    int left = 0;
    std::vector<std::pair<QString, Reply>> waiting;
    quint64 minted = 0;
    const qint64 start = now;
    constexpr qint64 kHour = 3'600'000'000;
    const auto tookOver = [&](const QString& origin, const Json& reply) {
        if (reply == kPending) {
            pending = origin;
            left = 3;
        }
    };
    while (now - start < 6 * kHour) {
        // Starts still waiting for their turn may have been answered meanwhile.
        std::erase_if(waiting, [&](const auto& started) {
            if (!started.second->has_value())
                return false;
            tookOver(started.first, **started.second);
            return true;
        });
        if (!pending || left == 1) {
            QStringList origins{numberedOrigin(++minted)};
            if (pending)
                origins.append(*pending);
            for (const QString& origin : origins) {
                const Reply reply = sendTo(fresh, origin, pairStart());
                if (!reply->has_value())
                    waiting.emplace_back(origin, reply);
                else if (**reply == kPending) {
                    tookOver(origin, **reply);
                    break;
                }
            }
        }
        if (pending && left > 0) {
            const Reply reply = sendTo(fresh, *pending, pairWith(wrongCode(host.shownCodes.back())));
            ASSERT_TRUE(reply->has_value());
            if (**reply == kWrongCode || **reply == kThreeWrong)
                compared.push_back(now);
            if (**reply == kWrongCode)
                --left;
            else
                pending.reset();
        }
        now += 10'000'000;
    }
    ASSERT_FALSE(compared.empty());
    for (std::size_t i = 3; i < compared.size(); ++i)
        EXPECT_GE(compared[i] - compared[i - 3], 30'000'000) << "four codes compared within 30 s, the " << i;
    const auto lastHours = std::count_if(compared.begin(), compared.end(),
                                         [&](qint64 time) { return time >= start + 2 * kHour; });
    EXPECT_LE(lastHours, 3 * 4 + 3);
    EXPECT_TRUE(host.askedToPair.size() > 0);
}

// While a guesser keeps failing, its starts refused without the user's yes, the user's own browser pairs at
// once: its start asks, the user says yes, and its code pairs. A question waiting for the user holds the
// other starts back, in the order they came, and only one shows at a time.
TEST_F(BridgePairing, TheUsersBrowserPairsWhileAGuesserKeepsGuessing) {
    const QString mine = extensionOrigin('o');
    bool guesserWaits = false;
    host.allow = [&](const QString& origin) {
        if (origin == mine)
            return FakeHost::Allow::yes;
        return guesserWaits ? FakeHost::Allow::wait : FakeHost::Allow::no;
    };
    quint64 minted = 0;
    // Pairings failed one after another, each once starts were free again: now they ask for an hour.
    qint64 wait = 0;
    for (const qint64 seconds : {30, 60, 120, 240, 480, 960, 1920, 3600}) {
        now += wait;
        Client guesser(port, numberedOrigin(++minted));
        ASSERT_EQ(withoutId(guesser.ask(pairStart())), kPending) << seconds;
        for (int i = 0; i < 3; ++i)
            guesser.ask(pairWith(wrongCode(host.shownCodes.back())));
        wait = seconds * 1'000'000;
    }
    now += wait / 2;
    const qsizetype shown = host.shownCodes.size();
    for (int i = 0; i < 5; ++i) {
        Client guesser(port, numberedOrigin(++minted));
        EXPECT_EQ(withoutId(guesser.ask(pairStart())), kNoPairing);
    }
    EXPECT_EQ(host.shownCodes.size(), shown);

    // The next guesser's question open, nobody answering it: the browser's start (and another) wait their
    // turn.
    guesserWaits = true;
    Client guesser(port, numberedOrigin(++minted));
    Client next(port, numberedOrigin(++minted));
    Client browser(port, mine);
    guesser.send(pairStart());
    ASSERT_TRUE(waitUntil([&] { return host.openPairingQuestions() == 1; }));
    const qsizetype asked = host.askedToPair.size();
    browser.send(pairStart());
    QTest::qWait(20);
    next.send(pairStart());
    QTest::qWait(50);
    EXPECT_EQ(host.askedToPair.size(), asked);
    EXPECT_FALSE(browser.hasReply());
    // The user says no to the guesser, and yes to their browser, which pairs.
    EXPECT_TRUE(host.answerPairing(false));
    EXPECT_EQ(withoutId(guesser.next()), kNoPairing);
    EXPECT_EQ(withoutId(browser.next()), kPending);
    EXPECT_EQ(host.askedToPair.mid(asked), QStringList{mine});
    EXPECT_TRUE(browser.ask(pairWith(toStd(host.shownCodes.back()))).contains("token"));
    EXPECT_EQ(server->pairedOrigins(), QStringList{mine});
    // A success makes starts free again: the last one waiting gets its code without a question.
    EXPECT_EQ(withoutId(next.next()), kPending);
    EXPECT_EQ(host.askedToPair.size(), asked + 1);
}

// Starts waiting for their turn, and a question the user has not answered yet, end quietly when the server
// goes; the answer that comes later shows nothing.
TEST_F(BridgePairing, StartsAndAQuestionStillOpenWhenTheServerGoesEndQuietly) {
    host.allow = [](const QString&) {
        return FakeHost::Allow::wait;
    };
    for (int i = 0; i < 3; ++i)
        sendTo(*server, extensionOrigin('a'), pairStart());
    const Reply asking = sendTo(*server, extensionOrigin('a'), pairStart());
    const Reply waiting = sendTo(*server, extensionOrigin('b'), pairStart());
    ASSERT_EQ(host.openPairingQuestions(), 1);
    const qsizetype shown = host.shownCodes.size();
    server.reset();
    settle();
    EXPECT_TRUE(host.answerPairing(true));
    settle();
    EXPECT_EQ(host.shownCodes.size(), shown);
    EXPECT_EQ(asking->value_or(Json()), kNoPairing);
    EXPECT_EQ(waiting->value_or(Json()), kNoPairing);
}

// Starting over and over without a code shows a code three times a minute; later starts ask the user first,
// one question at a time, and only so many wait their turn.
TEST_F(BridgePairing, StartsWithoutACodeShowThreeCodesAMinuteThenAsk) {
    host.allow = [](const QString&) {
        return FakeHost::Allow::no;
    };
    Client client(port, extensionOrigin());
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(withoutId(client.ask(pairStart())), i < 3 ? kPending : kNoPairing) << i;
    EXPECT_EQ(host.shownCodes.size(), 3);
    EXPECT_EQ(host.askedToPair.size(), 47);

    host.allow = [](const QString&) {
        return FakeHost::Allow::wait;
    };
    std::vector<std::unique_ptr<Client>> others;
    for (int i = 0; i < 12; ++i) {
        others.push_back(std::make_unique<Client>(port, numberedOrigin(i)));
        others.back()->send(pairStart());
    }
    ASSERT_TRUE(waitUntil([&] { return others.back()->hasReply(); }));
    EXPECT_EQ(host.openPairingQuestions(), 1);
    // The first is asked, eight wait, the rest are turned away.
    for (int i = 9; i < 12; ++i)
        EXPECT_EQ(withoutId(others[i]->next()), errorOnly("rateLimited", "Too many requests.")) << i;
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(waitUntil([&] { return host.openPairingQuestions() == 1; })) << i;
        EXPECT_TRUE(host.answerPairing(false)) << i;
        EXPECT_EQ(withoutId(others[i]->next()), kNoPairing) << i;
    }
    QStringList inTurn;
    for (int i = 0; i < 9; ++i)
        inTurn.append(numberedOrigin(i));
    EXPECT_EQ(host.askedToPair.mid(47), inTurn);

    // A minute on, a start shows its code at once again.
    now += 60'000'000;
    EXPECT_EQ(withoutId(client.ask(pairStart())), kPending);
}
