// Everywhere but macOS, raising and activating the window (done by the caller) is all there is.
namespace veltrin {
void activateIgnoringOtherApps() {}
} // namespace veltrin
