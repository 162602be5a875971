#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QString>
#include <QStringList>

namespace veltrin {

// Reads the first QR code in a picture file (any format Qt's image plugins recognise from the bytes)
// and returns its text. Throws FormatError when the bytes are no readable picture or hold no code.
QString decodeQrImage(QByteArrayView bytes);

// The text of every QR code in the picture, each text once, in reading order: row by row from the top,
// left to right within a row. Codes that hold binary data rather than text are left out; a picture
// without any code gives an empty list.
QStringList readQrCodes(const QImage& picture);

// The text as a QR code at error correction level M: black modules of moduleSize pixels square on white,
// inside a quiet zone four modules wide, in an 8-bit grey picture. Throws FormatError when the text is
// too long for any QR code.
QImage encodeQr(const QString& text, int moduleSize);

} // namespace veltrin
