#pragma once

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrin {

// Puts a code on the system clipboard as plain text and clears the clipboard 30 seconds later, unless
// its text is no longer exactly that code by then. The app has one pending clearing: each copy cancels
// the one before it, and it outlives the screen that copied. A code still there when the app quits is
// cleared then. Throws when the clipboard cannot be set, leaving any earlier clearing pending.
//
// How a clearing holds on every desktop. On X11 (and macOS, Windows) the app may set the clipboard at
// any time, so clearing sets it to the empty text. On Wayland a compositor takes a new clipboard only
// from the client that has the keyboard focus, and mutter (GNOME) also ignores one whose input serial is
// not newer than the last; when it ignores it, Qt has already destroyed the code's source, and mutter's
// clipboard manager puts back the copy of the code it made when it was copied. So on Wayland the code's
// own source is never given up until a replacement can take: at 30 s it is kept and made to answer
// every paste with nothing (the code is gone for every reader), and it is replaced by the empty text
// at once when the app has the focus and the user has pressed a key or a button in it since the copy
// (a newer serial), else at the next such press, or at quit when that is possible then. The one case no
// Wayland client can mend: GNOME's own copy comes back when the app is quit from outside (the overview,
// a signal) without having had the focus since the 30 s passed.
QCoro::Task<> copyCode(QString code);

// A started one-shot timer; destroying it cancels it.
class ClearingTimer {
public:
    virtual ~ClearingTimer() = default;
};

// Starts a one-shot timer that calls `fire` after `delay`.
using ClearingTimerSource = std::function<std::unique_ptr<ClearingTimer>(std::chrono::milliseconds delay,
                                                                         std::function<void()> fire)>;

// Replaces where clearing timers come from (tests drive a clock of their own); an empty source restores
// Qt's timers. Drops any pending clearing.
void setClearingTimerSource(ClearingTimerSource source);

// Whether setting the clipboard needs the focus and a fresh input event, as on Wayland. Decided from the
// platform at the first copy; tests of the other platforms' behaviour set it.
void setClipboardNeedsFreshInput(bool needs);

// Clears what a clearing would clear, now: run when the app quits.
void clearCopiedCodeNow();

} // namespace veltrin
