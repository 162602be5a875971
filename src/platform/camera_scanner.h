#pragma once

#include "platform/barcode_scanner.h"

#include <QElapsedTimer>
#include <QPointer>

#include <memory>

class QCamera;
class QMediaCaptureSession;
class QVideoFrame;
class QVideoSink;

namespace veltrin {

// The system's default camera through Qt Multimedia; each frame is shown, and at most every 250 ms one is
// searched for barcodes of every format with zxing-cpp.
class CameraScanner final : public BarcodeScanner {
    Q_OBJECT
public:
    explicit CameraScanner(QObject* parent = nullptr);
    ~CameraScanner() override;

    void start() override;
    void stop() override;

    // Reads the codes in one picture (the same reading the camera frames get).
    static QStringList readCodes(const QImage& picture);

private:
    void onFrame(const QVideoFrame& frame);

    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QVideoSink> m_sink;
    QElapsedTimer m_sinceRead;
};

} // namespace veltrin
