#pragma once

#include "platform/barcode_scanner.h"
#include "ui/page.h"

#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;
class QComboBox;

namespace veltrin {

class CameraView;

// Whether a QR code's text is one the app takes: a setup link or a Google Authenticator transfer link,
// by its exact prefix (no trimming, case-sensitive).
bool isSetupCode(const QString& text);

// The page that shows the live camera picture and closes with the text of the first QR code that holds a
// setup link or a Google Authenticator transfer link (a QString result), or without a result when the user
// goes back. The camera runs only while the page shows and the app is active.
class ScanScreen final : public Page {
    Q_OBJECT
public:
    explicit ScanScreen(QWidget* parent = nullptr);
    ~ScanScreen() override;

    bool done() const { return m_done; }
    const std::optional<QString>& message() const { return m_message; }
    // The text that replaces the camera picture when the camera cannot be used; empty otherwise.
    QString errorText() const;
    // Switches to another of the cameras the scanner found (the title bar's camera list).
    void _pickCamera(const QString& name);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // One detection report from the scanner: the codes in the order it lists them, null for a code
    // without text.
    void _onDetect(const QStringList& codes);
    void start();
    void stop();
    void onFailed(ScannerError kind);
    void onApplicationState(Qt::ApplicationState state);
    void refreshCameraPicker();

    std::unique_ptr<BarcodeScanner> m_scanner;
    QStackedLayout* m_stack;
    CameraView* m_view;
    QLabel* m_error;
    QComboBox* m_cameraPicker;
    bool m_done = false;
    bool m_refused = false;
    bool m_running = false;
    std::optional<QString> m_message;
};

} // namespace veltrin
