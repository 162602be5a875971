#include "platform/system_appearance.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QStyleHints>

#ifdef VELTRIN_DESKTOP_PORTAL
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#endif

namespace veltrin {

namespace {

#ifdef VELTRIN_DESKTOP_PORTAL
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// Settings.Read answers a variant inside a variant; the change signal carries one.
QVariant unwrapped(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}
#endif

} // namespace

SystemAppearance& SystemAppearance::instance() {
    // Owned by the application, so it goes before the session bus does.
    static QPointer<SystemAppearance> appearance;
    if (!appearance) {
        appearance = new SystemAppearance();
        appearance->setParent(QCoreApplication::instance());
    }
    return *appearance;
}

SystemAppearance::SystemAppearance() {
    const QPalette palette = QGuiApplication::palette();
    m_paletteDark = palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
#ifdef VELTRIN_DESKTOP_PORTAL
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The bus matches the slot's parameters by type name, known only once registered.
    qRegisterMetaType<QDBusVariant>();
    bus.connect(kPortal, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                SLOT(_settingChanged(QString, QString, QDBusVariant)));
    // Asked without waiting: a desktop without a portal answers with an error, and one that starts its
    // portal on demand may take a moment; the window shows the palette's answer until then.
    QDBusMessage read = QDBusMessage::createMethodCall(kPortal, kPortalPath, kSettings, QStringLiteral("Read"));
    read << kAppearance << kColorScheme;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            _takeScheme(unwrapped(reply.arguments().constFirst()));
    });
#endif
}

bool SystemAppearance::prefersDark() const {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (const Qt::ColorScheme scheme = QGuiApplication::styleHints()->colorScheme();
        scheme != Qt::ColorScheme::Unknown)
        return scheme == Qt::ColorScheme::Dark;
#endif
    if (m_portal != Scheme::noPreference)
        return m_portal == Scheme::dark;
    return m_paletteDark;
}

#ifdef VELTRIN_DESKTOP_PORTAL
void SystemAppearance::_settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group == kAppearance && key == kColorScheme)
        _takeScheme(unwrapped(value.variant()));
}
#endif

void SystemAppearance::_takeScheme(const QVariant& value) {
    // 1 is dark, 2 light, 0 (or anything else) no preference.
    bool ok = false;
    const uint code = value.toUInt(&ok);
    const Scheme scheme = !ok ? Scheme::noPreference
                          : code == 1 ? Scheme::dark
                          : code == 2 ? Scheme::light
                                      : Scheme::noPreference;
    if (scheme == m_portal)
        return;
    const bool before = prefersDark();
    m_portal = scheme;
    if (prefersDark() != before)
        Q_EMIT changed();
}

} // namespace veltrin
