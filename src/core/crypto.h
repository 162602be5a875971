#pragma once

#include <QByteArray>

#include <optional>

namespace veltrin {

// Bytes from OpenSSL's cryptographically secure generator.
QByteArray randomBytes(qsizetype count);
QByteArray sha256(QByteArrayView data);
// PBKDF2-HMAC-SHA256 with a 32-byte output.
QByteArray pbkdf2Sha256(QByteArrayView password, QByteArrayView salt, quint64 iterations);
// PBKDF2-HMAC-SHA1 with a 32-byte output.
QByteArray pbkdf2Sha1(QByteArrayView password, QByteArrayView salt, quint64 iterations);
// scrypt with a 32-byte output; fails when the parameters are invalid or would need more than maxMemory
// bytes (about 128 * r * n).
QByteArray scrypt(QByteArrayView password, QByteArrayView salt, quint64 n, quint64 r, quint64 p,
                  quint64 maxMemory);
// Overwrites the buffer before it is released.
void wipe(QByteArray& bytes);

struct Sealed {
    QByteArray nonce; // 12 bytes
    QByteArray ciphertext;
    QByteArray tag; // 16 bytes
};

// AES-256-GCM with a fresh random nonce.
Sealed aesGcmSeal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView aad);
// Nothing when the key, nonce or tag has the wrong size or the tag does not verify.
std::optional<QByteArray> aesGcmOpen(QByteArrayView key, const Sealed& sealed, QByteArrayView aad);

} // namespace veltrin
