#include "core/qr_image.h"

#include "core/format_error.h"

#include <QImage>

#include <ZXing/ReadBarcode.h>
// ZXing defines a FormatError() macro of its own, which would swallow ours below.
#undef FormatError

#include <memory>
#include <new>

namespace veltrin {

namespace {

// Grey levels as (r + 2g + b) / 4 of the picture's RGBA pixels, alpha ignored: a transparent pixel
// counts by the colour it carries, whatever a viewer would draw behind it.
std::unique_ptr<uint8_t[]> luminance(const QImage& rgba) {
    const int width = rgba.width();
    const int height = rgba.height();
    auto lum = std::make_unique_for_overwrite<uint8_t[]>(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar* in = rgba.constScanLine(y);
        uint8_t* out = lum.get() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x, in += 4)
            out[x] = uint8_t((unsigned(in[0]) + 2 * unsigned(in[1]) + unsigned(in[2])) >> 2);
    }
    return lum;
}

} // namespace

QString decodeQrImage(QByteArrayView bytes) {
    const QImage picture = QImage::fromData(bytes);
    if (picture.isNull())
        throw FormatError(QStringLiteral("That file is not a picture this app can read."));

    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull())
        throw std::bad_alloc();
    const auto lum = luminance(rgba);
    const ZXing::ImageView view(lum.get(), rgba.width(), rgba.height(), ZXing::ImageFormat::Lum);

    for (const auto binarizer : {ZXing::Binarizer::LocalAverage, ZXing::Binarizer::GlobalHistogram}) {
        const auto hints = ZXing::DecodeHints()
                               .setFormats(ZXing::BarcodeFormat::QRCode)
                               .setTryHarder(true)
                               .setBinarizer(binarizer);
        // Not found, checksum and format failures come back as an invalid result; anything
        // else the reader throws is not ours to hide.
        const ZXing::Result result = ZXing::ReadBarcode(view, hints);
        if (result.isValid())
            return QString::fromStdString(result.text());
    }
    throw FormatError(QStringLiteral("No QR code found in that picture."));
}

} // namespace veltrin
