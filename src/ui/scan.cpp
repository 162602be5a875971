#include "ui/scan.h"

#include "platform/services.h"
#include "ui/accessible_click.h"
#include "ui/pieces.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace veltrin {

// The camera picture, covering the whole widget and cropped, black until the first frame. The scanner
// delivers frames already cropped and scaled to the widget's size in device pixels, so a frame is copied
// to the screen as it is; one of another size (the widget was just resized) is scaled here meanwhile. A
// notice lies over its lower edge in a card.
class CameraView final : public QWidget {
public:
    explicit CameraView(QWidget* parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        m_notice = new QLabel(this);
        m_notice->setObjectName(QStringLiteral("scanNotice"));
        m_notice->setProperty("card", true);
        m_notice->setWordWrap(true);
        m_notice->setFont(pixelFont(14, QFont::Medium));
        m_notice->setContentsMargins(16, 12, 16, 12);
        m_notice->setStyleSheet(QStringLiteral("QLabel#scanNotice { border-radius: 12px; }"));
        m_notice->hide();
    }

    std::function<void(QSize)> onPixelSize;

    void setFrame(const QImage& frame) {
        m_frame = frame;
        update();
    }
    void clearFrame() {
        m_frame = QImage();
        update();
    }
    void setNotice(const QString& text) {
        const bool changed = m_notice->text() != text || !m_notice->isVisible();
        m_notice->setText(text);
        m_notice->setAccessibleName(text);
        m_notice->show();
        place();
        if (changed) {
            QAccessibleEvent alert(m_notice, QAccessible::Alert);
            QAccessible::updateAccessibility(&alert);
        }
    }
    bool noticeShowing() const { return m_notice->isVisible(); }
    QSize pixelSize() const { return size() * devicePixelRatioF(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (m_frame.isNull() || width() <= 0 || height() <= 0) {
            p.fillRect(rect(), Qt::black);
            return;
        }
        if (m_frame.size() == pixelSize()) {
            p.drawImage(rect(), m_frame);
            return;
        }
        p.fillRect(rect(), Qt::black);
        // Cover: the larger of the two scales, centred, the overflow cut off.
        const qreal scale = std::max(qreal(width()) / m_frame.width(), qreal(height()) / m_frame.height());
        const QSizeF drawn(m_frame.width() * scale, m_frame.height() * scale);
        const QRectF target(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_frame);
    }
    void resizeEvent(QResizeEvent*) override {
        place();
        if (onPixelSize)
            onPixelSize(pixelSize());
    }

private:
    void place() {
        const int margin = 16;
        const int w = std::max(0, width() - 2 * margin);
        const int h = m_notice->heightForWidth(w);
        m_notice->setGeometry(margin, height() - margin - 24 - h, w, h);
        m_notice->raise();
    }

    QImage m_frame;
    QLabel* m_notice;
};

ScanScreen::ScanScreen(QWidget* parent)
    : Page(QStringLiteral("Scan QR code"), parent) {
    m_stack = new QStackedLayout;
    m_view = new CameraView(this);
    m_view->setAccessibleName(QStringLiteral("Camera picture"));
    m_stack->addWidget(m_view);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("cameraError"));
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setFont(pixelFont(15));
    m_error->setContentsMargins(32, 32, 32, 32);
    m_error->setTextFormat(Qt::PlainText);
    m_stack->addWidget(m_error);
    body()->addLayout(m_stack, 1);

    // Shown only when there is a camera to choose: the one in use, and the others to pick from. Screen
    // readers read it as the camera's name and its tip.
    m_cameraPicker = new QComboBox(this);
    m_cameraPicker->setObjectName(QStringLiteral("cameraPicker"));
    m_cameraPicker->setToolTip(QStringLiteral("The camera to scan with"));
    m_cameraPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_cameraPicker->setMaximumWidth(200);
    m_cameraPicker->hide();
    connect(m_cameraPicker, &QComboBox::activated, this,
            [this](int index) { _pickCamera(m_cameraPicker->itemText(index)); });
    addToBar(m_cameraPicker);

    try {
        m_scanner = Services::instance().scanner();
    } catch (const MissingServiceError&) {
        m_scanner.reset();
    }
    if (m_scanner) {
        connect(m_scanner.get(), &BarcodeScanner::frameReady, m_view, &CameraView::setFrame);
        connect(m_scanner.get(), &BarcodeScanner::detected, this, &ScanScreen::_onDetect);
        connect(m_scanner.get(), &BarcodeScanner::failed, this,
                [this](ScannerError kind, const QString&) { onFailed(kind); });
        connect(m_scanner.get(), &BarcodeScanner::camerasChanged, this, &ScanScreen::refreshCameraPicker);
        m_view->onPixelSize = [scanner = m_scanner.get()](QSize size) {
            scanner->setPreviewSize(size);
        };
        m_scanner->setPreviewSize(m_view->pixelSize());
    }
    refreshCameraPicker();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &ScanScreen::onApplicationState);
}

ScanScreen::~ScanScreen() {
    stop();
}

QString ScanScreen::errorText() const {
    return m_stack->currentWidget() == m_error ? m_error->text() : QString();
}

bool isSetupCode(const QString& text) {
    return text.startsWith(QLatin1String("otpauth://")) ||
           text.startsWith(QLatin1String("otpauth-migration://"));
}

void ScanScreen::_onDetect(const QStringList& codes) {
    if (m_done)
        return;
    for (const QString& code : codes) {
        if (code.isNull())
            continue;
        if (isSetupCode(code)) {
            m_done = true;
            stop();
            finish(code);
            return;
        }
        m_message = QStringLiteral("That QR code isn't a two-factor setup code.");
        m_view->setNotice(*m_message);
    }
}

void ScanScreen::_pickCamera(const QString& name) {
    if (!m_scanner || m_refused || name == m_scanner->camera())
        return;
    m_scanner->setCamera(name);
    refreshCameraPicker();
    m_view->clearFrame();
    // A camera that failed is left for the one picked; the scanner restarts one that runs.
    if (!m_running)
        start();
}

void ScanScreen::refreshCameraPicker() {
    const QStringList cameras = m_scanner ? m_scanner->cameras() : QStringList();
    m_cameraPicker->setVisible(cameras.size() > 1 && !m_refused);
    if (cameras.size() < 2)
        return;
    const QSignalBlocker quiet(m_cameraPicker);
    m_cameraPicker->clear();
    for (const QString& name : cameras)
        m_cameraPicker->addItem(makeIcon(Icon::videocam, Palette::text(), 18), name);
    m_cameraPicker->setCurrentText(m_scanner->camera());
}

void ScanScreen::changeEvent(QEvent* event) {
    Page::changeEvent(event);
    // The camera icon follows the theme.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        refreshCameraPicker();
}

void ScanScreen::showEvent(QShowEvent* event) {
    Page::showEvent(event);
    start();
}

void ScanScreen::hideEvent(QHideEvent* event) {
    // Hidden means closed or covered: either way the camera is given back.
    stop();
    Page::hideEvent(event);
}

void ScanScreen::start() {
    if (m_running || m_done || m_refused || !isVisible())
        return;
    if (!m_scanner) {
        onFailed(ScannerError::unsupported);
        return;
    }
    m_stack->setCurrentWidget(m_view);
    m_running = true;
    m_scanner->start();
}

void ScanScreen::stop() {
    if (!m_running)
        return;
    m_running = false;
    if (m_scanner)
        m_scanner->stop();
}

void ScanScreen::onFailed(ScannerError kind) {
    stop();
    QString text;
    if (kind == ScannerError::permissionDenied) {
        m_refused = true;
        refreshCameraPicker();
        text = QStringLiteral(
            "Veltrin Auth isn't allowed to use the camera. Turn on camera access for Veltrin Auth in your "
            "device's Settings, or go back and use a picture or the setup key instead.");
    } else {
        text = QStringLiteral("The camera couldn't start (") + scannerErrorName(kind) +
               QStringLiteral("). Go back and use a picture or the setup key instead.");
    }
    // Read out as it appears (once: the text is set before the page shows it): the page has nothing else
    // to tell why no picture shows.
    showAlert(m_error, text);
    m_stack->setCurrentWidget(m_error);
}

void ScanScreen::onApplicationState(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive)
        start();
    else
        stop();
}

} // namespace veltrin
