// codeAt against the raw HMAC underneath it: the same 8 bytes under the same key with an OpenSSL MAC
// fetched and configured once, as cheap as HMAC gets through EVP.
#include "core/account.h"
#include "core/totp.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

using namespace veltrin;

namespace {
// 20 bytes, shorter than the block of each digest used here (64 bytes for SHA-1 and SHA-256, 128
// for SHA-512), so HMAC pads the key rather than hashing it first.
const QByteArray kKey("12345678901234567890");

void rawHmac(benchmark::State& state, const char* digest) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    EVP_MAC_CTX_set_params(ctx, params);
    const unsigned char message[8] = {0, 0, 0, 0, 0x03, 0x7A, 0x1E, 0x37};
    unsigned char out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        size_t len = 0;
        // Each pass needs its own init, since the final call ends the previous MAC. The null
        // parameters leave the digest chosen before the loop in place.
        EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(kKey.data()), kKey.size(), nullptr);
        EVP_MAC_update(ctx, message, sizeof message);
        EVP_MAC_final(ctx, out, &len, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
}

// The account is built before the loop, so encoding the key as base32 is not timed.
void codeAt(benchmark::State& state, OtpAlgorithm algo) {
    const Account account(QStringLiteral("id"), QStringLiteral("ACME"), QStringLiteral("jane"),
                          base32Encode(kKey), {.algorithm = algo});
    // A fixed instant, in microseconds, keeps clock reads out of the timing and gives each pass
    // the same code to compute.
    const DateTime time = DateTime::fromUnixMicros(1'765'800'000'000'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(account.codeAt(time));
}
} // namespace

BENCHMARK_CAPTURE(rawHmac, sha1, "SHA1");
BENCHMARK_CAPTURE(codeAt, sha1, OtpAlgorithm::sha1);
BENCHMARK_CAPTURE(rawHmac, sha256, "SHA256");
BENCHMARK_CAPTURE(codeAt, sha256, OtpAlgorithm::sha256);
BENCHMARK_CAPTURE(rawHmac, sha512, "SHA512");
BENCHMARK_CAPTURE(codeAt, sha512, OtpAlgorithm::sha512);
BENCHMARK_MAIN();
