#pragma once

#include <QByteArrayView>
#include <QString>

namespace veltrin {

// Reads the first QR code in a picture file (any format Qt's image plugins recognise from the bytes)
// and returns its text. Throws FormatError when the bytes are no readable picture or hold no code.
QString decodeQrImage(QByteArrayView bytes);

} // namespace veltrin
