#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QString>

namespace veltrin {

// Reads the first QR code in a picture file (any format Qt's image plugins recognise from the bytes)
// and returns its text. Throws FormatError when the bytes are no readable picture or hold no code.
QString decodeQrImage(QByteArrayView bytes);

// The text as a QR code at error correction level M: black modules of moduleSize pixels square on white,
// inside a quiet zone four modules wide, in an 8-bit grey picture. Throws FormatError when the text is
// too long for any QR code.
QImage encodeQr(const QString& text, int moduleSize);

} // namespace veltrin
