#pragma once

#include "core/account.h"

#include <QByteArray>
#include <QString>

namespace veltrin {

// Upper case, then white space, "=" and "-" removed: the one rule for cleaning a typed or linked secret.
QString cleanSecret(const QString& text);

// RFC 4648 base32 without padding. Decoding cleans the text first and throws FormatError with
// "Not a valid base32 secret (bad character "X")" or "Secret is empty".
QByteArray base32Decode(const QString& text);
QString base32Encode(QByteArrayView bytes);

// RFC 4226: the code for a moving factor, left-padded with zeros to the digit count.
QString hotp(QByteArrayView key, qint64 movingFactor, OtpAlgorithm algorithm, int digits);

// Whole Unix seconds of an instant given in microseconds (milliseconds rounded down first).
qint64 unixSeconds(qint64 unixMicros);
// The RFC 6238 time-step number (T0 = 0) and the seconds left in that step, from period down to 1.
qint64 totpStep(qint64 unixMicros, qint64 period);
qint64 secondsLeft(qint64 unixMicros, qint64 period);

} // namespace veltrin
