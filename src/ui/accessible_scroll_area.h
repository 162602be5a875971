#pragma once

namespace veltrin {

// Screen readers see every scroll area (the settings and about pages, the account list, text boxes)
// through an interface that checks the index a reader asks for. Qt 6.4's own one reads past the end of its
// children when asked for an index it no longer has: a reader walking the tree while a scroll bar appears
// or goes (a page being shown) crashed the app. Installed once, before any window is built.
void installScrollAreaAccessible();

} // namespace veltrin
