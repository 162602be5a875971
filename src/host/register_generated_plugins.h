#pragma once

#include "platform/services.h"

namespace veltrin {

class MainWindow;

// A file of the program's own beside the vault's folder, not in it (that folder holds the vault alone):
// "<folder><suffix>", such as the window's place in "Veltrin Auth.window".
QString fileBesideVault(const QString& suffix);
// Registers the program's native services for App, in a fixed order.
void RegisterGeneratedPlugins(Services& services);
// Answers App's "veltrin/window" channel for this window.
void installWindowChannel(MainWindow* window);

} // namespace veltrin
