// Importing a 1000-account encrypted export of Aegis (scrypt n = 2^15, r = 8, p = 1, as Aegis writes) and
// of 2FAS (PBKDF2-HMAC-SHA256, 10,000 rounds): recognising the file, the key derivation on a worker
// thread, decryption and every entry made into an account, against the file's own key derivation called
// directly on OpenSSL with the same password and parameters. The reading itself is what one costs more
// than the other.
#include "core/crypto.h"
#include "core/other_apps.h"
#include "core/totp.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

using namespace veltrin;

namespace {
const QString kPassword = QStringLiteral("correct horse battery staple");
constexpr int kAccounts = 1000;
// These costs go both into the slot aegisExport writes and into rawScrypt, so the two always
// derive with the same parameters.
constexpr quint64 kScryptN = 1 << 15;
constexpr quint64 kScryptR = 8;
constexpr quint64 kScryptP = 1;
constexpr int kTwoFasIterations = 10000;
// One fixed salt serves both exports and both raw derivations, so a raw run repeats the derivation
// its import has to do.
const QByteArray kSalt = QByteArray(32, '\x5a');

std::string hex(const QByteArray& bytes) {
    return bytes.toHex().toStdString();
}

std::string base64(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

// The first 20 bytes of a SHA-256 over the decimal digits of i, so the secrets are the same from
// run to run but differ between accounts. 20 bytes are 160 bits, which make 32 base32 characters
// with no padding.
std::string secret(int i) {
    return base32Encode(sha256(QByteArray::number(i)).left(20)).toStdString();
}

// Builds the file in two layers: a random master key encrypts the entries, and a key derived from
// the password encrypts that master key. Reading it back therefore takes one scrypt run and two
// AES-GCM decryptions.
QByteArray aegisExport() {
    Json entries = Json::array();
    for (int i = 0; i < kAccounts; ++i) {
        Json info = {{"secret", secret(i)}, {"algo", "SHA1"}, {"digits", 6}, {"period", 30}};
        entries.push_back({{"type", "totp"},
                           {"uuid", "01234567-89ab-4def-8123-456789abcdef"},
                           {"name", "user" + std::to_string(i) + "@example.com"},
                           {"issuer", "Service " + std::to_string(i)},
                           {"note", ""},
                           {"favorite", false},
                           {"icon", nullptr},
                           {"info", std::move(info)},
                           {"groups", Json::array()}});
    }
    const std::string db =
        Json{{"version", 3}, {"entries", std::move(entries)}, {"groups", Json::array()}}.dump();
    const QByteArray masterKey = randomBytes(32);
    const Sealed sealedDb = aesGcmSeal(masterKey, QByteArrayView(db.data(), qsizetype(db.size())), {});
    const QByteArray slotKey = scrypt(kPassword.toUtf8(), kSalt, kScryptN, kScryptR, kScryptP, 1 << 28);
    const Sealed sealedKey = aesGcmSeal(slotKey, masterKey, {});
    // The slot holds what a reader needs, besides the password, to recover the master key: salt
    // and costs to derive the slot key again, nonce and tag to open the wrapped key.
    const Json slot = {{"type", 1},
                       {"uuid", "01234567-89ab-4def-8123-456789abcdef"},
                       {"key", hex(sealedKey.ciphertext)},
                       {"key_params", {{"nonce", hex(sealedKey.nonce)}, {"tag", hex(sealedKey.tag)}}},
                       {"n", kScryptN},
                       {"r", kScryptR},
                       {"p", kScryptP},
                       {"salt", hex(kSalt)},
                       {"repaired", true},
                       {"is_backup", false}};
    const Json file = {{"version", 1},
                       {"header",
                        {{"slots", Json::array({slot})},
                         {"params", {{"nonce", hex(sealedDb.nonce)}, {"tag", hex(sealedDb.tag)}}}}},
                       {"db", base64(sealedDb.ciphertext)}};
    return QByteArray::fromStdString(file.dump(4));
}

// Here the password-derived key encrypts the service list directly, with no master key in between,
// so an import needs one PBKDF2 run and one decryption.
QByteArray twoFasExport() {
    Json services = Json::array();
    for (int i = 0; i < kAccounts; ++i) {
        Json otp = {{"label", "Service " + std::to_string(i) + ":user" + std::to_string(i)},
                    {"account", "user" + std::to_string(i)},
                    {"issuer", "Service " + std::to_string(i)},
                    {"digits", 6},
                    {"period", 30},
                    {"algorithm", "SHA1"},
                    {"tokenType", "TOTP"},
                    {"source", "Link"}};
        services.push_back({{"name", "Service " + std::to_string(i)},
                            {"secret", secret(i)},
                            {"updatedAt", 1700000000000 + i},
                            {"otp", std::move(otp)},
                            {"order", {{"position", i}}}});
    }
    const std::string plaintext = services.dump();
    const QByteArray key = pbkdf2Sha256(kPassword.toUtf8(), kSalt, kTwoFasIterations);
    const Sealed sealed = aesGcmSeal(key, QByteArrayView(plaintext.data(), qsizetype(plaintext.size())), {});
    // Three base64 fields joined by colons: the ciphertext with its tag appended, the salt, the
    // nonce. Base64 has no colon in its alphabet, so the text splits without ambiguity.
    const std::string encrypted =
        base64(sealed.ciphertext + sealed.tag) + ':' + base64(kSalt) + ':' + base64(sealed.nonce);
    const Json file = {{"services", Json::array()},  {"groups", Json::array()},
                       {"updatedAt", 1700000000999}, {"schemaVersion", 4},
                       {"appOrigin", "android"},     {"servicesEncrypted", encrypted}};
    return QByteArray::fromStdString(file.dump());
}

// waitFor runs an event loop until the task finishes, so the application object made in main must
// exist by then. The caller builds the bytes, which keeps that work out of the timing.
void import(benchmark::State& state, const QByteArray& bytes) {
    for (auto _ : state) {
        const OtherAppEntries entries =
            QCoro::waitFor(readOtherAppExport(recogniseOtherAppExport(bytes), kPassword));
        // A short read would otherwise look like a fast one; this marks the run as failed instead.
        if (entries.accounts.size() != size_t(kAccounts))
            state.SkipWithError("not every account was read");
        benchmark::DoNotOptimize(entries);
    }
}

// The password is converted before the loop, so only the derivation is timed. scrypt needs about
// 128 * N * r bytes, here 128 * 32768 * 8 = 32 MiB, and the limit of 1 << 28 allows 256 MiB.
void rawScrypt(benchmark::State& state) {
    const QByteArray password = kPassword.toUtf8();
    unsigned char key[32];
    for (auto _ : state) {
        EVP_PBE_scrypt(password.constData(), size_t(password.size()),
                       reinterpret_cast<const unsigned char*>(kSalt.constData()), size_t(kSalt.size()),
                       kScryptN, kScryptR, kScryptP, 1 << 28, key, sizeof key);
        benchmark::DoNotOptimize(key);
    }
}

void aegisImport(benchmark::State& state) {
    // Static because the library calls this function several times, at least once for each
    // repetition: the file is built on the first call, before the timed loop, and then reused.
    static const QByteArray file = aegisExport();
    import(state, file);
}

// The 32 bytes asked for are exactly one SHA-256 output, so PBKDF2 computes a single block of
// 10,000 rounds. A longer key would multiply the work.
void rawPbkdf2(benchmark::State& state) {
    const QByteArray password = kPassword.toUtf8();
    unsigned char key[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(kSalt.constData()), int(kSalt.size()),
                          kTwoFasIterations, EVP_sha256(), sizeof key, key);
        benchmark::DoNotOptimize(key);
    }
}

void twoFasImport(benchmark::State& state) {
    static const QByteArray file = twoFasExport();
    import(state, file);
}
} // namespace

// Real time: the derivation runs on a worker while this thread waits in its event loop.
BENCHMARK(rawScrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(5);
// Each of the five repetitions aims for at least two seconds, so an import of 100 ms would be
// averaged over some 20 iterations.
BENCHMARK(aegisImport)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(5);
BENCHMARK(rawPbkdf2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(5);
BENCHMARK(twoFasImport)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(5);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so an argument still left here is
    // unknown and ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
