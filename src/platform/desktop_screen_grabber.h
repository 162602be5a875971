#pragma once

#include "platform/screen_grabber.h"

#include <QString>

namespace veltrin {

// Takes the picture through the desktop's Screenshot portal where one answers: the only way on Wayland,
// and the desktop's own rules elsewhere. Where no portal takes screenshots (most X11 desktops run one
// for files and settings only), every screen is read directly on X11, as any X client may; anywhere else
// there is then no way.
//
// The portal is first asked without a dialog. One that declines (some do until the user has allowed it
// once) is asked once more with its dialog, where the user confirms or picks what to take; on X11 the
// screens are read directly instead, since there a dialog would only ask for what any client may do.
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
