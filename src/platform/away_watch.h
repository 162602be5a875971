#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <memory>

namespace veltrin {

// Tells when the user cannot see the app although no window system report says it is hidden or
// minimised. Counted as away (the gate's "hidden"):
//
//   the window's surface left every output   Wayland never says "minimised"; its compositors take the
//                                            surface off every output when the window is minimised,
//                                            on another workspace or in a scratchpad (mutter, sway,
//                                            KWin). Covered by another window is not away: the surface
//                                            stays on its output.
//   the screen is locked                     the screen saver's ActiveChanged(true) (GNOME, KDE and the
//                                            freedesktop name), logind's Lock of this session.
//
// Away ends when both are over: the surface is on an output again and the screen unlocked.
// Nothing here sees minimising on X11 or macOS; their window states say so already.
class AwayWatch final : public QObject {
    Q_OBJECT
public:
    explicit AwayWatch(QObject* parent = nullptr);
    ~AwayWatch() override;

    // Follows this window's surface (Wayland only; elsewhere nothing to follow).
    void watch(QWindow* window);
    bool away() const { return m_offOutputs || m_screenLocked; }

Q_SIGNALS:
    void awayChanged(bool away);

private Q_SLOTS:
    // QtDBus delivers signals to slots named by their signature.
    void _screenSaverActiveChanged(bool active);
    void _sessionLocked();
    void _sessionUnlocked();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void setOffOutputs(bool off);
    void setScreenLocked(bool locked);
    void listenToTheSession();

    class SurfaceOutputs;
    std::unique_ptr<SurfaceOutputs> m_outputs;
    QPointer<QWindow> m_window;
    bool m_offOutputs = false;
    bool m_screenLocked = false;
};

} // namespace veltrin
