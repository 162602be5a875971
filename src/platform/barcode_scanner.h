#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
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

    // The cameras found when the scanner last started, by name, and the one it uses. A choice is kept
    // for later starts; a name that is not (or no longer) there means the first camera.
    virtual QStringList cameras() const { return {}; }
    virtual QString camera() const { return {}; }
    virtual void setCamera(const QString& name) { Q_UNUSED(name); }
    // The size, in device pixels, of the picture on screen: frames are delivered already cropped and
    // scaled to cover it, so showing one costs the window no scaling. An empty size means whole frames.
    virtual void setPreviewSize(QSize size) { Q_UNUSED(size); }

Q_SIGNALS:
    void frameReady(const QImage& frame);
    // One report for each picture in which codes were found, in the order the reader lists them; a code
    // that carries no text (binary content) is a null string.
    void detected(const QStringList& codes);
    void failed(veltrin::ScannerError kind, const QString& message);
    void camerasChanged();
};

} // namespace veltrin
