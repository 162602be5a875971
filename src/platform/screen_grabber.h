#pragma once

#include <QImage>
#include <QList>

#include <QCoroTask>

namespace veltrin {

// What came of asking for a picture of the screen.
struct ScreenCapture {
    enum class Outcome {
        taken,       // pictures holds what the screens showed
        cancelled,   // the user said no in the desktop's own screenshot dialog
        refused,     // the desktop's screenshot service would not take one
        unavailable, // nothing here can take a picture of the screen
        unreadable,  // the desktop took one, but its file could not be read as a picture
    };
    Outcome outcome = Outcome::unavailable;
    // One picture of each screen, or one of the whole desktop. A screenshot holds whatever the user has
    // open: it stays in memory and goes with this value.
    QList<QImage> pictures;
};

// Takes a picture of what the screens show, this app's window included.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    virtual QCoro::Task<ScreenCapture> grab() = 0;
};

} // namespace veltrin
