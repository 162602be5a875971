#pragma once

#include "platform/screen_grabber.h"

#include <QString>

namespace veltrin {

// Takes the picture of the screens. On X11 (and wherever a program may read the screens) directly, so it
// exists only in memory. On Wayland, where no program may, through the desktop's Screenshot portal: first
// without a dialog; a portal that declines (some do until the user has allowed it once) is asked once
// more with its dialog, where the user confirms or picks what to take. Anywhere else there is no way.
class DesktopScreenGrabber final : public ScreenGrabber {
public:
    // portal: the portal's bus name. quietTimeoutMs bounds the wait for a screenshot taken without a
    // dialog (one with a dialog waits for the user as long as it takes).
    explicit DesktopScreenGrabber(QString portal = QStringLiteral("org.freedesktop.portal.Desktop"),
                                  int quietTimeoutMs = 60000);

    QCoro::Task<ScreenCapture> grab() override;

private:
    QString m_portal;
    int m_quietTimeoutMs;
};

} // namespace veltrin
