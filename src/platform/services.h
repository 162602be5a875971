#pragma once

#include "core/vault.h"
#include "platform/barcode_scanner.h"
#include "platform/file_panels.h"
#include "platform/local_auth.h"
#include "platform/screen_grabber.h"
#include "platform/share_sheet.h"
#include "platform/url_opener.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace veltrin {

// A native service that the program did not register.
class MissingServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The native services the program registers for App, in the order it registers them. App reaches them
// only through here, so tests run App with fakes.
class Services final {
public:
    using KeyStoreFactory = std::function<std::unique_ptr<SecureKeyStore>(const QString& name)>;
    using ScannerFactory = std::function<std::unique_ptr<BarcodeScanner>()>;

    static Services& instance();

    void setFilePanels(std::unique_ptr<FilePanels> panels) { m_filePanels = std::move(panels); }
    void setKeyStoreFactory(KeyStoreFactory factory) { m_keyStore = std::move(factory); }
    void setLocalAuth(std::unique_ptr<LocalAuth> auth) { m_localAuth = std::move(auth); }
    void setScannerFactory(ScannerFactory factory) { m_scanner = std::move(factory); }
    void setScreenGrabber(std::unique_ptr<ScreenGrabber> grabber) { m_screenGrabber = std::move(grabber); }
    void setShareSheet(std::unique_ptr<ShareSheet> sheet) { m_shareSheet = std::move(sheet); }
    void setUrlOpener(std::unique_ptr<UrlOpener> opener) { m_urlOpener = std::move(opener); }

    // Each throws MissingServiceError when the service was not registered.
    FilePanels& filePanels() const;
    std::unique_ptr<SecureKeyStore> keyStore(const QString& name) const;
    LocalAuth& localAuth() const;
    std::unique_ptr<BarcodeScanner> scanner() const;
    ScreenGrabber& screenGrabber() const;
    ShareSheet& shareSheet() const;
    UrlOpener& urlOpener() const;

    bool hasFilePanels() const { return m_filePanels != nullptr; }
    bool hasLocalAuth() const { return m_localAuth != nullptr; }
    bool hasScreenGrabber() const { return m_screenGrabber != nullptr; }
    bool hasUrlOpener() const { return m_urlOpener != nullptr; }

    // Forgets every service (tests).
    void clear();

private:
    std::unique_ptr<FilePanels> m_filePanels;
    KeyStoreFactory m_keyStore;
    std::unique_ptr<LocalAuth> m_localAuth;
    ScannerFactory m_scanner;
    std::unique_ptr<ScreenGrabber> m_screenGrabber;
    std::unique_ptr<ShareSheet> m_shareSheet;
    std::unique_ptr<UrlOpener> m_urlOpener;
};

} // namespace veltrin
