/*
 * Pins down how an account is built, stored as JSON and read back, along with the time stamps, ids
 * and diagnostic names it relies on. One valid JSON text feeds both the round trip and the
 * rejection cases; each rejection edits its own fresh copy, so a failure points to the one change
 * made. Most expectations are literal texts, so a change to the stored form shows up here even if
 * reader and writer still agree with each other.
 */
#include "core/account.h"
#include "core/otpauth_uri.h"

#include <gtest/gtest.h>

using namespace veltrin;

namespace {
// Type, algorithm, digits, period, counter, domains and order all differ from the constructor's
// defaults, so a member lost on reading would show in the dump. The members also stand in stored
// order, which the text comparison needs.
Json sampleJson() {
    return Json::parse(
        R"({"id":"0123456789abcdef0123456789abcdef","type":"hotp","issuer":"ACME","label":"jane",
        "secret":"JBFHX9CSUMMI2IFV","algorithm":"sha256","digits":8,"period":45,"counter":7,
        "domains":["acme.com","login.acme.com"],"createdAt":"2025-03-01T09:30:12.345678Z","order":3})");
}
} // namespace

TEST(Account, DefaultsOfTheFourRequiredValues) {
    Account a(QStringLiteral("id"), QStringLiteral("GitHub"), QStringLiteral("me"),
              QStringLiteral("JBSWY3DP"));
    EXPECT_EQ(a.type, OtpType::totp);
    EXPECT_EQ(a.algorithm, OtpAlgorithm::sha1);
    EXPECT_EQ(a.digits, 6);
    EXPECT_EQ(a.period, 30);
    EXPECT_EQ(a.counter, 0);
    EXPECT_EQ(a.order, 0);
    EXPECT_TRUE(a.domains.isEmpty());
    EXPECT_TRUE(a.createdAt.utc);
    EXPECT_TRUE(a.createdAt.toIso().endsWith(u'Z'));

    // Built before the first account's list grows, so a default domain list shared between
    // accounts would be caught.
    Account b(QStringLiteral("id2"), {}, {}, QStringLiteral("JBSWY3DP"));
    a.domains.append(QStringLiteral("github.com"));
    EXPECT_TRUE(b.domains.isEmpty());
}

TEST(Account, StoredFormKeepsOrderAndRoundTrips) {
    const Account a = Account::fromJson(sampleJson());
    EXPECT_EQ(a.toJson().dump(), sampleJson().dump());
    EXPECT_EQ(a.type, OtpType::hotp);
    EXPECT_EQ(a.counter, 7);
    EXPECT_EQ(a.domains, QStringList({QStringLiteral("acme.com"), QStringLiteral("login.acme.com")}));

    // Non-ASCII text, a quote and a backslash exercise the JSON escaping in both directions.
    Account fresh(newId(), QStringLiteral("Ünïcode ✓"), QStringLiteral("a\"b\\c"),
                  QStringLiteral("JBSWY3DP"));
    const std::string once = fresh.toJson().dump();
    EXPECT_EQ(Account::fromJson(Json::parse(once)).toJson().dump(), once);

    // Empty domains and a zero counter must be written too, because reading refuses an account
    // that lacks any of these twelve members.
    std::vector<std::string> keys;
    const Json json = fresh.toJson();
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "type", "issuer", "label", "secret", "algorithm", "digits",
                                        "period", "counter", "domains", "createdAt", "order"}));
}

TEST(Account, CreatedAtText) {
    // An offset is converted to UTC: 11:30:12.5+02:00 becomes 09:30:12.500Z. Text without a zone
    // stays without one. Output has three fraction digits when the microseconds are whole
    // milliseconds, otherwise six, and further digits are cut, not rounded: .1234567 gives
    // .123456.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"2025-03-01T09:30:12.345678Z", "2025-03-01T09:30:12.345678Z"},
        {"2025-03-01T09:30:12.345000Z", "2025-03-01T09:30:12.345Z"},
        {"2025-03-01T09:30:12Z", "2025-03-01T09:30:12.000Z"},
        {"2025-03-01T11:30:12.5+02:00", "2025-03-01T09:30:12.500Z"},
        {"2025-03-01T04:00:00-0530", "2025-03-01T09:30:00.000Z"},
        {"2025-03-01 09:30:12.1234567z", "2025-03-01T09:30:12.123456Z"},
        {"2025-03-01T09:30:12.345", "2025-03-01T09:30:12.345"},
        {"2025-03-01", "2025-03-01T00:00:00.000"},
        {"1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999999Z"},
    };
    for (const auto& r : rows) {
        const auto dt = DateTime::parseIso(QString::fromUtf8(r.in));
        ASSERT_TRUE(dt) << r.in;
        EXPECT_EQ(dt->toIso(), QString::fromUtf8(r.out)) << r.in;
    }
    for (const char* bad : {"", "yesterday", "2025-13-01T00:00:00Z", "2025-02-30", "2025-03-01T24:00:00Z",
                            "2025-03-01T09:30:12Q", "2025-03-01T09:30:12+2"})
        EXPECT_FALSE(DateTime::parseIso(QString::fromUtf8(bad))) << bad;
}

TEST(Account, FromJsonRejectsWithoutDefaults) {
    // Only std::invalid_argument counts as a rejection; an exception of another type escapes and
    // fails the test.
    const auto rejects = [](const std::function<void(Json&)>& change) {
        Json j = sampleJson();
        change(j);
        try {
            Account::fromJson(j);
        } catch (const std::invalid_argument&) {
            return true;
        }
        return false;
    };
    for (const char* key : {"id", "type", "issuer", "label", "secret", "algorithm", "digits", "period",
                            "counter", "domains", "createdAt", "order"}) {
        EXPECT_TRUE(rejects([&](Json& j) { j.erase(key); })) << "without " << key;
        EXPECT_TRUE(rejects([&](Json& j) { j[key] = nullptr; })) << "null " << key;
    }
    EXPECT_TRUE(rejects([](Json& j) { j["type"] = "TOTP"; }));
    EXPECT_TRUE(rejects([](Json& j) { j["algorithm"] = " sha1"; }));
    EXPECT_TRUE(rejects([](Json& j) { j = Json::parse(R"([1])"); }));
    EXPECT_TRUE(rejects([](Json& j) { j["domains"] = Json::parse(R"(["a", 1])"); }));
    EXPECT_TRUE(rejects([](Json& j) { j["domains"] = "a.com"; }));
    EXPECT_TRUE(rejects([](Json& j) { j["createdAt"] = "not a date"; }));
    EXPECT_TRUE(rejects([](Json& j) { j["counter"] = "7"; }));
    // The largest unsigned 64-bit value must be refused, not wrapped to -1 in a signed field.
    EXPECT_TRUE(rejects([](Json& j) { j["order"] = 18446744073709551615ULL; }));
    // The JSON type decides, not the value: 6.0 and 6e0 equal six but parse as floats.
    for (const char* number : {"6.0", "6e0", "6.5", "true"})
        EXPECT_TRUE(rejects([&](Json& j) { j["digits"] = Json::parse(number); })) << number;

    // No range tests and no cleaning: odd values pass through, and unknown members are ignored.
    EXPECT_FALSE(rejects([](Json& j) {
        j["digits"] = -3;
        j["secret"] = "not base32!";
        j["extra"] = 1;
    }));
}

TEST(NewId, ThirtyTwoLowerHexCharacters) {
    const QString a = newId();
    const QString b = newId();
    EXPECT_NE(a, b);
    for (const QString& id : {a, b}) {
        ASSERT_EQ(id.size(), 32);
        for (const QChar c : id)
            EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << id.toStdString();
    }
}

TEST(Account, DiagnosticNames) {
    EXPECT_EQ(toString(OtpType::totp), QStringLiteral("OtpType.totp"));
    EXPECT_EQ(toString(OtpAlgorithm::sha256), QStringLiteral("OtpAlgorithm.sha256"));
}
