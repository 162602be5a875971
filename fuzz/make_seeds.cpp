// Writes the seed inputs of the fuzz programs into fuzz/corpus/<program>/: setup links, stored accounts,
// vault and backup files and bridge requests, all written by the app's own code with the fixed key and
// passphrase the fuzz programs use. The transfer links come from tests/core/fixtures/migration_link.py.
//   make_seeds <source dir>/fuzz/corpus
#include "core/backup.h"
#include "core/crypto.h"
#include "core/otpauth_uri.h"
#include "core/text.h"
#include "core/vault.h"
#include "fuzz_support.h"
#include "support/memory_key_store.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace veltrin;

namespace {
// Set in main before the first seed is written; put() resolves every path against it.
QDir g_corpus;

// Writes one seed, replacing what an earlier run left under that name. A directory that could not
// be made shows up as a failed open, and a failure aborts the whole run, leaving the seeds already
// written in place.
void put(const char* program, const char* name, const QByteArray& bytes) {
    g_corpus.mkpath(QString::fromLatin1(program));
    QFile file(g_corpus.filePath(QString::fromLatin1(program) + u'/' + QString::fromLatin1(name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fuzz::fail("cannot write a seed");
}

QByteArray text(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

// The three accounts differ on purpose: the first leaves the code settings at their defaults, the
// second is counter-based with 8 digits, and the third has a 60 second period, two domains, a
// non-ASCII issuer and quotes in its name.
AccountList sampleAccounts() {
    // The microseconds are not zero, so the stored time needs its full fraction:
    // 2023-11-14T22:13:20.123456Z.
    const DateTime created = DateTime::fromUnixMicros(1'700'000'000'123'456);
    return {
        std::make_shared<Account>(
            QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), QStringLiteral("ACME Co"),
            QStringLiteral("jane@example.com"), QStringLiteral("JBFHX9CSUMMI2IFV"),
            AccountOptions{.domains = {QStringLiteral("acme.example")}, .createdAt = created}),
        std::make_shared<Account>(QStringLiteral("00112233445566778899aabbccddeeff"),
                                  QStringLiteral("Example"), QStringLiteral("bob"),
                                  QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"),
                                  AccountOptions{.type = OtpType::hotp,
                                                 .algorithm = OtpAlgorithm::sha256,
                                                 .digits = 8,
                                                 .counter = 42,
                                                 .createdAt = created,
                                                 .order = 1}),
        std::make_shared<Account>(
            QStringLiteral("ffeeddccbbaa99887766554433221100"), QStringLiteral("Z\u00fcrich Bank"),
            QStringLiteral("anna \"A\""),
            QStringLiteral("AEBAGBAFAYDQQCIKBMGA2DQPCAIREEYUCULBOGAZDINRYHI6D4QA"),
            AccountOptions{.algorithm = OtpAlgorithm::sha512,
                           .period = 60,
                           .domains = {QStringLiteral("bank.example"), QStringLiteral("login.bank.example")},
                           .createdAt = DateTime::parseIso(QStringLiteral("2024-02-29T23:59:59")).value(),
                           .order = 2}),
    };
}

void otpauthSeeds(const AccountList& accounts) {
    int n = 0;
    // Numbered from 1, giving exported-1 to exported-3. The pointer from qPrintable lasts until
    // the end of the full statement, so put() may use it but must not keep it.
    for (const AccountPtr& account : accounts)
        put("otpauth_uri", qPrintable(QStringLiteral("exported-%1").arg(++n)),
            toOtpauthUri(*account).toUtf8());
    put("otpauth_uri", "acme",
        "otpauth://totp/"
        "ACME%20Co:jane@example.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME+Co&algorithm=SHA1&digits=6&"
        "period=30");
    // Unusual spellings for the parser: a lower-case secret with a space, a hyphen and padding, a
    // counter in hexadecimal, and digits that decode to " 8" with a leading space.
    put("otpauth_uri", "hotp-counter",
        "otpauth://hotp/Example:bob?secret=gezd gnbv-gy3t=&counter=0x10&digits=%208");
    // Blanks around the link, an upper-case type, an encoded colon in the label, a second secret
    // key in other case, and an issuer that is only a space.
    put("otpauth_uri", "label-only",
        " otpauth://TOTP/alice%3Aexample?secret=JBFHX9CSUMMI2IFV&Secret=x&issuer= \n");
    put("otpauth_uri", "utf8",
        "otpauth://totp/%E2%82%AC%20Shop:%C3%A9l%C3%A8ve?secret=JBSWY3DP&issuer=%E2%82%AC+Shop"
        "&algorithm=sha512&period=+90");
}

void accountSeeds(const AccountList& accounts) {
    int n = 0;
    for (const AccountPtr& account : accounts)
        put("account_json", qPrintable(QStringLiteral("account-%1").arg(++n)), text(account->toJson()));
    // Only the time differs from account-1: a space in place of the T, one fractional digit and an
    // offset. 09:30:12.5+05:30 is 04:00:12.5 in UTC.
    Json offset = accounts.front()->toJson();
    offset["createdAt"] = "2025-03-01 09:30:12.5+05:30";
    put("account_json", "account-offset", text(offset));
}

void vaultSeeds(const AccountList& accounts) {
    // Must stay the same key as in vault_load_fuzz.cpp, or that program could not decrypt the
    // vault seeds.
    const QString key = QString::fromLatin1(QByteArray(32, '\x2a').toBase64());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.json"));
    auto vault = std::make_shared<Vault>(
        path, std::make_unique<test::MemoryKeyStore>(std::make_shared<std::optional<QString>>(key)));
    // Returns the file just as Vault wrote it. Call it only after a save has been waited for,
    // since both saves go to the same path and the second replaces the first.
    auto readBack = [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fuzz::fail("the vault was not written");
        return file.readAll();
    };
    test::wait(vault->save());
    put("vault_load", "empty-vault", readBack());
    vault->accounts = accounts;
    vault->settings["themeChoice"] = "dark";
    vault->settings["bridgePairings"] = Json::parse(
        R"([{"origin":"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","token":"t0k3n","pairedAt":"2024-01-01T00:00:00.000Z"}])");
    test::wait(vault->save());
    put("vault_load", "vault", readBack());

    // The same states as the file's decrypted contents.
    Json list = Json::array();
    for (const AccountPtr& account : accounts)
        list.push_back(account->toJson());
    // Unsealed on purpose: vault_load_fuzz seals each input under the key itself, so this text
    // gets past decryption and reaches the parser.
    Json state = Json::object();
    state["accounts"] = list;
    state["settings"] = vault->settings;
    put("vault_load", "contents", text(state));
    // Here the settings are null instead of an object.
    put("vault_load", "contents-empty", R"({"accounts":[],"settings":null})");
}

// The app writes backups with 600,000 rounds; these use few so that the fuzz program can read them.
QByteArray backupFile(const QByteArray& contents, quint64 rounds) {
    // Has to equal kPassphrase in backup_import_fuzz.cpp.
    const QString passphrase = QStringLiteral("correct horse battery staple");
    // A random salt gives a different key each time, so every run writes different bytes for the
    // same contents.
    const QByteArray salt = randomBytes(16);
    const QByteArray key = pbkdf2Sha256(passphrase.toUtf8(), salt, rounds);
    // The last argument is authenticated but not stored in the file, so the reader has to supply
    // the same string for the tag to match.
    const Sealed sealed = aesGcmSeal(key, contents, "veltrin-auth-backup:v1");
    Json kdf = Json::object();
    kdf["name"] = "pbkdf2-hmac-sha256";
    // Must be the count the key was derived with, because the reader derives its key from this
    // field.
    kdf["iterations"] = rounds;
    kdf["salt"] = salt.toBase64().toStdString();
    Json file = Json::object();
    file["format"] = "veltrin-auth-backup";
    file["v"] = 1;
    file["kdf"] = std::move(kdf);
    file["nonce"] = sealed.nonce.toBase64().toStdString();
    file["ct"] = sealed.ciphertext.toBase64().toStdString();
    file["mac"] = sealed.tag.toBase64().toStdString();
    const QByteArray written = QByteArray::fromStdString(file.dump(1));
    // An empty result counts as a failure only if the contents mention "id", as stored accounts
    // do; {"accounts":[]} does not, so backup-empty may come back with no accounts.
    if (test::wait(importBackup(QString::fromUtf8(written), passphrase)).empty() && contents.contains("id"))
        fuzz::fail("a seed backup does not read back");
    return written;
}

void backupSeeds(const AccountList& accounts) {
    Json list = Json::array();
    for (const AccountPtr& account : accounts)
        list.push_back(account->toJson());
    Json contents = Json::object();
    contents["accounts"] = list;
    // 1000 is the most backup_import_fuzz reads: it skips counts above kMaxRounds, so 1001 would
    // leave this seed unread as a file.
    put("backup_import", "backup", backupFile(text(contents), 1000));
    put("backup_import", "backup-empty", backupFile(R"({"accounts":[]})", 1));
    put("backup_import", "contents", text(contents));
}

// Values nested as deep as the readers take, and one level deeper, which they refuse.
void nestingSeeds() {
    // A depth of 3 gives [[[]]] between the two texts.
    const auto nested = [](const char* before, int depth, const char* after) {
        return QByteArray(before) + QByteArray(depth, '[') + QByteArray(depth, ']') + QByteArray(after);
    };
    // The outer array and the object add two levels: 62 + 2 = 64 here, 63 + 2 = 65 in the next.
    put("other_apps", "andotp_nested_64.json", nested(R"([{"type":"TOTP","secret":)", 62, "}]"));
    put("other_apps", "andotp_nested_65.json", nested(R"([{"type":"TOTP","secret":)", 63, "}]"));
    // Two objects around 63 arrays make 65 levels; in the backup below, one object around 64
    // arrays does the same.
    put("vault_load", "contents-nested", nested(R"({"accounts":[],"settings":{"a":)", 63, "}}"));
    put("backup_import", "contents-nested", nested(R"({"accounts":)", 64, "}"));
}

void bridgeSeeds() {
    // Joins messages with line breaks and cuts the last one off: bridge_message_fuzz splits on
    // them and takes an empty line for a binary message, so a trailing break would add a request.
    const auto lines = [](std::initializer_list<const char*> messages) {
        QByteArray out;
        for (const char* m : messages)
            out += QByteArray(m) + '\n';
        out.chop(1);
        return out;
    };
    put("bridge_message", "ping", R"({"id":1,"type":"ping"})");
    // One server answers all lines of an input in order: a pair request without a code, then one
    // with the code as text, then one with it as a number.
    put("bridge_message", "pair",
        lines({R"({"id":"p1","type":"pair"})", R"({"id":"p2","type":"pair","code":"123456"})",
               R"({"id":"p3","type":"pair","code":123456})"}));
    put("bridge_message", "accounts", R"({"id":2,"type":"accounts","token":"t0k3n"})");
    // The ids a1 and a2 and the token are those of seededVault() in bridge_message_fuzz.cpp;
    // "nope" matches no account there.
    put("bridge_message", "codes",
        lines({R"({"id":3,"type":"code","token":"t0k3n","accountId":"a1"})",
               R"({"id":4,"type":"code","token":"t0k3n","accountId":"a2"})",
               R"({"id":5,"type":"codes","token":"t0k3n","accountIds":["a1","a2","nope"]})"}));
    put("bridge_message", "set-domain",
        lines({R"({"id":6,"type":"setDomain","token":"t0k3n","accountId":"a1","domain":"WWW.Login.Example"})",
               R"({"id":7,"type":"open","token":"t0k3n","screen":"settings"})"}));
    // The accounts request comes second, so it is answered after the add has been handled.
    put("bridge_message", "add",
        lines(
            {R"({"id":8,"type":"add","token":"t0k3n","uri":"otpauth://totp/New:me?secret=MFRGGZDFMZTWQ2LK","domain":"new.example"})",
             R"({"id":9,"type":"accounts","token":"t0k3n"})"}));
    // The id is a nested array, which the reply check expects back as one JSON value, here
    // alongside a token that is not the paired one.
    put("bridge_message", "unpaired", R"({"id":[1,{"x":null}],"type":"accounts","token":"wrong"})");
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <corpus directory>\n");
        return 2;
    }
    // The application and the corpus directory come before the seed functions: test::wait runs in
    // the vault and backup ones, and put() needs g_corpus.
    fuzz::ensureApplication();
    g_corpus = QDir(QString::fromLocal8Bit(argv[1]));
    const AccountList accounts = sampleAccounts();
    otpauthSeeds(accounts);
    accountSeeds(accounts);
    vaultSeeds(accounts);
    backupSeeds(accounts);
    bridgeSeeds();
    nestingSeeds();
    return 0;
}
