#include "app/app_root.h"

#include "platform/method_channel.h"
#include "platform/services.h"
#include "platform/system_appearance.h"
#include "ui/accessible_scroll_area.h"
#include "ui/navigator.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace veltrin {

QString vaultFile() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/vault.json");
}

std::shared_ptr<Vault> openVault() {
    return std::make_shared<Vault>(vaultFile(),
                                   Services::instance().keyStore(QStringLiteral("oqeje_syn_p4")));
}

void loadTheme(const Vault& vault) {
    QString key = QStringLiteral("auto");
    const QString stored = vault.theme();
    for (const auto& [known, palette] : palettes())
        if (known == stored)
            key = stored;
    themeChoice().setValue(key);
}

QCoro::Task<> bringToFront() {
    try {
        // Temporaries stay out of the co_await expression (GCC 12 destroys them twice).
        auto focusing =
            MethodChannels::instance().invoke(QStringLiteral("veltrin/window"), QStringLiteral("focus"));
        co_await focusing;
    } catch (const MissingPluginError&) {
        // A program without the window channel: carry on as if the window had come to the front.
    }
}

void registerAppServices() {
    const std::pair<const char*, std::function<void()>> registrations[] = {
        {"file panels",
         [] {
             Services::instance().filePanels();
         }},
        {"local authentication",
         [] {
             Services::instance().localAuth();
         }},
        {"application directories",
         [] {
             if (QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).isEmpty())
                 throw std::runtime_error("no application data directory");
         }},
        {"URL opener",
         [] {
             Services::instance().urlOpener();
         }},
    };
    for (const auto& [name, registration] : registrations) {
        try {
            registration();
        } catch (const std::exception& e) {
            qWarning("Veltrin Auth: the %s service is not available: %s", name, e.what());
        }
    }
}

bool platformPrefersDark() {
    return SystemAppearance::instance().prefersDark();
}

VeltrinAuthApp::VeltrinAuthApp(QWidget* parent, std::function<bool()> systemIsDark, Gate::Clock clock)
    : QWidget(parent)
    , m_systemIsDark(std::move(systemIsDark)) {
    setObjectName(QStringLiteral("appRoot"));
    installScrollAreaAccessible();
    // Made before our palette replaces the platform's, which it reads when no desktop portal answers.
    connect(&SystemAppearance::instance(), &SystemAppearance::changed, this, &VeltrinAuthApp::_queueRepaint);
    // The theme is in place before any screen is built, so screens read the right palette.
    applyTheme(false);
    m_choiceConnection = connect(&themeChoice(), &ThemeChoice::changed, this, &VeltrinAuthApp::_repaintAll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_gate = new Gate(nullptr, std::move(clock));
    m_navigator = new Navigator(m_gate, this);
    layout->addWidget(m_navigator);
    qApp->installEventFilter(this);
}

VeltrinAuthApp::~VeltrinAuthApp() {
    qApp->removeEventFilter(this);
    disconnect(m_choiceConnection);
}

bool VeltrinAuthApp::eventFilter(QObject* watched, QEvent* event) {
    // Return and Enter press whichever button has the focus, as Space does: Qt leaves them to a dialog's
    // default button, and so a focused Unlock, add or settings button did nothing.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QAbstractButton*>(watched);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (button && plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            button->hasFocus() && button->isEnabled() && isAncestorOf(button)) {
            if (!key->isAutoRepeat())
                button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool VeltrinAuthApp::event(QEvent* event) {
    // The system's appearance changed (our own palette changes arrive as ApplicationPaletteChange).
    if (event->type() == QEvent::ThemeChange)
        _queueRepaint();
    return QWidget::event(event);
}

void VeltrinAuthApp::_queueRepaint() {
    if (m_repaintQueued)
        return;
    m_repaintQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_repaintQueued = false;
        _repaintAll();
    });
}

void VeltrinAuthApp::applyTheme(bool animate) {
    if (animate && isVisible()) {
        // Fade from a picture of the old look (taken before anything changes) to the new one.
        QWidget* top = window();
        auto* veil = new QLabel(top);
        veil->setPixmap(top->grab());
        veil->setGeometry(top->rect());
        veil->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* effect = new QGraphicsOpacityEffect(veil);
        veil->setGraphicsEffect(effect);
        veil->show();
        auto* fade = new QPropertyAnimation(effect, "opacity", veil);
        fade->setDuration(200);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        connect(fade, &QPropertyAnimation::finished, veil, &QObject::deleteLater);
        fade->start();
    }
    const AppPalette* chosen = paletteFor(themeChoice().value());
    const Theme light = buildTheme(chosen ? *chosen : lightPalette());
    const Theme dark = buildTheme(chosen ? *chosen : darkPalette());
    m_dark = chosen ? chosen->brightness == Brightness::dark : m_systemIsDark();
    Palette::setCurrent(chosen ? *chosen : m_dark ? darkPalette() : lightPalette());
    const Theme& theme = m_dark ? dark : light;
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
}

void VeltrinAuthApp::_repaintAll() {
    applyTheme(true);
    // Screens that paint from Palette::current() rather than the style are redrawn after the next frame.
    QTimer::singleShot(0, this, [this] {
        for (QWidget* w : QApplication::allWidgets())
            w->update();
    });
}

} // namespace veltrin
