#pragma once

#include "platform/barcode_scanner.h"

#include <QTimer>

#include <memory>

namespace veltrin {

// The system's cameras through GStreamer: a device monitor finds them, and the chosen one's own source
// element feeds videoconvert and an appsink. GStreamer's threads hand each frame over already cropped and
// scaled for the screen; one worker reads the newest frame at most every 250 ms for barcodes of every
// format with zxing-cpp, and frames that arrive while it reads are not read. Starting and stopping run on
// a thread of their own, one after another, so the window never waits for a camera and a camera is let
// go before it is opened again.
//
// Qt 6.4's Multimedia was not used: its GStreamer video sink crashed the app on a posted event after
// its state was torn down, and deadlocked on restarting a camera.
class CameraScanner final : public BarcodeScanner {
    Q_OBJECT
public:
    // choiceFile keeps the chosen camera's name between runs (empty: not kept). A non-empty source is a
    // GStreamer description used in place of the system's cameras, as one camera (tests, benchmarks).
    explicit CameraScanner(QString choiceFile = {}, QString source = {}, QObject* parent = nullptr);
    ~CameraScanner() override;

    void start() override;
    void stop() override;
    QStringList cameras() const override { return m_cameras; }
    QString camera() const override;
    void setCamera(const QString& name) override;
    void setPreviewSize(QSize size) override;

    // Reads the codes in one picture (the same reading the camera frames get).
    static QStringList readCodes(const QImage& picture);
    // Blocks until every camera this process opened has been let go and every read has ended (tests).
    static void waitForRelease();

    struct Capture; // one run of the camera, shared with GStreamer's threads

private:
    void onCameras(const QStringList& names);
    void onFailed(ScannerError kind, const QString& message);
    void onFrame(const QImage& frame);
    void onQuiet();

    QString m_choiceFile;
    QString m_source;
    QString m_choice;
    QStringList m_cameras;
    QSize m_previewSize;
    std::shared_ptr<Capture> m_capture;
    // A camera unplugged, or a camera service that went away, can simply stop sending frames.
    QTimer m_quiet;
    bool m_sawFrame = false;
};

} // namespace veltrin
