#include "platform/camera_scanner.h"

#include <QImage>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QPainter>
#include <QSignalSpy>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#undef FormatError

#include <gtest/gtest.h>

using namespace veltrin;

namespace {
QImage codePicture(ZXing::BarcodeFormat format, const std::string& text, int width, int height) {
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(format).setMargin(4).encode(text, width, height);
    QImage image(bits.width(), bits.height(), QImage::Format_RGB32);
    for (int y = 0; y < bits.height(); ++y)
        for (int x = 0; x < bits.width(); ++x)
            image.setPixel(x, y, bits.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}
} // namespace

TEST(CameraScanner, ReadsCodesOfAnyFormatInAFrame) {
    const std::string link = "otpauth://totp/ACME:jane?secret=JBSWY3DPEHPK3PXP&issuer=ACME";
    EXPECT_EQ(CameraScanner::readCodes(codePicture(ZXing::BarcodeFormat::QRCode, link, 400, 400)),
              QStringList{QString::fromStdString(link)});
    EXPECT_EQ(CameraScanner::readCodes(codePicture(ZXing::BarcodeFormat::Code128, "ABC-123", 400, 120)),
              QStringList{QStringLiteral("ABC-123")});
    QImage blank(320, 240, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_TRUE(CameraScanner::readCodes(blank).isEmpty());
}

TEST(CameraScanner, NoCameraIsReportedByKind) {
    if (!QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "this machine has a camera";
    CameraScanner scanner;
    QSignalSpy failures(&scanner, &BarcodeScanner::failed);
    scanner.start();
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.at(0).at(0).value<ScannerError>(), ScannerError::noCamera);
    EXPECT_EQ(scannerErrorName(ScannerError::noCamera), QStringLiteral("noCamera"));
}
