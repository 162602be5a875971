"""A camera for the session's PipeWire, as a webcam shows itself to programs: a Video/Source node that
sends YUY2 frames at a steady rate. It shows a white picture, or a PNG picture centred on white, and takes
its orders on standard input, one a line:

    show <png>    show this picture from the next frame on (a QR code made by the test)
    blank         show white again

After each order it prints "shown <seconds>" once the first frame with the new picture has gone to
PipeWire, in CLOCK_MONOTONIC seconds, so a test or a benchmark can time what follows from there.

    virtual_camera.py --name TestCam --width 1280 --height 720 --fps 30
"""

import argparse
import struct
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", default="TestCam")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--fps", type=int, default=30)
    options = parser.parse_args()
    Gst.init(None)

    # A live test source with a picture laid over it, as the well-tried provider pipeline of
    # gst-launch; the picture is swapped while frames flow.
    pipeline = Gst.parse_launch(
        f"videotestsrc is-live=true pattern=white ! "
        f"video/x-raw,width={options.width},height={options.height},framerate={options.fps}/1 ! "
        "gdkpixbufoverlay name=overlay alpha=0 ! videoconvert ! "
        f"video/x-raw,format=YUY2,width={options.width},height={options.height} ! "
        "pipewiresink name=out mode=provide")
    properties, _ = Gst.Structure.from_string("props,media.class=Video/Source")
    properties.set_value("node.description", options.name)
    pipeline.get_by_name("out").set_property("stream-properties", properties)
    overlay = pipeline.get_by_name("overlay")
    announce = threading.Event()

    def passed(pad, info):
        if announce.is_set():
            announce.clear()
            print(f"shown {time.clock_gettime(time.CLOCK_MONOTONIC):.6f}", flush=True)
        return Gst.PadProbeReturn.OK

    overlay.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, passed)

    def orders():
        for line in sys.stdin:
            words = line.split(maxsplit=1)
            if not words:
                continue
            if words[0] == "blank":
                overlay.set_property("alpha", 0.0)
            else:
                path = words[1].strip()
                width, height = png_size(path)
                overlay.set_property("location", path)
                overlay.set_property("offset-x", max(0, (options.width - width) // 2))
                overlay.set_property("offset-y", max(0, (options.height - height) // 2))
                overlay.set_property("alpha", 1.0)
            announce.set()
        loop.quit()

    loop = GLib.MainLoop()
    pipeline.set_state(Gst.State.PLAYING)
    threading.Thread(target=orders, daemon=True).start()
    print("ready", flush=True)
    try:
        loop.run()
    finally:
        pipeline.set_state(Gst.State.NULL)


if __name__ == "__main__":
    main()
