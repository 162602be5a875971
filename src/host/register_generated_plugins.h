#pragma once

#include "platform/services.h"

namespace veltrin {

class MainWindow;

// Registers the program's native services for App, in a fixed order.
void RegisterGeneratedPlugins(Services& services);
// Answers App's "veltrin/window" channel for this window.
void installWindowChannel(MainWindow* window);

} // namespace veltrin
