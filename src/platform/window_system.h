#pragma once

#include <QtGlobal>

#include <optional>

namespace veltrin {

// True when the app runs as a native Wayland client. Wayland keeps a window's position from the program,
// takes a new clipboard only from the focused client with a fresh input serial, and never says
// "minimised".
bool onWayland();

// The serial of the last key, button or touch press Qt received on Wayland; nothing elsewhere. A
// compositor takes a new clipboard or activation only with a serial newer than the last it saw.
std::optional<quint32> waylandInputSerial();

} // namespace veltrin
