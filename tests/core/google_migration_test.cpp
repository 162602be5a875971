/*
 * Checks both directions of the otpauth-migration link format. For the reader, small helpers build
 * protobuf bytes by hand, linkFor wraps them into a link, and the tests compare the accounts or
 * the FormatError text that parseGoogleMigration gives back. For the writer, lists of accounts go
 * through writeGoogleMigration, and the links are then read twice: by the app's own reader and by
 * a Python script using the protobuf library, so a mistake shared by writer and reader would still
 * show. The tests keep no state between them, but those that use the protobuf library start
 * /usr/bin/python3 on scripts in the source tree.
 */
#include "core/format_error.h"
#include "core/google_migration.h"
#include "core/otpauth_uri.h"
#include "core/totp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

using namespace veltrin;

// Readable failure output for texts.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Protobuf wire format, written by hand so that each case shows exactly the bytes it feeds in.
QByteArray varint(quint64 value) {
    QByteArray out;
    // The loop body runs before the test, so zero still gives one byte, 0x00. An empty result
    // would leave a key with no value behind it.
    do {
        const auto group = static_cast<char>(value & 0x7F);
        value >>= 7;
        // Groups of seven bits go out lowest first, and the high bit says that another follows.
        // The shift comes first so that what is left in value decides this: 300 gives 0x2C with 2
        // left, written as 0xAC, then 0x02 with nothing left.
        out.append(value ? static_cast<char>(group | 0x80) : group);
    } while (value);
    return out;
}
QByteArray key(quint64 field, int wireType) {
    // The wire type fills the low three bits and the field number sits above them: field 1 with
    // type 2 is 1 << 3 | 2 = 0x0A. The type isn't checked, because some cases ask for types the
    // reader must refuse.
    return varint(field << 3 | static_cast<quint64>(wireType));
}
QByteArray integerField(quint64 field, quint64 value) {
    // A negative int64 is passed as its unsigned 64-bit pattern, so -1 is the largest quint64 and
    // takes ten bytes.
    return key(field, 0) + varint(value);
}
QByteArray bytesField(quint64 field, const QByteArray& bytes) {
    // The length counts bytes, not characters, so a "ü" in a UTF-8 name adds two. Empty bytes
    // still give a key and a zero length, which is not the same as leaving the field out.
    return key(field, 2) + varint(static_cast<quint64>(bytes.size())) + bytes;
}
// An account entry with just a secret; cases append the fields they are about.
QByteArray entry(const QByteArray& secret) {
    // Field 1 has two meanings, depending on the level: inside an entry it is the secret, in the
    // payload around it it is a whole entry.
    return bytesField(1, secret);
}
QByteArray named(const QByteArray& secret, const QByteArray& name) {
    return entry(secret) + bytesField(2, name);
}
// The transfer payload: each entry becomes a field 1.
QByteArray payload(std::initializer_list<QByteArray> entries) {
    QByteArray out;
    // Each entry gets its own key and length, so an empty one still leaves two bytes, 0x0A 0x00.
    // The result is a plain run of fields, which lets cases join further fields on either side
    // with "+".
    for (const QByteArray& e : entries)
        out += bytesField(1, e);
    return out;
}

// The way Google Authenticator writes it: standard base64, "+", "/" and "=" percent-escaped.
QString linkFor(const QByteArray& payload) {
    // Empty payload bytes give a link that ends in "data=", the same text that the test for links
    // without data uses.
    return QStringLiteral("otpauth-migration://offline?data=") +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(payload.toBase64())));
}

QString messageOf(const QString& link) {
    // Success is turned into text as well, so one table can hold rows that expect a failure and
    // rows that expect accounts, and a link accepted by mistake shows up as "<1 accounts>". Only
    // FormatError is caught; another exception type would leave the helper and fail the test.
    try {
        const auto accounts = parseGoogleMigration(link);
        return QStringLiteral("<%1 accounts>").arg(accounts.size());
    } catch (const FormatError& e) {
        return e.message();
    }
}

std::vector<Account> read(const QByteArray& payload) {
    // The bytes take the whole path through the link, base64 and escapes included. A refused
    // payload throws, so table tests call this inside ASSERT_NO_THROW to name the row that failed.
    return parseGoogleMigration(linkFor(payload));
}

// Both test secrets are a multiple of five bytes long, so their base32 forms fill whole groups and
// need no padding: 80 bits make 16 characters, 160 bits make 32.
const QByteArray kSecret10("Hello!\xDE\xAD\xBE\xEF", 10);
constexpr auto kSecret10Base32 = "JBFHX9CSUMMI2IFV";
const QByteArray kSecret20("12345678901234567890");
constexpr auto kSecret20Base32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// The tests compare these texts whole, since messageOf keeps nothing else of the exception.
// Rewording a message in the reader means changing it here too.
constexpr auto kUnreadable = "That Google Authenticator code couldn't be read.";
constexpr auto kDamaged = "That Google Authenticator code is damaged.";
constexpr auto kNoAccounts = "That Google Authenticator code has no accounts in it.";
constexpr auto kNoSecret = "An account in that code has no secret.";
constexpr auto kMd5 = "An account in that code uses MD5, which Veltrin Auth doesn't support.";

} // namespace

TEST(ParseGoogleMigration, ReadsAnExportMadeByTheProtobufLibrary) {
    // The fixture script compiles the export's message layout with protoc and serialises three
    // accounts (and a negative batch id, a ten-byte varint) with the protobuf runtime.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VELTRIN_SOURCE_DIR "/tests/core/fixtures/migration_link.py")});
    // A script that cannot be started also ends up here, because waitForFinished then returns
    // false. The exit code means something only after the process has finished, so this check
    // comes first.
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QString link = QString::fromUtf8(python.readAllStandardOutput());
    // Checked before parsing, so that trouble in the script is not mistaken for trouble in the
    // reader. A line break at the end of the output would do no harm, as the reader takes links
    // with white space around them.
    ASSERT_TRUE(link.startsWith(QStringLiteral("otpauth-migration://offline?data="))) << link.toStdString();

    const auto accounts = parseGoogleMigration(link);
    // Fatal on a wrong count, because the lines below index the accounts directly.
    ASSERT_EQ(accounts.size(), 3u);

    const Account& jane = accounts[0];
    EXPECT_EQ(jane.issuer, QStringLiteral("ACME Co"));
    EXPECT_EQ(jane.label, QStringLiteral("jane@example.com"));
    EXPECT_EQ(jane.secret, QLatin1String(kSecret10Base32));
    EXPECT_EQ(jane.type, OtpType::totp);
    EXPECT_EQ(jane.algorithm, OtpAlgorithm::sha1);
    EXPECT_EQ(jane.digits, 6);

    const Account& bob = accounts[1];
    EXPECT_EQ(bob.issuer, QStringLiteral("Example"));
    EXPECT_EQ(bob.label, QStringLiteral("bob"));
    EXPECT_EQ(bob.secret, QLatin1String(kSecret20Base32));
    EXPECT_EQ(bob.type, OtpType::hotp);
    EXPECT_EQ(bob.algorithm, OtpAlgorithm::sha256);
    EXPECT_EQ(bob.digits, 8);
    // A counter other than zero, on the one HOTP account, shows that field 7 arrives when the
    // protobuf library wrote it.
    EXPECT_EQ(bob.counter, 42);

    const Account& anna = accounts[2];
    EXPECT_EQ(anna.issuer, QStringLiteral("Zürich Bank"));
    EXPECT_EQ(anna.label, QStringLiteral("anna"));
    // The 52 characters hold 260 bits, which is 32 bytes and four spare bits. Unlike the two
    // shared secrets, this one does not end on a whole base32 group.
    EXPECT_EQ(anna.secret, QStringLiteral("AEBAGBAFAYDQQCIKBMGA2DQPCAIREEYUCULBOGAZDINRYHI6D4QA"));
    EXPECT_EQ(anna.type, OtpType::totp);
    EXPECT_EQ(anna.algorithm, OtpAlgorithm::sha512);
    EXPECT_EQ(anna.digits, 6);
}

TEST(ParseGoogleMigration, EveryWayOfWritingTheDataReadsTheSame) {
    // The payload's base64 is "CgqKX/f6+/d0+/i=": it has "+", "/" and padding.
    const QByteArray secret(7, '\xFB');
    // Ties the literal links below to known bytes: an outer key and length, an inner key and
    // length and seven secret bytes make 11 bytes, so base64 gives 15 characters and one "=". If
    // the helpers changed, this line would fail before the links did.
    ASSERT_EQ(payload({entry(secret)}).toBase64(), QByteArray("CgqKX/f6+/d0+/i="));
    // None of these differences may matter: upper or lower case in escapes, bare characters,
    // spaces where a "+" was taken for one, the URL-safe "-" and "_" (even mixed with the standard
    // pair), missing padding, other parameters around the data, and white space around the link, a
    // no-break space included.
    const char* forms[] = {
        "otpauth-migration://offline?data=CgkKB%2Fv7%2B%2Fv7%2B%2Fs%3D",
        "otpauth-migration://offline?data=CgkKB%2fv7%2b%2fv7%2b%2fs%3d",
        "otpauth-migration://offline?data=CgqKX/f6+/d0+/i=",
        "otpauth-migration://offline?data=CgkKB/v7%20/v7%20/s=",
        "otpauth-migration://offline?data=CgkKB/v7 /v7 /s=",
        "otpauth-migration://offline?data=CgkKB_v7-_v7-_s",
        "otpauth-migration://offline?data=CgkKB_v7-_v7-_s%3D",
        "otpauth-migration://offline?data=CgkKB/v7-_v7+/s",
        // Escaped twice: the base64 reader takes escapes of its own characters.
        "otpauth-migration://offline?data=CgkKB%252Fv7%252B%252Fv7%252B%252Fs%253D",
        "otpauth-migration://offline?version=1&data=CgkKB%2Fv7%2B%2Fv7%2B%2Fs%3D&batch=0",
        " \n\totpauth-migration://offline?data=CgkKB%2Fv7%2B%2Fv7%2B%2Fs%3D\u00A0\r\n",
    };
    for (const char* form : forms) {
        std::vector<Account> accounts;
        // The list is declared outside so that the macro's statement can fill it. The literals are
        // decoded as UTF-8 because the last form holds a no-break space.
        ASSERT_NO_THROW(accounts = parseGoogleMigration(QString::fromUtf8(form))) << form;
        ASSERT_EQ(accounts.size(), 1u) << form;
        // Seven bytes are 56 bits, so the base32 text has 12 characters, the last one partly
        // filled, and no "=" is added.
        EXPECT_EQ(accounts[0].secret, QStringLiteral("7P57X6737P5Q")) << form;
    }
}

TEST(ParseGoogleMigration, LinksThatCannotBeRead) {
    // These links fail before a single protobuf field is read: the first two in the address
    // itself, the others in the escapes or the base64. Padding may be complete or absent, but
    // nothing between: two characters in the last group go with two "=" or none, so one and three
    // are both refused.
    const char* links[] = {
        "otpauth-migration://[::1/offline?data=CgkKB%2Fv7%2B%2Fv7%2B%2Fs%3D",
        "otpauth-migration://exa mple/?data=CgA=",
        "otpauth-migration://offline?data=CgA!",
        "otpauth-migration://offline?data=C",     // one character short of a byte
        "otpauth-migration://offline?data=CgAKB", // likewise after whole groups
        "otpauth-migration://offline?data=YQ=",   // padding given, but not all of it
        "otpauth-migration://offline?data=YQ===",
        "otpauth-migration://offline?data=Y===",
        "otpauth-migration://offline?data==",
        "otpauth-migration://offline?data=YQ==YQ==", // padding before the end
        "otpauth-migration://offline?data=YQ%3D%3DYQ",
        "otpauth-migration://offline?data=CgA%2521", // an escape of a character outside base64
        "otpauth-migration://offline?data=CgA%25",   // an escape cut short
        "otpauth-migration://offline?data=CgA%252",
        "otpauth-migration://offline?data=CgA%25zz",
        "otpauth-migration://offline?data=CgAK%09Ag",
        "otpauth-migration://offline?data=CgAK%0AAg",
        "otpauth-migration://offline?data=Cg%C3%A9A",
        "otpauth-migration://offline?data=Cg%FFAA", // an escape that is not UTF-8
        "otpauth-migration://offline?data%FF=CgA=",
    };
    for (const char* link : links)
        EXPECT_EQ(messageOf(QString::fromUtf8(link)), QLatin1String(kUnreadable)) << link;
}

TEST(ParseGoogleMigration, LinksWithoutData) {
    // Missing data counts as a code without accounts, not as one that can't be read, and blank
    // text is treated the same. The parameter name must match exactly: "Data" and "datum" carry
    // data that reads well under "data", and still nothing is found.
    const char* links[] = {
        "otpauth-migration://offline",
        "otpauth-migration://offline?data=",
        "otpauth-migration://offline?data",
        "otpauth-migration://offline?Data=CgkKB%2Fv7%2B%2Fv7%2B%2Fs%3D",
        "otpauth-migration://offline?datum=CgkKB%2Fv7%2B%2Fv7%2B%2Fs%3D",
        "  ",
        "",
    };
    for (const char* link : links)
        EXPECT_EQ(messageOf(QString::fromUtf8(link)), QLatin1String(kNoAccounts)) << link;
}

TEST(ParseGoogleMigration, PayloadFailures) {
    // Most faulty rows also hold this valid entry. A reader that passed over the fault would
    // return an account, and the row would fail with a count instead of a message.
    const QByteArray good = entry(kSecret10);
    // Each entry is 12 bytes, plus two for its key and length, so the two make 28. Cutting three
    // bytes or one leaves the second length promising more than is there. The whole first entry
    // must not be returned on its own: a link is read completely or refused.
    const QByteArray wholePayload = payload({good, good});
    // The two huge lengths must not slip past the bounds check: 2^64 - 1 added to a position wraps
    // round to a smaller one, and 2^63 turns negative as a signed 64-bit number. The last rows fix
    // the order of the checks: entries are judged front to back, and within one entry the missing
    // secret is reported before MD5.
    const struct {
        const char* what;
        QByteArray payload;
        // What a wrong wire type means depends on the level. In the payload, field 1 as a varint
        // is skipped like an unknown field and leaves no accounts. Inside an entry, a known field
        // of the wrong type is damage.
        const char* message;
    } rows[] = {
        // Wire types that the format does not use, in the payload and in an entry.
        {"group start", key(9, 3) + payload({good}), kDamaged},
        {"group end", payload({good}) + key(9, 4), kDamaged},
        {"wire type 6", key(2, 6), kDamaged},
        {"wire type 7", key(1, 7) + payload({good}), kDamaged},
        {"wire type 3 in an entry", payload({good + key(12, 3)}), kDamaged},
        {"wire type 7 in an entry", payload({key(12, 7) + good}), kDamaged},
        // Data cut short.
        {"key cut in its varint", QByteArray("\x8A"), kDamaged},
        {"length missing", QByteArray("\x0A"), kDamaged},
        {"varint value cut", integerField(2, 1) + key(3, 0), kDamaged},
        {"varint value cut in its continuation", key(2, 0) + QByteArray("\xFF\xFF"), kDamaged},
        {"last entry cut short", wholePayload.left(wholePayload.size() - 3), kDamaged},
        {"entry length one past the end", wholePayload.left(wholePayload.size() - 1), kDamaged},
        {"secret cut inside an entry", payload({key(1, 2) + varint(40) + kSecret10}), kDamaged},
        {"length that wraps around", key(1, 2) + varint(std::numeric_limits<quint64>::max()) + good,
         kDamaged},
        {"length of 2^63", key(1, 2) + varint(quint64(1) << 63) + good, kDamaged},
        // Entry fields of the wrong wire type.
        {"secret as a varint", payload({integerField(1, 5) + good}), kDamaged},
        {"name as a varint", payload({good + integerField(2, 1)}), kDamaged},
        {"issuer as a varint", payload({good + integerField(3, 1)}), kDamaged},
        {"hash as bytes", payload({good + bytesField(4, "\x01")}), kDamaged},
        {"digits as bytes", payload({good + bytesField(5, "")}), kDamaged},
        {"type as bytes", payload({good + bytesField(6, "\x02")}), kDamaged},
        {"counter as bytes", payload({good + bytesField(7, "\x01")}), kDamaged},
        // No entries.
        {"empty payload", QByteArray(), kNoAccounts},
        {"only version and batch fields", integerField(2, 1) + integerField(3, 1) + integerField(4, 0),
         kNoAccounts},
        {"field 1 as a varint", integerField(1, 7), kNoAccounts},
        {"entries under another field number", bytesField(2, good) + bytesField(9, good), kNoAccounts},
        {"a fixed-size skip running past the end", key(1, 1) + QByteArray("abc"), kNoAccounts},
        // Entries without a secret.
        {"empty entry", payload({QByteArray()}), kNoSecret},
        {"entry without field 1", payload({bytesField(2, "ACME:jane") + integerField(6, 2)}), kNoSecret},
        {"empty secret", payload({entry(QByteArray())}), kNoSecret},
        {"empty secret last", payload({good + bytesField(1, QByteArray())}), kNoSecret},
        {"no secret in the second entry", payload({good, bytesField(2, "x")}), kNoSecret},
        {"no secret is found before MD5", payload({bytesField(2, "x") + integerField(4, 4)}), kNoSecret},
        // MD5.
        {"MD5", payload({good + integerField(4, 4)}), kMd5},
        {"MD5 in the second entry", payload({good, good + integerField(4, 4)}), kMd5},
        {"MD5 overridden by SHA-1 is fine", payload({good + integerField(4, 4) + integerField(4, 1)}),
         "<1 accounts>"},
        {"a damaged entry after an MD5 one", payload({good + integerField(4, 4)}) + key(1, 2), kMd5},
    };
    // linkFor always produces sound base64, so whatever goes wrong here comes from the payload
    // bytes and not from the link.
    for (const auto& r : rows)
        EXPECT_EQ(messageOf(linkFor(r.payload)), QString::fromUtf8(r.message)) << r.what;
}

TEST(ParseGoogleMigration, MalformedUtf8PassesOnTheDecodersMessage) {
    // The position counts bytes from the start of the field, not of the payload: "ACME:" fills
    // bytes 0 to 4, so the bad one is at 5.
    EXPECT_EQ(messageOf(linkFor(payload({named(kSecret10, "ACME:\xFF")}))),
              QStringLiteral("Invalid UTF-8 text (at byte 5)."));
    // A lead byte that promises a second byte which never comes is reported at the lead byte.
    EXPECT_EQ(messageOf(linkFor(payload({entry(kSecret10) + bytesField(3, "\xC3")}))),
              QStringLiteral("Invalid UTF-8 text (at byte 0)."));
    // Overlong form of "/" and an encoded surrogate.
    EXPECT_EQ(messageOf(linkFor(payload({named(kSecret10, "\xC0\xAF")}))),
              QStringLiteral("Invalid UTF-8 text (at byte 0)."));
    // The position is that of the first byte of the bad sequence. 0xED could begin a valid
    // character and only the byte after it makes this a surrogate, yet 1 is expected, right after
    // the "a".
    EXPECT_EQ(messageOf(linkFor(payload({named(kSecret10, "a\xED\xA0\x80")}))),
              QStringLiteral("Invalid UTF-8 text (at byte 1)."));
    // A bad first occurrence fails even when a later one would replace it.
    EXPECT_EQ(messageOf(linkFor(payload({named(kSecret10, "\xFF") + bytesField(2, "jane")}))),
              QStringLiteral("Invalid UTF-8 text (at byte 0)."));
}

TEST(ParseGoogleMigration, AnEntryWithOnlyASecretTakesTheDefaults) {
    // Taken on both sides of the call, so that the creation time can be checked against a range
    // without knowing the exact moment.
    const DateTime before = DateTime::nowUtc();
    const auto accounts = read(payload({entry(kSecret10), entry(kSecret20)}));
    const DateTime after = DateTime::nowUtc();
    ASSERT_EQ(accounts.size(), 2u);
    // 32 lower-case hex digits, which is 128 bits.
    const QRegularExpression hexId(QStringLiteral("^[0-9a-f]{32}$"));
    for (const Account& a : accounts) {
        EXPECT_TRUE(hexId.match(a.id).hasMatch()) << a.id.toStdString();
        EXPECT_EQ(a.type, OtpType::totp);
        EXPECT_EQ(a.issuer, QString());
        EXPECT_EQ(a.label, QString());
        EXPECT_EQ(a.algorithm, OtpAlgorithm::sha1);
        EXPECT_EQ(a.digits, 6);
        EXPECT_EQ(a.period, 30);
        EXPECT_EQ(a.counter, 0);
        EXPECT_TRUE(a.domains.isEmpty());
        // Both accounts keep order 0. The reader does not number them; their sequence is only that
        // of the returned list.
        EXPECT_EQ(a.order, 0);
        // The flag matters for the two checks that follow, since micros of a local time could not
        // be compared with those of nowUtc.
        EXPECT_TRUE(a.createdAt.utc);
        EXPECT_GE(a.createdAt.micros, before.micros);
        EXPECT_LE(a.createdAt.micros, after.micros);
    }
    // Two entries of one link must not share an id, even though they are created in the same call.
    EXPECT_NE(accounts[0].id, accounts[1].id);
    // Raw secret bytes become unpadded base32: 10 bytes → 16 characters, 20 → 32.
    EXPECT_EQ(accounts[0].secret, QLatin1String(kSecret10Base32));
    EXPECT_EQ(accounts[1].secret, QLatin1String(kSecret20Base32));
}

TEST(ParseGoogleMigration, HashLengthTypeAndCounter) {
    // All 64 bits set is how the wire carries an int64 of -1.
    const quint64 minusOne = std::numeric_limits<quint64>::max();
    // In the long varints, 0xAA gives 0x2A = 42 and the 0x80 bytes add zeros. The tenth byte lands
    // at bit 63, where only its lowest bit fits, so 0x7F there gives the smallest int64 plus 42.
    // An eleventh byte would land at bit 70 and must be dropped rather than shifted, as C++ leaves
    // a shift of 64 or more undefined.
    const struct {
        const char* what;
        // Varints that end in a zero byte are built with an explicit length; otherwise QByteArray
        // would stop at that zero and the value would be cut short. In the eleven-byte key, 0xB0
        // gives 0x30 = 48 = 6 << 3, so it is field 6 as a varint, and the 1 after it selects HOTP.
        QByteArray fields;
        OtpType type;
        // An unknown hash number falls back to SHA-1, while 4 is refused as MD5 in the failure
        // table. The number is compared at full width: 2^32 + 2 cut to 32 bits would be 2 and pass
        // for SHA-256.
        OtpAlgorithm algorithm;
        qint64 digits;
        qint64 counter;
    } rows[] = {
        {"all given as zero",
         integerField(4, 0) + integerField(5, 0) + integerField(6, 0) + integerField(7, 0), OtpType::totp,
         OtpAlgorithm::sha1, 6, 0},
        {"SHA-1", integerField(4, 1), OtpType::totp, OtpAlgorithm::sha1, 6, 0},
        {"SHA-256", integerField(4, 2), OtpType::totp, OtpAlgorithm::sha256, 6, 0},
        {"SHA-512", integerField(4, 3), OtpType::totp, OtpAlgorithm::sha512, 6, 0},
        {"unknown hash", integerField(4, 5), OtpType::totp, OtpAlgorithm::sha1, 6, 0},
        {"hash 2 plus 2^32 is not SHA-256", integerField(4, (quint64(1) << 32) + 2), OtpType::totp,
         OtpAlgorithm::sha1, 6, 0},
        {"six digits", integerField(5, 1), OtpType::totp, OtpAlgorithm::sha1, 6, 0},
        {"eight digits", integerField(5, 2), OtpType::totp, OtpAlgorithm::sha1, 8, 0},
        {"unknown length", integerField(5, 3), OtpType::totp, OtpAlgorithm::sha1, 6, 0},
        {"TOTP", integerField(6, 2), OtpType::totp, OtpAlgorithm::sha1, 6, 0},
        {"unknown type", integerField(6, 3), OtpType::totp, OtpAlgorithm::sha1, 6, 0},
        {"HOTP at 42", integerField(6, 1) + integerField(7, 42), OtpType::hotp, OtpAlgorithm::sha1, 6, 42},
        {"a counter on a TOTP entry is kept", integerField(7, 7), OtpType::totp, OtpAlgorithm::sha1, 6, 7},
        {"the last occurrence counts",
         integerField(4, 3) + integerField(4, 2) + integerField(5, 2) + integerField(5, 1) +
             integerField(7, 1) + integerField(7, 9),
         OtpType::totp, OtpAlgorithm::sha256, 6, 9},
        {"everything at once",
         integerField(7, 5) + integerField(6, 1) + integerField(5, 2) + integerField(4, 3), OtpType::hotp,
         OtpAlgorithm::sha512, 8, 5},
        // int64 as protobuf writes it: ten bytes for a negative number.
        {"counter -1", integerField(6, 1) + integerField(7, minusOne), OtpType::hotp, OtpAlgorithm::sha1, 6,
         -1},
        {"largest counter", integerField(7, quint64(std::numeric_limits<qint64>::max())), OtpType::totp,
         OtpAlgorithm::sha1, 6, std::numeric_limits<qint64>::max()},
        // Non-minimal varints: groups past 64 bits are read and add nothing; the tenth adds only its low bit.
        {"counter 42 in twelve bytes",
         key(7, 0) + QByteArray("\xAA\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x00", 12), OtpType::totp,
         OtpAlgorithm::sha1, 6, 42},
        {"high bits in the eleventh byte",
         key(7, 0) + QByteArray("\xAA\x80\x80\x80\x80\x80\x80\x80\x80\x80\x7F", 11), OtpType::totp,
         OtpAlgorithm::sha1, 6, 42},
        {"the tenth byte sets bit 63", key(7, 0) + QByteArray("\xAA\x80\x80\x80\x80\x80\x80\x80\x80\x7F", 10),
         OtpType::totp, OtpAlgorithm::sha1, 6, std::numeric_limits<qint64>::min() + 42},
        {"a key in eleven bytes", QByteArray("\xB0\x80\x80\x80\x80\x80\x80\x80\x80\x80\x00", 11) + varint(1),
         OtpType::hotp, OtpAlgorithm::sha1, 6, 0},
        // Fields the app does not know, of every wire type it skips or reads.
        {"unknown fields",
         integerField(8, 2) + bytesField(9, "x") + key(10, 1) + QByteArray(8, '\x02') + key(11, 5) +
             QByteArray(4, '\x02') + integerField(1000, 1),
         OtpType::totp, OtpAlgorithm::sha1, 6, 0},
    };
    for (const auto& r : rows) {
        std::vector<Account> accounts;
        // The row's fields follow the secret inside the same entry; they are not fields of the
        // payload.
        ASSERT_NO_THROW(accounts = read(payload({entry(kSecret10) + r.fields}))) << r.what;
        ASSERT_EQ(accounts.size(), 1u) << r.what;
        const Account& a = accounts[0];
        EXPECT_EQ(a.type, r.type) << r.what;
        EXPECT_EQ(a.algorithm, r.algorithm) << r.what;
        EXPECT_EQ(a.digits, r.digits) << r.what;
        EXPECT_EQ(a.counter, r.counter) << r.what;
        // No row sets a period, so the default of 30 seconds must come out, for HOTP as well.
        EXPECT_EQ(a.period, 30) << r.what;
        EXPECT_EQ(a.secret, QLatin1String(kSecret10Base32)) << r.what;
    }
}

TEST(ParseGoogleMigration, IssuerAndLabel) {
    // An issuer field that isn't empty wins over the prefix in the name, but the prefix is cut
    // from the label all the same: "ACME:jane" with "Other" gives "Other" and "jane". An empty
    // field counts as absent, so the prefix is used. Only the first colon splits, hence "A:B:C"
    // gives "A" and "B:C".
    const struct {
        const char* name;
        const char* issuer; // nullptr: no field 3
        const char* wantIssuer;
        const char* wantLabel;
    } rows[] = {
        {"ACME:jane", nullptr, "ACME", "jane"},
        {"ACME:jane", "", "ACME", "jane"},
        {"ACME:jane", "Other", "Other", "jane"},
        {"jane", "ACME", "ACME", "jane"},
        {"jane", nullptr, "", "jane"},
        {"A:B:C", nullptr, "A", "B:C"},
        {":jane", nullptr, "", "jane"},
        {"ACME:", nullptr, "ACME", ""},
        {"  ACME Co : jane doe\t", nullptr, "ACME Co", "jane doe"},
        {" jane ", "\u00A0ACME\u3000", "ACME", "jane"},
        // The issuer is tested for emptiness before it is trimmed.
        {"ACME:jane", "  ", "", "jane"},
        {"Zürich Bank:jörg@example.ch", nullptr, "Zürich Bank", "jörg@example.ch"},
        {"", nullptr, "", ""},
    };
    for (const auto& r : rows) {
        QByteArray e = named(kSecret10, r.name);
        // A null pointer leaves the field out, while an empty text writes it with length zero. The
        // table needs both, as the wire tells them apart and the result must not.
        if (r.issuer)
            e += bytesField(3, r.issuer);
        const auto accounts = read(payload({e}));
        ASSERT_EQ(accounts.size(), 1u);
        EXPECT_EQ(accounts[0].issuer, QString::fromUtf8(r.wantIssuer)) << r.name;
        EXPECT_EQ(accounts[0].label, QString::fromUtf8(r.wantLabel)) << r.name;
    }
}

TEST(ParseGoogleMigration, PayloadLayout) {
    const QByteArray first = named(kSecret10, "ACME:one");
    const QByteArray second = named(kSecret20, "ACME:two");
    const QByteArray third = named(kSecret10, "ACME:three");
    // The filler in the second row is 0x0A, the very byte that starts an entry. A skip that went
    // too short would land on it and read an entry that isn't there, instead of failing unnoticed.
    const struct {
        const char* what;
        QByteArray payload;
    } rows[] = {
        {"entries only", payload({first, second, third})},
        {"fixed-size fields before the entries", key(6, 1) + QByteArray(8, '\x0A') + key(7, 5) +
                                                     QByteArray(4, '\x0A') + payload({first, second, third})},
        {"version and batch fields around the entries",
         integerField(2, 1) + payload({first}) + integerField(3, 1) + payload({second}) +
             integerField(5, std::numeric_limits<quint64>::max()) + payload({third}) + integerField(4, 0)},
        {"a field 1 varint and other bytes fields between them",
         payload({first}) + integerField(1, 3) + bytesField(6, "x") + payload({second, third})},
        // A skip past the end is the end of the message, not damage.
        {"an 8-byte skip running past the end",
         payload({first, second, third}) + key(9, 1) + QByteArray("abc")},
        {"a 4-byte skip running past the end", payload({first, second, third}) + key(9, 5)},
    };
    for (const auto& r : rows) {
        std::vector<Account> accounts;
        ASSERT_NO_THROW(accounts = read(r.payload)) << r.what;
        // Three accounts are expected from every layout, so a row fails both when an entry is lost
        // and when foreign bytes are taken for one.
        ASSERT_EQ(accounts.size(), 3u) << r.what;
        EXPECT_EQ(accounts[0].label, QStringLiteral("one")) << r.what;
        EXPECT_EQ(accounts[1].label, QStringLiteral("two")) << r.what;
        // The middle secret is longer than its neighbours', which shows that each secret stays
        // with its own label.
        EXPECT_EQ(accounts[1].secret, QLatin1String(kSecret20Base32)) << r.what;
        EXPECT_EQ(accounts[2].label, QStringLiteral("three")) << r.what;
    }
}

namespace {
AccountPtr account(const QString& issuer, const QString& label, const QString& secret,
                   AccountOptions options = {}) {
    // Each call makes a new id. Options left out keep the defaults of AccountOptions, so a case
    // names only what it is about.
    return std::make_shared<Account>(newId(), issuer, label, secret, std::move(options));
}

// A usual account: a 20-byte secret and short names, about 60 bytes of payload.
AccountPtr usual(int n) {
    // One letter repeated twenty times, starting again at "a" after 26 accounts. With n from 0 to
    // 9 the names have equal lengths, and so the accounts have equal sizes, which the batch test
    // counts on.
    return account(QStringLiteral("Service %1").arg(n), QStringLiteral("user%1@example.com").arg(n),
                   base32Encode(QByteArray(20, char('a' + n % 26))));
}

// Every account the links hold, read back by our own reader, in order.
std::vector<Account> readBack(const std::vector<QString>& links) {
    // A link the reader refuses throws out of here and fails the calling test. The accounts can be
    // moved from, because the list parsed in the loop header is a temporary that lives until the
    // inner loop ends.
    std::vector<Account> all;
    for (const QString& link : links)
        for (Account& a : parseGoogleMigration(link))
            all.push_back(std::move(a));
    return all;
}

// The independent reader: each link decoded by the protobuf library, as JSON.
std::vector<QJsonObject> decodeWithProtobuf(const std::vector<QString>& links) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VELTRIN_SOURCE_DIR "/tests/core/fixtures/read_migration.py")});
    QStringList lines(links.begin(), links.end());
    // The script gets one link per line and answers with one JSON object per line, so payload b
    // belongs to link b.
    python.write((lines.join(u'\n') + u'\n').toUtf8());
    // Closing the channel marks the end of the input. A script that reads to the end would
    // otherwise wait until the time limit below.
    python.closeWriteChannel();
    std::vector<QJsonObject> payloads;
    if (!python.waitForFinished(60000)) {
        // Fatal assertions work only in functions that return void, so the failure is recorded
        // here and an empty list returned. The callers then stop at their check of the number of
        // payloads.
        ADD_FAILURE() << "the protobuf reader did not finish";
        return payloads;
    }
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    for (const QByteArray& line : python.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            payloads.push_back(QJsonDocument::fromJson(line).object());
    // A line that isn't valid JSON becomes an empty object, so it still counts as a payload and
    // shows up as missing fields in the caller.
    return payloads;
}
} // namespace

TEST(WriteGoogleMigration, BothReadersReadBackEveryAccount) {
    const AccountList accounts = {
        account(QStringLiteral("ACME Co"), QStringLiteral("jane@example.com"),
                QStringLiteral("JBFHX9CSUMMI2IFV")),
        account(QStringLiteral("Example"), QStringLiteral("bob"), QLatin1String(kSecret20Base32),
                {.type = OtpType::hotp, .algorithm = OtpAlgorithm::sha256, .digits = 8, .counter = 42}),
        account(QStringLiteral("Zürich Bank"), QStringLiteral("jörg"), base32Encode(QByteArray(64, '\x5A')),
                {.algorithm = OtpAlgorithm::sha512}),
        // Colons: the reader splits a name at its first one.
        account(QStringLiteral("Shop"), QStringLiteral("team:ops"), QStringLiteral("JBFHX9CSUMMI2IFV")),
        account(QString(), QStringLiteral("a:b"), QStringLiteral("JBFHX9CSUMMI2IFV")),
        account(QStringLiteral("A:B"), QStringLiteral("c:d"), QStringLiteral("JBFHX9CSUMMI2IFV")),
        account(QStringLiteral("A:B"), QStringLiteral("plain"), QStringLiteral("JBFHX9CSUMMI2IFV")),
        // Only one of the two names, and neither.
        account(QStringLiteral("Issuer only"), QString(), QStringLiteral("JBFHX9CSUMMI2IFV")),
        account(QString(), QStringLiteral("label only"), QStringLiteral("JBFHX9CSUMMI2IFV")),
        account(QString(), QString(), QStringLiteral("GEZDGNBV")),
        // HOTP at zero and at the largest counter; 8-digit TOTP with a counter left over from its past.
        account(QStringLiteral("Bank"), QStringLiteral("x"), QStringLiteral("JBFHX9CSUMMI2IFV"),
                {.type = OtpType::hotp}),
        account(QStringLiteral("Bank"), QStringLiteral("y"), QStringLiteral("JBFHX9CSUMMI2IFV"),
                {.type = OtpType::hotp, .counter = std::numeric_limits<qint64>::max()}),
        account(QStringLiteral("Cloud"), QStringLiteral("z"), QStringLiteral("JBFHX9CSUMMI2IFV"),
                {.digits = 8, .counter = 3}),
    };
    // A code takes ten accounts at most, so thirteen need at least two. That makes the order
    // across the seam between links part of this test.
    const std::vector<QString> links = writeGoogleMigration(accounts);
    ASSERT_GE(links.size(), 2u) << "thirteen accounts take more than one code";

    const std::vector<Account> ours = readBack(links);
    const std::vector<QJsonObject> payloads = decodeWithProtobuf(links);
    ASSERT_EQ(payloads.size(), links.size());
    std::vector<QJsonObject> entries;
    // The entries of all links are joined into one list, so that entry i can be held against
    // account i whichever link carried it.
    for (const QJsonObject& payload : payloads)
        for (const QJsonValue& entry : payload[u"accounts"].toArray())
            entries.push_back(entry.toObject());
    // Both counts are fatal checks, since the loop indexes all three lists with the same i.
    ASSERT_EQ(ours.size(), accounts.size());
    ASSERT_EQ(entries.size(), accounts.size());
    for (size_t i = 0; i < accounts.size(); ++i) {
        const Account& want = *accounts[i];
        const Account& got = ours[i];
        const std::string what = (want.issuer + u'/' + want.label).toStdString();
        EXPECT_EQ(got.issuer, want.issuer) << what;
        EXPECT_EQ(got.label, want.label) << what;
        // Compared as bytes, because base32 text can differ in case or padding and still mean the
        // same secret.
        EXPECT_EQ(base32Decode(got.secret), base32Decode(want.secret)) << what;
        EXPECT_EQ(got.type, want.type) << what;
        EXPECT_EQ(got.algorithm, want.algorithm) << what;
        EXPECT_EQ(got.digits, want.digits) << what;
        // The counter is checked for TOTP accounts too: the last one has a leftover 3 that must
        // survive the trip.
        EXPECT_EQ(got.counter, want.counter) << what;

        // The protobuf library sees the same values under the format's own names.
        const QJsonObject& entry = entries[i];
        EXPECT_EQ(QByteArray::fromHex(entry[u"secret"].toString().toLatin1()), base32Decode(want.secret))
            << what;
        EXPECT_EQ(entry[u"issuer"].toString(), want.issuer) << what;
        // The name may carry something before the label. The reader splits at the first colon, so
        // a bare "team:ops" would come back as "ops". Nor would "A:B:c:d" do for issuer "A:B" and
        // label "c:d", since its label would be read as "B:c:d".
        EXPECT_TRUE(entry[u"name"].toString().endsWith(want.label)) << what;
        EXPECT_EQ(entry[u"algorithm"].toString(), want.algorithm == OtpAlgorithm::sha1 ? u"ALGORITHM_SHA1"
                                                  : want.algorithm == OtpAlgorithm::sha256
                                                      ? u"ALGORITHM_SHA256"
                                                      : u"ALGORITHM_SHA512")
            << what;
        EXPECT_EQ(entry[u"digits"].toString(), want.digits == 8 ? u"DIGIT_COUNT_EIGHT" : u"DIGIT_COUNT_SIX")
            << what;
        EXPECT_EQ(entry[u"type"].toString(), want.type == OtpType::hotp ? u"OTP_TYPE_HOTP" : u"OTP_TYPE_TOTP")
            << what;
        // Protobuf's JSON form writes 64-bit integers as text. As a JSON number read into a
        // double, the largest counter, 2^63 - 1, would lose its last digits.
        EXPECT_EQ(entry[u"counter"].toString().toLongLong(), want.counter) << what;
    }
    // A name is the label itself unless the label has a colon of its own.
    EXPECT_EQ(entries[0][u"name"].toString(), QStringLiteral("jane@example.com"));
}

TEST(WriteGoogleMigration, BatchesKeepEachCodeSmall) {
    // Longer than the 450-byte limit by itself, so no code that holds this account can stay below
    // it.
    const QString longName(600, u'n');
    const struct {
        const char* what;
        AccountList accounts;
        // Seven usual accounts of about 60 bytes make some 420, and an eighth would bring the code
        // to about 480, past the limit of 450. Tiny accounts run into the other limit, ten to a
        // code, long before the size matters.
        std::vector<int> batches; // accounts in each link
    } rows[] = {
        {"one account", {usual(0)}, {1}},
        {"seven usual accounts fill a code",
         {usual(0), usual(1), usual(2), usual(3), usual(4), usual(5), usual(6)},
         {7}},
        {"the eighth starts another",
         {usual(0), usual(1), usual(2), usual(3), usual(4), usual(5), usual(6), usual(7)},
         {7, 1}},
        {"ten small accounts at most",
         [] {
             // A five-byte secret and a one-letter label keep ten of these far below the size
             // limit, so only the count can split them: 23 become 10, 10 and 3.
             AccountList small;
             for (int i = 0; i < 23; ++i)
                 small.push_back(account(QString(), QStringLiteral("a"), QStringLiteral("GEZDGNBV")));
             return small;
         }(),
         {10, 10, 3}},
        {"an account too big for the limit goes alone",
         {usual(0), account(QStringLiteral("Big"), longName, QStringLiteral("JBFHX9CSUMMI2IFV")), usual(1)},
         {1, 1, 1}},
    };
    for (const auto& r : rows) {
        const std::vector<QString> links = writeGoogleMigration(r.accounts);
        const std::vector<QJsonObject> payloads = decodeWithProtobuf(links);
        // Fatal, because the loop below uses the payload's index to read the expected batches.
        ASSERT_EQ(payloads.size(), r.batches.size()) << r.what;
        qint64 batchId = 0;
        for (size_t b = 0; b < payloads.size(); ++b) {
            const QJsonObject& payload = payloads[b];
            EXPECT_EQ(payload[u"accounts"].toArray().size(), r.batches[b]) << r.what << ", link " << b;
            EXPECT_EQ(payload[u"version"].toInt(), 1) << r.what;
            // Every link states how many there are in all and its own place counted from 0, which
            // is what lets a receiver tell when the set is complete.
            EXPECT_EQ(payload[u"batch_size"].toInt(), int(r.batches.size())) << r.what;
            EXPECT_EQ(payload[u"batch_index"].toInt(), int(b)) << r.what;
            if (b == 0)
                batchId = payload[u"batch_id"].toInteger();
            // The id itself is free; it only has to be the same in every link of one export, so
            // the first link's value is the measure for the others.
            EXPECT_EQ(payload[u"batch_id"].toInteger(), batchId) << r.what << ": one id for every link";
            // An account cannot be split between codes, so one that is too big travels alone and
            // may exceed the limit. The limit binds only where a code holds several.
            if (r.batches[b] > 1) {
                EXPECT_LE(payload[u"bytes"].toInt(), 450) << r.what << ", link " << b;
            }
        }
        // Whole accounts in their order, none lost or repeated at the seams.
        const std::vector<Account> ours = readBack(links);
        ASSERT_EQ(ours.size(), r.accounts.size()) << r.what;
        // Labels are enough to see the order here. The values of each field are covered by the
        // test with both readers.
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(ours[i].label, r.accounts[i]->label) << r.what << ", account " << i;
    }
}

TEST(WriteGoogleMigration, LeavesOutWhatTheFormatCannotCarry) {
    // This local name hides the key() helper inside the test, so protobuf keys can't be built with
    // it here.
    const QString key = QStringLiteral("JBFHX9CSUMMI2IFV");
    // The period matters only for TOTP, so a 60-second HOTP account is carried, while seven digits
    // rule out both types. The last secret holds "1" and "!", which are not in the base32
    // alphabet. The check for an empty result further down picks rows 1 and 3 by index, so both
    // must stay accounts that cannot be carried.
    const struct {
        AccountPtr account;
        const char* limit; // nullptr: carried
    } rows[] = {
        {account(QStringLiteral("Six"), QString(), key), nullptr},
        {account(QStringLiteral("Seven"), QString(), key, {.digits = 7}), "7 digits"},
        {account(QStringLiteral("Eight"), QString(), key, {.digits = 8}), nullptr},
        {account(QStringLiteral("Minute"), QString(), key, {.period = 60}), "60-second codes"},
        {account(QStringLiteral("Counter"), QString(), key, {.type = OtpType::hotp, .period = 60}), nullptr},
        {account(QStringLiteral("Seven counter"), QString(), key, {.type = OtpType::hotp, .digits = 7}),
         "7 digits"},
        {account(QStringLiteral("Damaged"), QString(), QStringLiteral("JBSW1!")), "a damaged secret"},
    };
    AccountList accounts;
    QStringList carried;
    for (const auto& r : rows) {
        const std::optional<QString> limit = googleMigrationLimit(*r.account);
        EXPECT_EQ(limit.value_or(QStringLiteral("<none>")), QString::fromUtf8(r.limit ? r.limit : "<none>"))
            << r.account->issuer.toStdString();
        // Every account goes into the one list, the refused ones too, so that the export below has
        // to leave them out by itself.
        accounts.push_back(r.account);
        if (!r.limit)
            carried.append(r.account->issuer);
    }
    QStringList exported;
    for (const Account& a : readBack(writeGoogleMigration(accounts)))
        exported.append(a.issuer);
    // googleMigrationLimit and the writer must agree: exactly the accounts without a limit are
    // exported, in their old order, and the others are dropped without an exception or a gap.
    EXPECT_EQ(exported, carried);

    // Nothing to carry: no links at all, never an empty code.
    EXPECT_TRUE(writeGoogleMigration({rows[1].account, rows[3].account}).empty());
    EXPECT_TRUE(writeGoogleMigration({}).empty());
}
