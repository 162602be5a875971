#import <AppKit/AppKit.h>

namespace veltrin {
// Comes to the front even while another application is active.
void activateIgnoringOtherApps() { [NSApp activateIgnoringOtherApps:YES]; }
} // namespace veltrin
