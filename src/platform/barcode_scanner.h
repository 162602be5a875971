#pragma once

#include <QImage>
#include <QObject>
#include <QString>

namespace veltrin {

// Why the camera could not be used; the scan page names the kind.
enum class ScannerError { permissionDenied, noCamera, unsupported, genericError };
QString scannerErrorName(ScannerError kind); // "permissionDenied", "noCamera", ...

// The camera barcode scanner: shows what the camera sees and reports the text of each code it reads.
class BarcodeScanner : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void frameReady(const QImage& frame);
    void detected(const QString& text);
    void failed(veltrin::ScannerError kind, const QString& message);
};

} // namespace veltrin
