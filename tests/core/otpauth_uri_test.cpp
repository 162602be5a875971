#include "core/format_error.h"
#include "core/otpauth_uri.h"

#include <gtest/gtest.h>

using namespace veltrin;

namespace {
constexpr auto kSecret = "JBFHX9CSUMMI2IFV";

// Turns both outcomes into one string, so a link that parses when it should fail shows up as
// "<accepted>" against the expected message. Only FormatError is caught; another exception type
// would escape and fail the test.
QString messageOf(const QString& link) {
    try {
        parseOtpauthUri(link);
    } catch (const FormatError& e) {
        return e.message();
    }
    return QStringLiteral("<accepted>");
}

// Fills in the shared secret wherever SECRET stands in capitals. The match is case-sensitive, so
// the parameter names "secret" and "Secret" stay as written. Decoding as UTF-8 matters for the row
// that holds raw bytes for é.
QString link(const char* rest) {
    return QString::fromUtf8(rest).replace(QStringLiteral("SECRET"), QLatin1String(kSecret));
}
} // namespace

// The type is reported in lower case and the algorithm in upper case, however the link spells
// them. Parameter names are case-sensitive, so "Secret" counts as missing. A lone base32 character
// carries 5 bits, less than one byte, hence "Secret is empty" for "A". Period and counter are
// checked for both types: a hotp link with period=0 is refused too. The 20-digit counter is too
// big for 64 bits.
TEST(ParseOtpauthUri, Errors) {
    const struct {
        const char* link;
        const char* message;
    } rows[] = {
        {"", "That is not an otpauth:// link."},
        {"https://example.com/?secret=SECRET", "That is not an otpauth:// link."},
        {"just some words", "That is not an otpauth:// link."},
        {"otpauth://[::1/x?secret=SECRET", "That is not an otpauth:// link."},
        {"otpauth://steam/ACME:jane?secret=SECRET", "Unsupported code type \"steam\"."},
        {"otpauth://STEAM/x?secret=SECRET", "Unsupported code type \"steam\"."},
        {"otpauth://totp/ACME:jane", "The link has no secret."},
        {"otpauth://totp/ACME:jane?secret=", "The link has no secret."},
        {"otpauth://totp/ACME:jane?Secret=SECRET", "The link has no secret."},
        {"otpauth://totp/x?secret=AB1C", "Not a valid base32 secret (bad character \"1\")"},
        {"otpauth://totp/x?secret=A", "Secret is empty"},
        {"otpauth://totp/x?secret=SECRET&algorithm=MD5", "Unsupported algorithm \"MD5\"."},
        {"otpauth://totp/x?secret=SECRET&algorithm=sha3", "Unsupported algorithm \"SHA3\"."},
        {"otpauth://totp/x?secret=SECRET&digits=5", "Digits must be 6, 7 or 8."},
        {"otpauth://totp/x?secret=SECRET&digits=10", "Digits must be 6, 7 or 8."},
        {"otpauth://totp/x?secret=SECRET&digits=6.0", "Digits must be 6, 7 or 8."},
        {"otpauth://totp/x?secret=SECRET&digits=six", "Digits must be 6, 7 or 8."},
        {"otpauth://totp/x?secret=SECRET&digits=", "Digits must be 6, 7 or 8."},
        {"otpauth://hotp/x?secret=SECRET&period=0", "Period must be a positive number."},
        {"otpauth://totp/x?secret=SECRET&period=-30", "Period must be a positive number."},
        {"otpauth://totp/x?secret=SECRET&counter=-1", "Counter must be zero or more."},
        {"otpauth://totp/x?secret=SECRET&counter=99999999999999999999", "Counter must be zero or more."},
        // Checks run in order: the algorithm is tested before the digits.
        {"otpauth://totp/x?secret=SECRET&digits=5&algorithm=MD5", "Unsupported algorithm \"MD5\"."},
    };
    for (const auto& r : rows)
        EXPECT_EQ(messageOf(link(r.link)), QString::fromUtf8(r.message)) << r.link;
}

// FF never occurs in UTF-8, and C3 needs a second byte after it. The position counts within the
// decoded piece, not the link: %FF follows "ACME:" and is still reported at byte 0.
TEST(ParseOtpauthUri, EscapesThatAreNotUtf8AreAFormatError) {
    EXPECT_EQ(messageOf(link("otpauth://totp/ACME:%FF?secret=SECRET")),
              QStringLiteral("Invalid UTF-8 text (at byte 0)."));
    EXPECT_EQ(messageOf(link("otpauth://totp/x?secret=SECRET&issuer=%C3")),
              QStringLiteral("Invalid UTF-8 text (at byte 0)."));
}

// The label splits at its first colon, plain or escaped, so A:B:C gives "A" and "B:C". An issuer
// parameter beats that prefix unless it is blank: "+%20+" decodes to three spaces, and ACME stays.
// A plus sign is a space only in parameter values; in the path it stays a plus. Just one slash
// after the type is dropped, so "//x" leaves "/x".
TEST(ParseOtpauthUri, IssuerAndLabel) {
    const struct {
        const char* link;
        const char* issuer;
        const char* label;
    } rows[] = {
        {"otpauth://totp/ACME:jane?secret=SECRET", "ACME", "jane"},
        {"OTPAUTH://TOTP/ACME:jane?secret=SECRET", "ACME", "jane"},
        {"otpauth://totp/ACME:jane?secret=SECRET&issuer=Other", "Other", "jane"},
        {"otpauth://totp/ACME:jane?secret=SECRET&issuer=+%20+", "ACME", "jane"},
        {"otpauth://totp/ACME%3Ajane?secret=SECRET", "ACME", "jane"},
        {"otpauth://totp/ACME%3ajane?secret=SECRET", "ACME", "jane"},
        {"otpauth://totp/A:B:C?secret=SECRET", "A", "B:C"},
        {"otpauth://totp?secret=SECRET", "", ""},
        {"otpauth://totp/?secret=SECRET", "", ""},
        {"otpauth://totp/?secret=SECRET&issuer=Given", "Given", ""},
        {"otpauth://totp/jane@example.com?secret=SECRET", "", "jane@example.com"},
        {"otpauth://totp/ACME%20Co: jane%20doe ?secret=SECRET", "ACME Co", "jane doe"},
        {"otpauth://totp/a+b:c+d?secret=SECRET&issuer=x+y", "x y", "c+d"},
        {"otpauth://totp/Caf%C3%A9:%E2%9C%93?secret=SECRET", "Café", "✓"},
        {"  otpauth://totp/Caf\xC3\xA9:j d?secret=SECRET \n", "Café", "j d"},
        {"otpauth://totp//x?secret=SECRET", "", "/x"},
    };
    for (const auto& r : rows) {
        const Account a = parseOtpauthUri(link(r.link));
        EXPECT_EQ(a.issuer, QString::fromUtf8(r.issuer)) << r.link;
        EXPECT_EQ(a.label, QString::fromUtf8(r.label)) << r.link;
    }
}

TEST(ParseOtpauthUri, ValuesAndDefaults) {
    // Lower case, spaces, dashes and trailing padding all go, leaving the secret in its plain
    // upper-case form.
    const Account d = parseOtpauthUri(link("otpauth://totp/x?secret=jbsw y3dp-ehpk 3pxp===="));
    EXPECT_EQ(d.secret, QLatin1String(kSecret));
    EXPECT_EQ(d.type, OtpType::totp);
    EXPECT_EQ(d.algorithm, OtpAlgorithm::sha1);
    EXPECT_EQ(d.digits, 6);
    EXPECT_EQ(d.period, 30);
    EXPECT_EQ(d.counter, 0);
    EXPECT_EQ(d.order, 0);
    EXPECT_TRUE(d.domains.isEmpty());
    // The link carries no id, so the parser supplies one of 32 characters.
    EXPECT_EQ(d.id.size(), 32);
    EXPECT_TRUE(d.createdAt.utc);

    // The counter decodes to " 42 " and is trimmed to 42; the period is read as hexadecimal, 16.
    // The unknown parameter foo is ignored.
    const Account h = parseOtpauthUri(link(
        "otpauth://hotp/x?secret=SECRET&algorithm=sha256&digits=7&counter=%2042%20&period=0x10&foo=bar"));
    EXPECT_EQ(h.type, OtpType::hotp);
    EXPECT_EQ(h.algorithm, OtpAlgorithm::sha256);
    EXPECT_EQ(h.digits, 7);
    EXPECT_EQ(h.counter, 42);
    EXPECT_EQ(h.period, 16);

    // A repeated name counts by its last value; "+" is a space in a value.
    const Account last =
        parseOtpauthUri(link("otpauth://totp/x?secret=AB1C&secret=SECRET&digits=6&digits=+8"));
    // The first secret, AB1C, would throw for its "1" if it were decoded, so arriving here shows
    // that it was passed over.
    EXPECT_EQ(last.digits, 8);
    EXPECT_EQ(parseOtpauthUri(link("otpauth://totp/x?secret=SECRET&algorithm=SHA512")).algorithm,
              OtpAlgorithm::sha512);
}

// A space is written as %20 in the path but as a plus in the issuer parameter, matching how the
// parser reads each place. Only the number that fits the type is written: period for totp, counter
// for hotp.
TEST(ToOtpauthUri, WritesTheLink) {
    Account a(QStringLiteral("id"), QStringLiteral("ACME Co"), QStringLiteral("jane"),
              QLatin1String(kSecret));
    EXPECT_EQ(toOtpauthUri(a),
              QStringLiteral("otpauth://totp/ACME%20Co:jane?secret=JBFHX9CSUMMI2IFV&issuer=ACME+Co"
                             "&algorithm=SHA1&digits=6&period=30"));

    // With no issuer, both the label prefix and the issuer parameter are left out.
    Account h(QStringLiteral("id"), QString(), QStringLiteral("me@x.org"), QLatin1String(kSecret),
              {.type = OtpType::hotp, .algorithm = OtpAlgorithm::sha512, .digits = 8, .counter = 9});
    EXPECT_EQ(toOtpauthUri(h),
              QStringLiteral("otpauth://hotp/me@x.org?secret=JBFHX9CSUMMI2IFV&algorithm=SHA512"
                             "&digits=8&counter=9"));
}

TEST(ToOtpauthUri, ReadsBackTheSameAccount) {
    // These names hold characters with a meaning of their own in a link (& / ? # : % + =) and text
    // beyond ASCII, so a missed escape would cut or change a field.
    const struct {
        QString issuer;
        QString label;
    } rows[] = {
        {QStringLiteral("ACME"), QStringLiteral("jane")},
        {QStringLiteral("A & B / C?#"), QStringLiteral("x:y%z+w=v")},
        {QString(), QStringLiteral("plain label")},
        {QStringLiteral("Ünï ✓ 😀"), QStringLiteral("jäne@exämple.com")},
        {QString(), QString()},
    };
    for (const auto& r : rows) {
        for (const OtpType type : {OtpType::totp, OtpType::hotp}) {
            // Digits 7, period 17 and counter 5 all differ from the defaults 6, 30 and 0, so a
            // value lost on the way can't pass unnoticed.
            const Account a(
                newId(), r.issuer, r.label, QLatin1String(kSecret),
                {.type = type, .algorithm = OtpAlgorithm::sha256, .digits = 7, .period = 17, .counter = 5});
            const Account b = parseOtpauthUri(toOtpauthUri(a));
            EXPECT_EQ(b.issuer, a.issuer) << toOtpauthUri(a).toStdString();
            EXPECT_EQ(b.label, a.label) << toOtpauthUri(a).toStdString();
            EXPECT_EQ(b.secret, a.secret);
            EXPECT_EQ(b.type, a.type);
            EXPECT_EQ(b.algorithm, a.algorithm);
            EXPECT_EQ(b.digits, a.digits);
            // The link holds just one of the two numbers, so the other can't be expected to come
            // back.
            EXPECT_EQ(type == OtpType::totp ? b.period : b.counter,
                      type == OtpType::totp ? a.period : a.counter);
            // Each parse makes a new id, so importing an account's own link gives a separate
            // account.
            EXPECT_NE(b.id, a.id);
        }
    }
}
