#pragma once

#include <QObject>

#ifdef VELTRIN_DESKTOP_PORTAL
#include <QDBusVariant>
#endif

namespace veltrin {

// Whether the desktop prefers a dark appearance, and word when that changes. Read from the desktop
// portal's colour-scheme where a portal answers (GNOME, Plasma and others set it from their own
// light/dark switch), else from the colours the platform gave the application before our own palette
// replaced them. Made by the first call to instance(), which comes before any palette of ours is set.
class SystemAppearance final : public QObject {
    Q_OBJECT
public:
    static SystemAppearance& instance();

    bool prefersDark() const;

Q_SIGNALS:
    void changed();

#ifdef VELTRIN_DESKTOP_PORTAL
private Q_SLOTS:
    void _settingChanged(const QString& group, const QString& key, const QDBusVariant& value);
#endif

private:
    SystemAppearance();
    void _takeScheme(const QVariant& value);

    enum class Scheme { noPreference, dark, light };
    Scheme m_portal = Scheme::noPreference;
    bool m_paletteDark = false;
};

} // namespace veltrin
