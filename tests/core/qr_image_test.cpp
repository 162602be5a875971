#include "core/format_error.h"
#include "core/qr_image.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>
// ZXing's FormatError() macro would shadow ours.
#undef FormatError

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace veltrin;

namespace {
constexpr auto kLink =
    "otpauth://totp/ACME%20Co:jane%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME%20Co&period=60";
const QString kNotAPicture = QStringLiteral("That file is not a picture this app can read.");
const QString kNoCode = QStringLiteral("No QR code found in that picture.");

// The code of text drawn at scale pixels per module, with a quiet zone of quiet modules around it.
QImage qrImage(const std::string& text, int scale, int quiet, QRgb dark, QRgb light,
               QImage::Format format = QImage::Format_ARGB32) {
    const ZXing::BitMatrix modules =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(text, 0, 0);
    QImage image((modules.width() + 2 * quiet) * scale, (modules.height() + 2 * quiet) * scale, format);
    image.fill(QColor::fromRgba(light));
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int y = 0; y < modules.height(); ++y)
        for (int x = 0; x < modules.width(); ++x)
            if (modules.get(x, y))
                painter.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale,
                                 QColor::fromRgba(dark));
    return image;
}

QImage greyQr(const std::string& text, int scale, int quiet, int dark, int light) {
    return qrImage(text, scale, quiet, qRgb(dark, dark, dark), qRgb(light, light, light),
                   QImage::Format_Grayscale8);
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        ADD_FAILURE() << "could not write " << format;
    return bytes;
}

// The text found, or the message of the format error.
QString outcome(QByteArrayView bytes) {
    try {
        return decodeQrImage(bytes);
    } catch (const FormatError& e) {
        return e.message();
    }
}

// What the reader makes of a grey picture with one binarizer alone, as a check on the pictures below.
std::string readWith(const QImage& grey, ZXing::Binarizer binarizer) {
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    const auto hints = ZXing::DecodeHints()
                           .setFormats(ZXing::BarcodeFormat::QRCode)
                           .setTryHarder(true)
                           .setBinarizer(binarizer);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    return result.isValid() ? result.text() : std::string();
}
} // namespace

TEST(DecodeQrImage, ReadsEveryPictureFormat) {
    // An odd width, so that rows of grey and palette pictures are padded.
    const QImage code = qrImage(kLink, 3, 4, qRgb(0, 0, 0), qRgb(255, 255, 255), QImage::Format_RGB32);
    ASSERT_EQ(code.width() % 2, 1);
    QFile gif(QStringLiteral(VELTRIN_SOURCE_DIR "/tests/core/fixtures/otpauth_link.gif"));
    ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"PNG", encoded(code, "png")},
        {"PNG, one bit per pixel", encoded(code.convertToFormat(QImage::Format_Mono), "png")},
        {"PNG, 8-bit grey", encoded(code.convertToFormat(QImage::Format_Grayscale8), "png")},
        {"PNG, 16-bit grey", encoded(code.convertToFormat(QImage::Format_Grayscale16), "png")},
        {"JPEG", encoded(code, "jpg")},
        {"GIF", gif.readAll()},
        {"BMP", encoded(code, "bmp")},
        {"WebP", encoded(code, "webp")},
        {"TIFF", encoded(code, "tiff")},
    };
    for (const auto& r : rows)
        EXPECT_EQ(outcome(r.bytes), QString::fromUtf8(kLink)) << r.name;
}

TEST(DecodeQrImage, ReturnsTheTextUnchanged) {
    const std::string texts[] = {
        "otpauth-migration://"
        "offline?data=CjEKCkhlbGxvId6tvu8SGGphbmVAZXhhbXBsZS5jb20aBEFDTUUgASgBMAIQARgBIAA%3D",
        "otpauth://totp/Caf%C3%A9:ren%C3%A9e?secret=JBSWY3DPEHPK3PXP&issuer=Caf%C3%A9",
        "otpauth://totp/Café:renée?secret=JBSWY3DPEHPK3PXP&issuer=Café",
        " otpauth://hotp/x?secret=JBSWY3DPEHPK3PXP&counter=7 \n",
    };
    for (const auto& text : texts) {
        const QImage code = qrImage(text, 3, 4, qRgb(0, 0, 0), qRgb(255, 255, 255), QImage::Format_RGB32);
        EXPECT_EQ(outcome(encoded(code, "png")), QString::fromStdString(text)) << text;
    }
}

TEST(DecodeQrImage, BytesThatAreNoPicture) {
    const QByteArray png = encoded(qrImage(kLink, 2, 4, qRgb(0, 0, 0), qRgb(255, 255, 255)), "png");
    const QByteArray rows[] = {
        {},
        QByteArray(kLink),
        QByteArrayLiteral("Setup key: JBSW Y3DP EHPK 3PXP\n"),
        png.left(8) + QByteArray(64, 'x'),
    };
    for (const auto& bytes : rows)
        EXPECT_EQ(outcome(bytes), kNotAPicture) << bytes.toStdString();
}

TEST(DecodeQrImage, PictureWithoutACode) {
    QImage photo(320, 240, QImage::Format_RGB32);
    QPainter painter(&photo);
    painter.fillRect(photo.rect(), QColor(90, 140, 200));
    painter.setBrush(QColor(30, 30, 30));
    painter.drawEllipse(40, 40, 120, 120);
    painter.fillRect(200, 60, 80, 140, QColor(250, 250, 250));
    painter.end();
    EXPECT_EQ(outcome(encoded(photo, "png")), kNoCode);
    EXPECT_EQ(outcome(encoded(photo, "jpg")), kNoCode);
}

// Alpha plays no part: every pixel counts by its colour, even where a viewer would show the
// background through it. So a code on transparent black is black on black. Qt keeps TIFF pixels
// premultiplied; their colour is what they hold once divided by alpha again.
TEST(DecodeQrImage, IgnoresAlpha) {
    const struct {
        const char* name;
        const char* format;
        QRgb dark, light;
        QString expected;
    } rows[] = {
        {"black on transparent white", "png", qRgba(0, 0, 0, 255), qRgba(255, 255, 255, 0),
         QString::fromUtf8(kLink)},
        {"transparent black on white", "png", qRgba(0, 0, 0, 0), qRgba(255, 255, 255, 255),
         QString::fromUtf8(kLink)},
        {"black on transparent black", "png", qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 0), kNoCode},
        {"grey on barely opaque white", "tiff", qRgba(40, 40, 40, 255), qRgba(255, 255, 255, 1),
         QString::fromUtf8(kLink)},
    };
    for (const auto& r : rows) {
        const QImage code = qrImage(kLink, 3, 4, r.dark, r.light);
        EXPECT_EQ(outcome(encoded(code, r.format)), r.expected) << r.name;
    }
}

// Grey is (r + 2g + b) / 4. Green modules on magenta are equal under it (though a plain average
// sees dark on light); red on blue-green is 63 on 103 (though the usual 0.299/0.587/0.114
// weights make the two equal). PNG files of each kind come back in a different pixel layout.
TEST(DecodeQrImage, LuminanceIsRedPlusTwiceGreenPlusBlue) {
    const struct {
        const char* name;
        QRgb dark, light;
        QString expected;
    } colours[] = {
        {"green on magenta", qRgb(0, 255, 0), qRgb(255, 0, 255), kNoCode},
        {"red on blue-green", qRgb(255, 0, 0), qRgb(0, 80, 255), QString::fromUtf8(kLink)},
    };
    const struct {
        const char* name;
        QImage::Format format;
    } layouts[] = {
        {"RGB", QImage::Format_RGB32},
        {"RGB and alpha", QImage::Format_ARGB32},
        {"palette", QImage::Format_Indexed8},
        {"16 bits per sample", QImage::Format_RGBA64},
    };
    for (const auto& c : colours) {
        const QImage code = qrImage(kLink, 3, 4, c.dark, c.light, QImage::Format_RGB32);
        for (const auto& l : layouts)
            EXPECT_EQ(outcome(encoded(code.convertToFormat(l.format), "png")), c.expected)
                << c.name << ", " << l.name;
    }
}

// Each picture is first checked against the reader with one binarizer at a time, so the test
// shows which of them we rely on.
TEST(DecodeQrImage, TriesTheLocalBinarizerFirstThenTheGlobalOne) {
    // Grey 100 on 120: too little contrast for any local block, one clear valley in the histogram.
    const QImage faint = greyQr("faint", 4, 4, 100, 120);
    ASSERT_EQ(readWith(faint, ZXing::Binarizer::LocalAverage), "");
    ASSERT_EQ(readWith(faint, ZXing::Binarizer::GlobalHistogram), "faint");

    // A small dark code beside a large faint one: each binarizer reads a different code.
    const QImage small = greyQr("small", 2, 2, 0, 90);
    const QImage large = greyQr("large", 6, 2, 100, 120);
    QImage both(small.width() + large.width(), large.height(), QImage::Format_Grayscale8);
    both.fill(QColor(120, 120, 120));
    QPainter painter(&both);
    painter.drawImage(0, 0, small);
    painter.drawImage(small.width(), 0, large);
    painter.end();
    ASSERT_EQ(readWith(both, ZXing::Binarizer::LocalAverage), "small");
    ASSERT_EQ(readWith(both, ZXing::Binarizer::GlobalHistogram), "large");

    EXPECT_EQ(outcome(encoded(faint, "png")), QStringLiteral("faint"));
    EXPECT_EQ(outcome(encoded(both, "png")), QStringLiteral("small"));
}

TEST(EncodeQr, OurReaderReadsWhatItDraws) {
    const struct {
        const char* what;
        QString text;
        int moduleSize;
    } rows[] = {
        {"setup link, one pixel a module", QString::fromUtf8(kLink), 1},
        {"setup link, five pixels a module", QString::fromUtf8(kLink), 5},
        {"transfer link",
         QStringLiteral(
             "otpauth-migration://"
             "offline?data=CjEKCkhlbGxvId6tvu8SGGphbmVAZXhhbXBsZS5jb20aBEFDTUUgASgBMAIQARgBIAA%3D"),
         3},
        {"a kilobyte", QString(1000, u'x'), 2},
    };
    for (const auto& r : rows) {
        const QImage code = encodeQr(r.text, r.moduleSize);
        EXPECT_EQ(outcome(encoded(code, "png")), r.text) << r.what;

        // Square, whole modules, and a quiet zone of four light modules on every side, right up to the
        // dark corner of the first finder pattern.
        ASSERT_EQ(code.width(), code.height()) << r.what;
        ASSERT_EQ(code.width() % r.moduleSize, 0) << r.what;
        const int quiet = 4 * r.moduleSize;
        const QRect symbol(quiet, quiet, code.width() - 2 * quiet, code.height() - 2 * quiet);
        int darkOutside = 0;
        for (int y = 0; y < code.height(); ++y)
            for (int x = 0; x < code.width(); ++x)
                if (!symbol.contains(x, y) && qGray(code.pixel(x, y)) < 128)
                    ++darkOutside;
        EXPECT_EQ(darkOutside, 0) << r.what;
        EXPECT_LT(qGray(code.pixel(quiet, quiet)), 128) << r.what;
    }
}

TEST(EncodeQr, TextTooLongForAnyCode) {
    try {
        encodeQr(QString(3000, u'x'), 1);
        ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("That is too long for a QR code."));
    }
}

namespace {
// A picture the size of a small screen, in a page's light grey, with each code drawn at its place.
QImage screenWith(const std::vector<std::pair<QImage, QPoint>>& codes, QImage::Format format) {
    QImage screen(1024, 768, format);
    screen.fill(QColor(236, 239, 244));
    QPainter painter(&screen);
    for (const auto& [code, at] : codes)
        painter.drawImage(at, code);
    return screen;
}
} // namespace

TEST(ReadQrCodes, EveryCodeOnceInReadingOrder) {
    const QImage a = encodeQr(QStringLiteral("otpauth://totp/A?secret=JBSWY3DPEHPK3PXP"), 3);
    const QImage b = encodeQr(QStringLiteral("otpauth://totp/B?secret=JBSWY3DPEHPK3PXP"), 4);
    const QImage c = encodeQr(QStringLiteral("https://example.com/c"), 3);
    const QImage d = encodeQr(QString::fromUtf8(kLink), 2);
    const struct {
        const char* name;
        std::vector<std::pair<QImage, QPoint>> codes;
        QStringList expected;
    } rows[] = {
        {"none", {}, {}},
        {"one", {{c, {400, 300}}}, {"https://example.com/c"}},
        // Side by side, the right one a little higher: one row, read left to right.
        {"two in a row",
         {{b, {600, 40}}, {a, {100, 52}}},
         {"otpauth://totp/A?secret=JBSWY3DPEHPK3PXP", "otpauth://totp/B?secret=JBSWY3DPEHPK3PXP"}},
        {"two rows of two",
         {{d, {560, 420}}, {c, {60, 430}}, {b, {500, 30}}, {a, {40, 20}}},
         {"otpauth://totp/A?secret=JBSWY3DPEHPK3PXP", "otpauth://totp/B?secret=JBSWY3DPEHPK3PXP",
          "https://example.com/c", QString::fromUtf8(kLink)}},
        {"the same code twice", {{c, {40, 40}}, {c, {600, 400}}}, {"https://example.com/c"}},
    };
    for (const auto& row : rows)
        for (const QImage::Format format :
             {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888}) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(format);
            EXPECT_EQ(readQrCodes(screenWith(row.codes, format)), row.expected);
        }
    EXPECT_EQ(readQrCodes(QImage()), QStringList());
}

// On a screen a small sharp code and a large faint one can stand side by side (see the binarizer test
// above): a whole screen is read with both binarizers, so both are found.
TEST(ReadQrCodes, CodesOnlyOneBinarizerReads) {
    const QImage small = greyQr("small", 2, 2, 0, 90);
    const QImage large = greyQr("large", 6, 2, 100, 120);
    QImage both(small.width() + large.width(), large.height(), QImage::Format_Grayscale8);
    both.fill(QColor(120, 120, 120));
    QPainter painter(&both);
    painter.drawImage(0, 0, small);
    painter.drawImage(small.width(), 0, large);
    painter.end();
    EXPECT_EQ(readQrCodes(both), (QStringList{"small", "large"}));
    // The reader of one picture keeps to the first it finds.
    EXPECT_EQ(outcome(encoded(both, "png")), QStringLiteral("small"));
}
