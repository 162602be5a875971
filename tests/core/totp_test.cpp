/*
 * Checks one-time code generation and base32 handling against fixed vectors, an external program
 * and boundary cases. Keys start as raw bytes, are base32-encoded into an Account and are decoded
 * again when a code is computed, so the account tests cover the base32 path as well as the HMAC.
 * Other tests call hotp, totpStep and secondsLeft directly with raw keys or microseconds. The
 * tests share no state, and the random ones put their inputs in the failure message or compare
 * against a second program's answer.
 */
#include "core/crypto.h"
#include "core/format_error.h"
#include "core/totp.h"

#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace veltrin;

namespace {
// Gives the decoder's message as a plain value, so a table can compare it. A secret that decodes
// without error yields the marker text, which matches no expected message and so fails the row.
QString formatErrorOf(const QString& secret) {
    try {
        base32Decode(secret);
    } catch (const FormatError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Leaves the account type unset, so the callers rely on the default being time-based. The key goes
// in as base32 text because that is the form in which an Account takes its secret.
Account totpAccount(QByteArrayView key, OtpAlgorithm algo, qint64 digits, qint64 period = 30) {
    return Account(QStringLiteral("id"), {}, {}, base32Encode(key),
                   {.algorithm = algo, .digits = digits, .period = period});
}

DateTime at(qint64 seconds) {
    return DateTime::fromUnixMicros(seconds * 1'000'000);
}
} // namespace

TEST(Hotp, Rfc4226AppendixD) {
    const QByteArray key("12345678901234567890");
    const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                              "254676", "287922", "162583", "399871", "520489"};
    // The counter is also the index into the table: counter 0 must give 755224 and counter 9 must
    // give 520489.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(hotp(key, i, OtpAlgorithm::sha1, 6), QLatin1String(expected[i])) << "counter " << i;
}

TEST(CodeAt, Rfc6238AppendixB) {
    struct Row {
        qint64 time;
        const char *sha1, *sha256, *sha512;
    };
    // The times 1111111109 and 1111111111 lie on either side of a step boundary: divided by 30
    // they give steps 37037036 and 37037037. The last time no longer fits in 32 bits.
    const Row rows[] = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    // Each algorithm has its own key, as long as its digest: 20, 32 and 64 bytes. Using the
    // 20-byte key for all three would not reproduce the table.
    const Account sha1 = totpAccount("12345678901234567890", OtpAlgorithm::sha1, 8);
    const Account sha256 = totpAccount("12345678901234567890123456789012", OtpAlgorithm::sha256, 8);
    const Account sha512 = totpAccount("1234567890123456789012345678901234567890123456789012345678901234",
                                       OtpAlgorithm::sha512, 8);
    for (const Row& r : rows) {
        EXPECT_EQ(sha1.codeAt(at(r.time)), QLatin1String(r.sha1)) << r.time;
        EXPECT_EQ(sha256.codeAt(at(r.time)), QLatin1String(r.sha256)) << r.time;
        EXPECT_EQ(sha512.codeAt(at(r.time)), QLatin1String(r.sha512)) << r.time;
    }
}

// An independent implementation decides: oathtool computes the same codes for random keys and times.
TEST(CodeAt, AgreesWithOathtool) {
    auto* rng = QRandomGenerator::global();
    const OtpAlgorithm algos[] = {OtpAlgorithm::sha1, OtpAlgorithm::sha256, OtpAlgorithm::sha512};
    const char* modes[] = {"sha1", "sha256", "sha512"};
    for (int round = 0; round < 24; ++round) {
        // Over 24 rounds each algorithm gets eight turns, and the fixed period of 30 below falls
        // on each algorithm twice.
        const int a = round % 3;
        // The upper bound of bounded is exclusive, so keys have 1 to 64 bytes, digits run from 6
        // to 8 and random periods from 1 to 119 seconds.
        const QByteArray key = randomBytes(rng->bounded(1, 65));
        const qint64 digits = 6 + rng->bounded(3);
        const qint64 period = round % 4 == 0 ? 30 : rng->bounded(1, 120);
        const qint64 time = rng->bounded(Q_INT64_C(4102444800));
        const Account account = totpAccount(key, algos[a], digits, period);

        QProcess oathtool;
        // oathtool reads the key as hex unless told otherwise, and the @ marks the time as seconds
        // since the epoch.
        oathtool.start(QStringLiteral("oathtool"),
                       {QStringLiteral("--totp=%1").arg(QLatin1String(modes[a])),
                        QStringLiteral("--digits=%1").arg(digits),
                        QStringLiteral("--time-step-size=%1s").arg(period),
                        QStringLiteral("--now=@%1").arg(time), QString::fromLatin1(key.toHex())});
        ASSERT_TRUE(oathtool.waitForFinished(10000)) << "oathtool must be installed";
        ASSERT_EQ(oathtool.exitCode(), 0) << oathtool.readAllStandardError().toStdString();
        const QString expected = QString::fromLatin1(oathtool.readAllStandardOutput()).trimmed();
        EXPECT_EQ(account.codeAt(at(time)), expected)
            << modes[a] << " key " << key.toHex().toStdString() << " digits " << digits << " period "
            << period << " time " << time;
    }
    // HOTP: oathtool's counter mode uses SHA-1.
    for (int round = 0; round < 8; ++round) {
        const QByteArray key = randomBytes(rng->bounded(1, 65));
        // Counters reach up to 2^40 - 1, so the upper half of the 8-byte counter is exercised too.
        const qint64 counter = rng->bounded(Q_INT64_C(1) << 40);
        const qint64 digits = 6 + rng->bounded(3);
        const Account account(QStringLiteral("id"), {}, {}, base32Encode(key),
                              {.type = OtpType::hotp, .digits = digits, .counter = counter});
        QProcess oathtool;
        oathtool.start(QStringLiteral("oathtool"),
                       {QStringLiteral("--hotp"), QStringLiteral("--digits=%1").arg(digits),
                        QStringLiteral("--counter=%1").arg(counter), QString::fromLatin1(key.toHex())});
        ASSERT_TRUE(oathtool.waitForFinished(10000));
        // The time passed here has no influence, since a counter-based account takes its moving
        // factor from the counter.
        EXPECT_EQ(account.codeAt(at(0)), QString::fromLatin1(oathtool.readAllStandardOutput()).trimmed());
    }
}

TEST(CodeAt, TotpStepBoundariesAndHotpStability) {
    const Account a = totpAccount("12345678901234567890", OtpAlgorithm::sha1, 6, 45);
    const QString first = a.codeAt(at(45 * 1000));
    // With a period of 45, step 1000 covers seconds 45000 to 45044, and all of them must show the
    // same code.
    for (qint64 s = 45 * 1000; s < 45 * 1001; ++s)
        EXPECT_EQ(a.codeAt(at(s)), first);
    EXPECT_NE(totpStep(45 * 1001 * 1'000'000LL, 45), totpStep((45 * 1001 - 1) * 1'000'000LL, 45));
    // The countdown runs from 45 down to 1 and does not show 0: the first instant of a step has
    // the full period left, and its last microsecond still counts as one second.
    EXPECT_EQ(secondsLeft(45 * 1000 * 1'000'000LL, 45), 45);
    EXPECT_EQ(secondsLeft((45 * 1001 - 1) * 1'000'000LL + 999'999, 45), 1);

    Account h(QStringLiteral("id"), {}, {}, base32Encode("12345678901234567890"), {.type = OtpType::hotp});
    EXPECT_EQ(h.codeAt(at(1)), h.codeAt(at(999999)));
    EXPECT_EQ(h.codeAt(at(1)), QStringLiteral("755224"));
    h.counter = 1;
    EXPECT_EQ(h.codeAt(at(1)), QStringLiteral("287082"));
}

// A period of zero, which only a hand-edited file can hold, is refused rather than crashing the app.
TEST(CodeAt, RefusesAPeriodBelowOneSecond) {
    for (const qint64 period : {qint64(0), qint64(-30)}) {
        const Account broken = totpAccount("12345678901234567890", OtpAlgorithm::sha1, 6, period);
        // The account is built outside the check, so the constructor has to accept such a period;
        // the refusal comes when a code is asked for.
        EXPECT_THROW(broken.codeAt(at(59)), std::invalid_argument);
        EXPECT_THROW(secondsLeft(59'000'000, period), std::invalid_argument);
    }
}

TEST(Hotp, KeepsLeadingZeros) {
    // Counter 1 of this key gives a value whose 6-digit code starts with zeros.
    const QByteArray key("12345678901234567890");
    // A code printed as a bare number would lose its leading zeros and come out short for roughly
    // one counter in ten, so 2000 counters would reveal missing padding.
    for (int c = 0; c < 2000; ++c) {
        const QString code = hotp(key, c, OtpAlgorithm::sha1, 7);
        ASSERT_EQ(code.size(), 7);
    }
    EXPECT_EQ(hotp(key, 1111111109 / 30, OtpAlgorithm::sha1, 8), QStringLiteral("07081804"));
}

TEST(Base32, CleaningAndDecoding) {
    const QByteArray plain = base32Decode(QStringLiteral("JBSWY3DPEHPK3PXP"));
    EXPECT_EQ(plain, QByteArray("Hello!\xDE\xAD\xBE\xEF"));
    const QString variants[] = {
        QStringLiteral("jbsw y3dp ehpk 3pxp"),
        QStringLiteral("JBSW-Y3DP-EHPK-3PXP"),
        QStringLiteral("\tjbswy3dpehpk3pxp===="),
        QStringLiteral("JBSW\u00A0Y3DP\u2003EHPK\u2028\u2029\uFEFF3PXP\u3000\r\n\v\f"),
    };
    for (const QString& v : variants)
        EXPECT_EQ(base32Decode(v), plain) << v.toStdString();

    // Each character carries 5 bits and only whole bytes are kept: 16 characters give 80 bits or
    // 10 bytes, while 26 give 130 bits, so 16 bytes with 2 bits dropped. Those dropped bits are
    // ones here, and the text is still accepted.
    EXPECT_EQ(base32Decode(QString(16, u'A')).size(), 10);
    EXPECT_EQ(base32Decode(QString(32, u'A')).size(), 20);
    EXPECT_EQ(base32Decode(QString(26, u'7')).size(), 16);
}

TEST(Base32, Errors) {
    // A lone "A" holds 5 bits, less than one byte, so it counts as empty. The last row needs the
    // message to quote a whole code point, not half of a surrogate pair.
    const struct {
        QString secret;
        QString message;
    } rows[] = {
        {QStringLiteral(""), QStringLiteral("Secret is empty")},
        {QStringLiteral("A"), QStringLiteral("Secret is empty")},
        {QStringLiteral(" = - \t"), QStringLiteral("Secret is empty")},
        {QStringLiteral("AB1C"), QStringLiteral("Not a valid base32 secret (bad character \"1\")")},
        {QStringLiteral("ab8c"), QStringLiteral("Not a valid base32 secret (bad character \"8\")")},
        {QStringLiteral("abc\u0085def"),
         QStringLiteral("Not a valid base32 secret (bad character \"\u0085\")")},
        {QStringLiteral("ab_c"), QStringLiteral("Not a valid base32 secret (bad character \"_\")")},
        {QStringLiteral("AB\U0001F600"),
         QStringLiteral("Not a valid base32 secret (bad character \"\U0001F600\")")},
    };
    for (const auto& r : rows)
        EXPECT_EQ(formatErrorOf(r.secret), r.message) << r.secret.toStdString();
}

TEST(Base32, EncodingLengthsAndRoundTrip) {
    EXPECT_EQ(base32Encode(QByteArray(10, 'x')).size(), 16);
    EXPECT_EQ(base32Encode(QByteArray(20, 'x')).size(), 32);
    // The eight one bits split into 11111 and 111, the latter filled up with zeros to 11100. Those
    // are values 31 and 28, written 7 and 4, with no padding after them.
    EXPECT_EQ(base32Encode(QByteArray(1, '\xff')), QStringLiteral("74"));
    EXPECT_EQ(base32Encode(QByteArray("Hello!\xDE\xAD\xBE\xEF")), QStringLiteral("JBSWY3DPEHPK3PXP"));
    for (int n = 1; n <= 40; ++n) {
        // Five bytes fill exactly eight characters, so these lengths, from 5 to 200 bytes, leave
        // no partial group at the end.
        const QByteArray bytes = randomBytes(n * 5);
        const QString text = base32Encode(bytes);
        EXPECT_FALSE(text.contains(u'='));
        EXPECT_EQ(base32Encode(base32Decode(text)), text);
        EXPECT_EQ(base32Decode(text), bytes);
    }
}
