#include "core/account.h"
#include "core/date_time.h"
#include "core/otpauth_uri.h"

#include <gtest/gtest.h>

using namespace veltrin;

namespace {
struct Written {
    const char* read;    // a date-time as it may arrive (a backup, an old vault)
    const char* written; // how the app writes it back
};
} // namespace

// Whatever the reader takes comes back unchanged through the writer and the reader again, for years far
// before and after today, year 0 and the years around it included. Otherwise one imported account would be
// written in a form the next load refuses, and the whole vault would no longer open.
TEST(DateTime, EveryAcceptedDateTimeSurvivesWritingAndReadingAgain) {
    const Written cases[] = {
        {"2025-03-01T09:30:12.345678Z", "2025-03-01T09:30:12.345678Z"},
        {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
        {"1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999999Z"},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z"},
        {"0000-02-29T12:00:00Z", "0000-02-29T12:00:00.000Z"}, // year 0 (1 BC) is a leap year
        {"0000-01-01T00:00:00.5Z", "0000-01-01T00:00:00.500Z"},
        {"-0001-12-31T23:59:59Z", "-0001-12-31T23:59:59.000Z"},
        {"-0001-01-01T00:00:00+01:00", "-0002-12-31T23:00:00.000Z"},
        {"-271821-04-20T00:00:00Z", "-271821-04-20T00:00:00.000Z"},
        {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
        {"+10000-01-01T00:00:00Z", "+10000-01-01T00:00:00.000Z"},
        {"275760-09-13T00:00:00Z", "+275760-09-13T00:00:00.000Z"},
        {"2024-02-29T10:00:00", "2024-02-29T10:00:00.000"}, // local: no zone, written back without one
        {"-0500-03-01T08:00:00", "-0500-03-01T08:00:00.000"},
    };
    for (const Written& c : cases) {
        SCOPED_TRACE(c.read);
        const std::optional<DateTime> read = DateTime::parseIso(QString::fromLatin1(c.read));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->toIso(), QString::fromLatin1(c.written));
        EXPECT_EQ(DateTime::parseIso(read->toIso()), read);
    }
    // Every day of a span of years around year 0 and around 1970, one instant a day.
    for (const qint64 firstDay : {-720'000LL, -2'000LL}) {
        for (qint64 day = firstDay; day < firstDay + 1'500; ++day) {
            const DateTime value{day * 86'400'000'000LL + 45'296'789'012LL, true};
            const std::optional<DateTime> again = DateTime::parseIso(value.toIso());
            ASSERT_TRUE(again) << value.toIso().toStdString();
            ASSERT_EQ(*again, value) << value.toIso().toStdString();
        }
    }
    EXPECT_EQ(DateTime::parseIso(QStringLiteral("1970-01-01T00:00:00Z"))->micros, 0);
    EXPECT_EQ(DateTime::parseIso(QStringLiteral("0000-01-01T00:00:00Z"))->micros, -62'167'219'200'000'000LL);
}

TEST(DateTime, ImpossibleDatesAndYearsOutOfRangeAreRefused) {
    for (const char* text :
         {"2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-13-01T00:00:00Z",
          "2024-00-10T00:00:00Z", "999999-01-01T00:00:00Z", "-999999-01-01T00:00:00Z"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DateTime::parseIso(QString::fromLatin1(text)));
    }
    EXPECT_TRUE(DateTime::parseIso(QStringLiteral("2000-02-29T00:00:00Z")));
}

// The fault as a user met it: an account from a backup whose creation date lies before year 1.
TEST(DateTime, AnAccountCreatedBeforeYearOneIsStoredInAFormItReadsBack) {
    Account account(newId(), QStringLiteral("Old"), QString(), QStringLiteral("JBSWY3DPEHPK3PXP"));
    account.createdAt = *DateTime::parseIso(QStringLiteral("-0044-03-15T12:00:00Z"));
    const Account again = Account::fromJson(account.toJson());
    EXPECT_EQ(again.createdAt, account.createdAt);
    EXPECT_EQ(again.toJson(), account.toJson());
}
