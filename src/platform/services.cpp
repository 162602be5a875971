/*
 * Keeps one process-wide registry of native services and hands them out in two ways. Shared
 * services come back as references that the registry still owns, while key stores and scanners
 * come from a registered factory and belong to the caller. An empty slot becomes an exception at
 * the point of use.
 */
#include "platform/services.h"

namespace veltrin {

namespace {
template <typename T> T& need(const std::unique_ptr<T>& service, const char* name) {
    if (!service)
        throw MissingServiceError(std::string("No ") + name + " service is available.");
    return *service;
}
} // namespace

QString scannerErrorName(ScannerError kind) {
    switch (kind) {
    case ScannerError::permissionDenied:
        return QStringLiteral("permissionDenied");
    case ScannerError::noCamera:
        return QStringLiteral("noCamera");
    case ScannerError::unsupported:
        return QStringLiteral("unsupported");
    // Leaves the switch to share the final return, so a value outside the enum still gets a name.
    case ScannerError::genericError:
        break;
    }
    return QStringLiteral("genericError");
}

Services& Services::instance() {
    static Services services;
    return services;
}

FilePanels& Services::filePanels() const {
    return need(m_filePanels, "file panel");
}
LocalAuth& Services::localAuth() const {
    return need(m_localAuth, "local authentication");
}
ScreenGrabber& Services::screenGrabber() const {
    return need(m_screenGrabber, "screenshot");
}
ShareSheet& Services::shareSheet() const {
    return need(m_shareSheet, "share sheet");
}
UrlOpener& Services::urlOpener() const {
    return need(m_urlOpener, "URL opener");
}

std::unique_ptr<SecureKeyStore> Services::keyStore(const QString& name) const {
    if (!m_keyStore)
        throw MissingServiceError("No secure key store is available.");
    return m_keyStore(name);
}

std::unique_ptr<BarcodeScanner> Services::scanner() const {
    if (!m_scanner)
        throw MissingServiceError("No camera scanner is available.");
    return m_scanner();
}

// Move-assigning an empty registry destroys the services it owned, so references handed out
// earlier dangle.
void Services::clear() {
    *this = Services();
}

} // namespace veltrin
