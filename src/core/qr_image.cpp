#include "core/qr_image.h"

#include "core/format_error.h"

#include <QImage>
#include <QRect>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>
// ZXing defines a FormatError() macro of its own, which would swallow ours below.
#undef FormatError

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace veltrin {

namespace {

// The grey image the reader works on, with the buffer behind it when we had to make one.
struct Luminance {
    std::unique_ptr<uint8_t[]> buffer;
    ZXing::ImageView view;
};

// Grey is (r + 2g + b) / 4 of each pixel's four channels, alpha ignored: a transparent pixel counts by
// the colour it carries, whatever a viewer would show behind it. Since red and blue weigh the same,
// pixels stored blue-first (RGB32 and ARGB32 on a little-endian machine) give the same grey as after a
// conversion to RGBA8888, so those formats, the usual ones of PNG, JPEG and WebP screenshots, are read
// in place; a grey picture already is its own luminance. Anything else (premultiplied alpha, palettes,
// 16-bit samples) is converted to RGBA8888 first.
Luminance luminance(const QImage& picture) {
    const int width = picture.width();
    const int height = picture.height();
    if (picture.format() == QImage::Format_Grayscale8)
        return {nullptr, ZXing::ImageView(picture.constBits(), width, height, ZXing::ImageFormat::Lum,
                                          int(picture.bytesPerLine()))};

    constexpr bool littleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    const auto format = picture.format();
    const bool fourChannels =
        format == QImage::Format_RGBA8888 || format == QImage::Format_RGBX8888 ||
        (littleEndian && (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32));
    const QImage rgba = fourChannels ? picture : picture.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull())
        throw std::bad_alloc();

    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar* in = rgba.constScanLine(y);
        uint8_t* out = buffer.get() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x, in += 4)
            out[x] = uint8_t((unsigned(in[0]) + 2 * unsigned(in[1]) + unsigned(in[2])) >> 2);
    }
    const ZXing::ImageView view(buffer.get(), width, height, ZXing::ImageFormat::Lum);
    return {std::move(buffer), view};
}

ZXing::DecodeHints qrHints(ZXing::Binarizer binarizer) {
    return ZXing::DecodeHints()
        .setFormats(ZXing::BarcodeFormat::QRCode)
        .setTryHarder(true)
        .setBinarizer(binarizer);
}

} // namespace

QString decodeQrImage(QByteArrayView bytes) {
    const QImage picture = QImage::fromData(bytes);
    if (picture.isNull())
        throw FormatError(QStringLiteral("That file is not a picture this app can read."));

    const Luminance lum = luminance(picture);
    for (const auto binarizer : {ZXing::Binarizer::LocalAverage, ZXing::Binarizer::GlobalHistogram}) {
        const auto hints = qrHints(binarizer);
        // Not found, checksum and format failures come back as an invalid result; anything
        // else the reader throws is not ours to hide.
        const ZXing::Result result = ZXing::ReadBarcode(lum.view, hints);
        if (result.isValid())
            return QString::fromStdString(result.text());
    }
    throw FormatError(QStringLiteral("No QR code found in that picture."));
}

QStringList readQrCodes(const QImage& picture) {
    if (picture.isNull())
        return {};
    struct Found {
        QString text;
        QRect box;
    };
    std::vector<Found> found;
    const Luminance lum = luminance(picture);
    // Both binarizers, not the second only when the first finds nothing: on a screen a small sharp code
    // and a large faint one can stand side by side, and each binarizer reads only one of them.
    for (const auto binarizer : {ZXing::Binarizer::LocalAverage, ZXing::Binarizer::GlobalHistogram}) {
        for (const ZXing::Result& result : ZXing::ReadBarcodes(lum.view, qrHints(binarizer))) {
            if (!result.isValid() || result.contentType() == ZXing::ContentType::Binary)
                continue;
            const QString text = QString::fromStdString(result.text());
            if (std::any_of(found.begin(), found.end(), [&](const Found& f) { return f.text == text; }))
                continue;
            QRect box;
            for (const ZXing::PointI& corner : result.position())
                box |= QRect(corner.x, corner.y, 1, 1);
            found.push_back({text, box});
        }
    }

    // Codes side by side rarely share their top edge to the pixel, so a row is every code whose top lies
    // above the middle of the row's first (highest) code.
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.box.top() < b.box.top(); });
    QStringList texts;
    for (auto row = found.begin(); row != found.end();) {
        const int middle = row->box.center().y();
        auto end = std::find_if(row, found.end(), [&](const Found& f) { return f.box.top() > middle; });
        std::sort(row, end, [](const Found& a, const Found& b) { return a.box.left() < b.box.left(); });
        for (auto it = row; it != end; ++it)
            texts << it->text;
        row = end;
    }
    return texts;
}

QImage encodeQr(const QString& text, int moduleSize) {
    constexpr int kQuietModules = 4;
    ZXing::BitMatrix modules;
    try {
        // Level M (zxing's 3 and 4) rather than the writer's default L: a phone reads a code off a screen
        // through glare and moiré, and our codes are short enough to afford it.
        modules = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                      .setEccLevel(3)
                      .setMargin(0)
                      .encode(text.toStdString(), 0, 0);
    } catch (const std::invalid_argument&) {
        // The writer's only complaint about its input: more data than the largest code holds.
        throw FormatError(QStringLiteral("That is too long for a QR code."));
    }
    const int side = (modules.width() + 2 * kQuietModules) * moduleSize;
    QImage image(side, side, QImage::Format_Grayscale8);
    if (image.isNull())
        throw std::bad_alloc();
    image.fill(255);
    for (int y = 0; y < modules.height(); ++y) {
        for (int row = 0; row < moduleSize; ++row) {
            uchar* line = image.scanLine((y + kQuietModules) * moduleSize + row);
            for (int x = 0; x < modules.width(); ++x)
                if (modules.get(x, y))
                    std::fill_n(line + (x + kQuietModules) * moduleSize, moduleSize, uchar(0));
        }
    }
    return image;
}

} // namespace veltrin
