#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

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
    // One report for each picture in which codes were found, in the order the reader lists them; a code
    // that carries no text (binary content) is a null string.
    void detected(const QStringList& codes);
    void failed(veltrin::ScannerError kind, const QString& message);
};

} // namespace veltrin
