/*
 * Wraps OpenSSL's random source, SHA-256, two password derivations, scrypt and AES-256-GCM in
 * functions that take and return Qt byte arrays. Both PBKDF2 variants go through one helper, and
 * their 32-byte results, like scrypt's, have the length that sealing and opening require of a key.
 * Failures of OpenSSL calls throw std::runtime_error, except in opening, which answers with
 * nothing. No cipher state outlives a call: contexts are freed on return or throw, and only the
 * fetched PBKDF2 algorithm is kept.
 */
#include "core/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace veltrin {

namespace {
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(QByteArrayView v) {
    return reinterpret_cast<const unsigned char*>(v.data());
}
// The non-const data() detaches a shared array first, so OpenSSL writes into this array's own
// buffer and not into a copy held elsewhere.
unsigned char* bytes(QByteArray& v) {
    return reinterpret_cast<unsigned char*>(v.data());
}

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(what);
}
} // namespace

QByteArray randomBytes(qsizetype count) {
    QByteArray out(count, Qt::Uninitialized);
    // A count of zero skips the generator and gives an empty array.
    if (count > 0 && RAND_bytes(bytes(out), static_cast<int>(count)) != 1)
        fail("The system's random source failed.");
    return out;
}

QByteArray sha256(QByteArrayView data) {
    QByteArray out(32, Qt::Uninitialized);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), static_cast<size_t>(data.size()), bytes(out), &len, EVP_sha256(), nullptr) !=
        1)
        fail("SHA-256 failed.");
    return out;
}

namespace {
QByteArray pbkdf2(const char* digestName, QByteArrayView password, QByteArrayView salt, quint64 iterations) {
    // Fetched on the first call and kept for the life of the process; C++ makes this
    // initialization happen once even when worker threads arrive together.
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf), &EVP_KDF_CTX_free);
    if (!ctx)
        fail("PBKDF2 is not available.");
    // The lower bounds of SP 800-132 would refuse short salts and small counts that old files may hold.
    int pkcs5 = 1;
    // The parameters hold pointers, not values, so this copy and pkcs5 must live until the
    // derivation below has run.
    uint64_t iter = iterations;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()),
                                          static_cast<size_t>(password.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                          static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digestName), 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(kKeySize, Qt::Uninitialized);
    if (EVP_KDF_derive(ctx.get(), bytes(out), kKeySize, params) != 1)
        fail("PBKDF2 failed.");
    return out;
}
} // namespace

QByteArray pbkdf2Sha256(QByteArrayView password, QByteArrayView salt, quint64 iterations) {
    return pbkdf2("SHA256", password, salt, iterations);
}

QByteArray pbkdf2Sha1(QByteArrayView password, QByteArrayView salt, quint64 iterations) {
    return pbkdf2("SHA1", password, salt, iterations);
}

QByteArray scrypt(QByteArrayView password, QByteArrayView salt, quint64 n, quint64 r, quint64 p,
                  quint64 maxMemory) {
    QByteArray out(kKeySize, Qt::Uninitialized);
    // The memory grows with n times r: n = 16384 and r = 8 need about 128 * 8 * 16384 bytes, or 16
    // MiB, so a smaller maxMemory makes the call fail.
    if (EVP_PBE_scrypt(password.data(), static_cast<size_t>(password.size()), bytes(salt),
                       static_cast<size_t>(salt.size()), n, r, p, maxMemory, bytes(out), kKeySize) != 1)
        fail("scrypt failed.");
    return out;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer about to be
// released. A shared array detaches at data(), so the old bytes are overwritten only when b is
// their sole owner.
void wipe(QByteArray& b) {
    if (!b.isEmpty())
        OPENSSL_cleanse(b.data(), static_cast<size_t>(b.size()));
    b.clear();
}

Sealed aesGcmSeal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView aad) {
    if (key.size() != kKeySize)
        fail("An AES-256 key has 32 bytes.");
    // GCM adds no padding, so 100 bytes of plaintext give 100 of ciphertext, beside the 12-byte
    // nonce and 16-byte tag. A nonce must not repeat under one key, hence a new one for each call.
    Sealed s{randomBytes(kNonceSize), QByteArray(plaintext.size(), Qt::Uninitialized),
             QByteArray(kTagSize, Qt::Uninitialized)};
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order matters: a null output marks the aad, which is authenticated but not encrypted and
    // must precede the plaintext. The final step writes no bytes, and the tag exists only after
    // it.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(s.nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), bytes(s.ciphertext), &len, bytes(plaintext),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), nullptr, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, s.tag.data()) != 1)
        fail("AES-GCM encryption failed.");
    return s;
}

std::optional<QByteArray> aesGcmOpen(QByteArrayView key, const Sealed& s, QByteArrayView aad) {
    if (key.size() != kKeySize || s.nonce.size() != kNonceSize || s.tag.size() != kTagSize)
        return std::nullopt;
    QByteArray plain(s.ciphertext.size(), Qt::Uninitialized);
    // The control call takes a non-const pointer, so it gets a copy of the tag.
    QByteArray tag = s.tag;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The decrypted bytes stay unverified until the final step compares the tag, which must be set
    // before it. On failure they are wiped, and a wrong key, altered ciphertext and different aad
    // all look the same to the caller.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(s.nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(s.ciphertext),
                          static_cast<int>(s.ciphertext.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), nullptr, &len) != 1) {
        wipe(plain);
        return std::nullopt;
    }
    return plain;
}

} // namespace veltrin
