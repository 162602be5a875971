#pragma once

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrin {

// Puts a code on the system clipboard as plain text and clears the clipboard 30 seconds later, unless
// its text is no longer exactly that code by then. The app has one pending clearing: each copy cancels
// the one before it, and it outlives the screen that copied. Throws when the clipboard cannot be set,
// leaving any earlier clearing pending.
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

} // namespace veltrin
