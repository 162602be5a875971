#include "platform/camera_scanner.h"

#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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

const std::string kLink = "otpauth://totp/ACME:jane?secret=JBSWY3DPEHPK3PXP&issuer=ACME";

// A live camera of GStreamer's own making: white 640 × 480 frames at 30 a second with a QR code of the
// setup link painted on them, as a phone's screen held up to a webcam.
class LiveSource : public testing::Test {
protected:
    QTemporaryDir dir;
    QString picture;

    void SetUp() override {
        picture = dir.filePath(QStringLiteral("code.png"));
        ASSERT_TRUE(codePicture(ZXing::BarcodeFormat::QRCode, kLink, 300, 300).save(picture));
    }
    QString source(const QString& extra = {}) const {
        return QStringLiteral("videotestsrc is-live=true pattern=white %1 ! "
                              "video/x-raw,width=640,height=480,framerate=30/1 ! "
                              "gdkpixbufoverlay location=%2 offset-x=170 offset-y=90")
            .arg(extra, picture);
    }
    void TearDown() override { CameraScanner::waitForRelease(); }
};
} // namespace

TEST(CameraScanner, ReadsCodesOfAnyFormatInAFrame) {
    EXPECT_EQ(CameraScanner::readCodes(codePicture(ZXing::BarcodeFormat::QRCode, kLink, 400, 400)),
              QStringList{QString::fromStdString(kLink)});
    EXPECT_EQ(CameraScanner::readCodes(codePicture(ZXing::BarcodeFormat::Code128, "ABC-123", 400, 120)),
              QStringList{QStringLiteral("ABC-123")});
    QImage blank(320, 240, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_TRUE(CameraScanner::readCodes(blank).isEmpty());
}

TEST_F(LiveSource, FramesArriveCroppedToThePreviewAndTheCodeIsRead) {
    CameraScanner scanner({}, source());
    QSignalSpy frames(&scanner, &BarcodeScanner::frameReady);
    QSignalSpy codes(&scanner, &BarcodeScanner::detected);
    QSignalSpy failures(&scanner, &BarcodeScanner::failed);
    scanner.setPreviewSize(QSize(200, 300));
    scanner.start();
    ASSERT_TRUE(codes.wait(10000));
    EXPECT_EQ(codes.at(0).at(0).toStringList(), QStringList{QString::fromStdString(kLink)});
    EXPECT_EQ(scanner.cameras(), QStringList{QStringLiteral("Test source")});
    ASSERT_FALSE(frames.isEmpty());
    // Covered: a 640 × 480 frame shown 200 × 300 keeps its middle 320 × 480, the code's white margin.
    const QImage shown = frames.last().at(0).value<QImage>();
    EXPECT_EQ(shown.size(), QSize(200, 300));
    EXPECT_EQ(shown.pixel(0, 0), qRgb(255, 255, 255));

    // Whole frames when no size is set; reports come at most every 250 ms, whatever the frame rate.
    scanner.setPreviewSize({});
    frames.clear();
    codes.clear();
    QTest::qWait(1100);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.last().at(0).value<QImage>().size(), QSize(640, 480));
    EXPECT_GE(codes.count(), 2);
    EXPECT_LE(codes.count(), 5);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(LiveSource, StartingAndStoppingWhileFramesFlowIsSafe) {
    // The page stops the camera when the app goes to the background and starts it on its return, and a
    // user may leave the page at any moment: while a frame is read, before the camera has even started.
    auto scanner = std::make_unique<CameraScanner>(QString(), source());
    QSignalSpy codes(scanner.get(), &BarcodeScanner::detected);
    QSignalSpy failures(scanner.get(), &BarcodeScanner::failed);
    for (int i = 0; i < 50; ++i) {
        scanner->start();
        QTest::qWait(i % 5 == 0 ? 120 : i % 3);
        scanner->stop();
    }
    scanner->start();
    EXPECT_TRUE(codes.wait(10000));
    EXPECT_TRUE(failures.isEmpty());
    // Gone while frames flow and a read may be running: nothing reaches it any more.
    scanner.reset();
    CameraScanner::waitForRelease();
    QTest::qWait(50);
}

TEST_F(LiveSource, ACameraThatFailsOrEndsIsReported) {
    struct Case {
        const char* name;
        QString source;
    };
    const Case cases[] = {
        {"cannot open", QStringLiteral("filesrc location=/nonexistent/camera ! jpegdec")},
        {"ends", source(QStringLiteral("num-buffers=5"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraScanner scanner({}, c.source);
        QSignalSpy failures(&scanner, &BarcodeScanner::failed);
        scanner.start();
        ASSERT_TRUE(failures.wait(10000));
        EXPECT_EQ(failures.at(0).at(0).value<ScannerError>(), ScannerError::genericError);
        QTest::qWait(100);
        EXPECT_EQ(failures.count(), 1);
        // Started again after a failure, it tries again.
        scanner.start();
        EXPECT_TRUE(failures.wait(10000));
    }
}

TEST(CameraScanner, NoCameraIsReportedByKind) {
    CameraScanner scanner;
    QSignalSpy failures(&scanner, &BarcodeScanner::failed);
    QSignalSpy cameras(&scanner, &BarcodeScanner::camerasChanged);
    scanner.start();
    if (!failures.wait(10000) && !scanner.cameras().isEmpty())
        GTEST_SKIP() << "this machine has a camera";
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.at(0).at(0).value<ScannerError>(), ScannerError::noCamera);
    EXPECT_EQ(scannerErrorName(ScannerError::noCamera), QStringLiteral("noCamera"));
    EXPECT_TRUE(scanner.cameras().isEmpty());
    CameraScanner::waitForRelease();
}
