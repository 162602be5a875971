#include "platform/camera_scanner.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

#include <ZXing/ReadBarcode.h>
#undef FormatError

namespace veltrin {

namespace {
constexpr qint64 kReadEveryMs = 250;
}

CameraScanner::CameraScanner(QObject* parent)
    : BarcodeScanner(parent) {}

CameraScanner::~CameraScanner() {
    stop();
}

void CameraScanner::start() {
    if (m_camera)
        return;
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull()) {
        Q_EMIT failed(ScannerError::noCamera, tr("No camera was found."));
        return;
    }
    m_camera = std::make_unique<QCamera>(device);
    m_session = std::make_unique<QMediaCaptureSession>();
    m_sink = std::make_unique<QVideoSink>();
    m_session->setCamera(m_camera.get());
    m_session->setVideoSink(m_sink.get());
    connect(m_sink.get(), &QVideoSink::videoFrameChanged, this, &CameraScanner::onFrame);
    connect(m_camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& text) {
        // Qt reports a camera the system refuses to open as a plain error; its text says why.
        const bool denied = text.contains(QStringLiteral("permission"), Qt::CaseInsensitive) ||
                            text.contains(QStringLiteral("denied"), Qt::CaseInsensitive);
        Q_EMIT failed(denied ? ScannerError::permissionDenied : ScannerError::genericError, text);
    });
    m_sinceRead.invalidate();
    m_camera->start();
}

void CameraScanner::stop() {
    if (m_camera)
        m_camera->stop();
    m_session.reset();
    m_sink.reset();
    m_camera.reset();
}

void CameraScanner::onFrame(const QVideoFrame& frame) {
    const QImage picture = frame.toImage();
    if (picture.isNull())
        return;
    Q_EMIT frameReady(picture);
    if (m_sinceRead.isValid() && m_sinceRead.elapsed() < kReadEveryMs)
        return;
    m_sinceRead.start();
    const QStringList codes = readCodes(picture);
    if (!codes.isEmpty())
        Q_EMIT detected(codes);
}

QStringList CameraScanner::readCodes(const QImage& picture) {
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    QStringList texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, ZXing::DecodeHints().setTryHarder(true)))
        if (result.isValid())
            texts << (result.contentType() == ZXing::ContentType::Binary
                          ? QString()
                          : QString::fromStdString(result.text()));
    return texts;
}

} // namespace veltrin
