// decodeQrImage on a 4K screenshot holding one setup code, against the reader alone on the same
// luminance with the same hints, and against the PNG decoding that any reader of a file pays first.
#include "core/qr_image.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {
constexpr auto kLink = "otpauth://totp/ACME%20Co:jane%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME%20Co";

// A light page with a few panels and the code in a card, the way a setup page looks on screen.
QImage screenshot() {
    QImage image(3840, 2160, QImage::Format_RGB32);
    image.fill(QColor(246, 247, 249));
    QPainter painter(&image);
    painter.fillRect(0, 0, 3840, 140, QColor(32, 48, 80));
    painter.fillRect(0, 140, 620, 2020, QColor(232, 235, 240));
    for (int i = 0; i < 12; ++i)
        painter.fillRect(60, 220 + i * 110, 480, 40, QColor(200, 205, 214));
    painter.fillRect(1300, 400, 1400, 1400, Qt::white);
    const ZXing::BitMatrix modules =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(kLink, 0, 0);
    constexpr int scale = 20;
    const int left = 2000 - modules.width() * scale / 2;
    const int top = 1100 - modules.height() * scale / 2;
    for (int y = 0; y < modules.height(); ++y)
        for (int x = 0; x < modules.width(); ++x)
            if (modules.get(x, y))
                painter.fillRect(left + x * scale, top + y * scale, scale, scale, Qt::black);
    return image;
}

const QByteArray& png() {
    static const QByteArray bytes = [] {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        screenshot().save(&buffer, "png");
        return out;
    }();
    return bytes;
}

// The same picture uncompressed: reading it is little more than a copy, so what is left is our own work.
const QByteArray& bmp() {
    static const QByteArray bytes = [] {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        screenshot().save(&buffer, "bmp");
        return out;
    }();
    return bytes;
}

ZXing::DecodeHints hints(ZXing::Binarizer binarizer) {
    return ZXing::DecodeHints()
        .setFormats(ZXing::BarcodeFormat::QRCode)
        .setTryHarder(true)
        .setBinarizer(binarizer);
}

void checkFound(benchmark::State& state, const ZXing::Result& result) {
    if (!result.isValid() || result.text() != kLink)
        state.SkipWithError("the code was not read");
}

// What a caller of decodeQrImage pays in all.
void decodeQrImage(benchmark::State& state) {
    for (auto _ : state) {
        const QString text = veltrin::decodeQrImage(png());
        if (text != QLatin1String(kLink))
            state.SkipWithError("the code was not read");
    }
    state.counters["png_bytes"] = double(png().size());
}

void decodeQrImageBmp(benchmark::State& state) {
    for (auto _ : state) {
        const QString text = veltrin::decodeQrImage(bmp());
        if (text != QLatin1String(kLink))
            state.SkipWithError("the code was not read");
    }
}

// The reader alone, on the same luminance decodeQrImage builds, with its first binarizer.
void readerOnly(benchmark::State& state) {
    const QImage rgba = QImage::fromData(png()).convertToFormat(QImage::Format_RGBA8888);
    std::vector<uint8_t> lum(size_t(rgba.width()) * rgba.height());
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* p = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x, p += 4)
            lum[size_t(y) * rgba.width() + x] = uint8_t((p[0] + 2 * p[1] + p[2]) >> 2);
    }
    const ZXing::ImageView view(lum.data(), rgba.width(), rgba.height(), ZXing::ImageFormat::Lum);
    const auto localAverage = hints(ZXing::Binarizer::LocalAverage);
    for (auto _ : state) {
        const ZXing::Result result = ZXing::ReadBarcode(view, localAverage);
        checkFound(state, result);
    }
}

// Decoding the PNG, which no reader of a picture file can skip.
void pngDecodeOnly(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(QImage::fromData(png()));
}

// The least any caller could do with these libraries: decode the PNG and hand its pixels straight
// to the reader (which then makes its own grey image from them).
void pngDecodeThenReader(benchmark::State& state) {
    const auto localAverage = hints(ZXing::Binarizer::LocalAverage);
    for (auto _ : state) {
        const QImage picture = QImage::fromData(png());
        if (picture.format() != QImage::Format_RGB32) {
            state.SkipWithError("unexpected pixel format");
            break;
        }
        const ZXing::ImageView view(picture.constBits(), picture.width(), picture.height(),
                                    ZXing::ImageFormat::BGRX, int(picture.bytesPerLine()));
        checkFound(state, ZXing::ReadBarcode(view, localAverage));
    }
}
} // namespace

BENCHMARK(decodeQrImage)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeQrImageBmp)->Unit(benchmark::kMillisecond);
BENCHMARK(readerOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(pngDecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(pngDecodeThenReader)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return EXIT_FAILURE;
    png(); // drawn and encoded once, outside every timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
