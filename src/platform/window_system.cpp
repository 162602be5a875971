/*
 * Asks Qt's running platform plugin for the window system and its latest input serial.
 */
#include "platform/window_system.h"

#include <QGuiApplication>

#ifdef VELTRIN_WAYLAND
#include <qpa/qplatformnativeinterface.h>
#endif

namespace veltrin {

bool onWayland() {
    // The prefix also matches variants such as "wayland-egl".
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

std::optional<quint32> waylandInputSerial() {
#ifdef VELTRIN_WAYLAND
    if (!onWayland())
        return std::nullopt;
    // The serial is the pointer's numeric value, not an address to dereference.
    if (QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface())
        return quint32(reinterpret_cast<quintptr>(native->nativeResourceForIntegration("serial")));
#endif
    return std::nullopt;
}

} // namespace veltrin
