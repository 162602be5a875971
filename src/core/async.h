#pragma once

#include <QCoroTask>

namespace veltrin {

// Runs a task nobody waits for. Its errors end it quietly: the one who started it has left the state
// as it was, and nothing may terminate the app.
void startDetached(QCoro::Task<> task);

} // namespace veltrin
