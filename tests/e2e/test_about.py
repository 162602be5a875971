import os
import tempfile
import urllib.parse

import desktop

SUPPORT_PAGE = "https://quessa.app/support"


def stand_in_opener():
    """A folder to put first on PATH, holding an xdg-open that records the arguments of each call (one per
    line, in a file of its own per call) instead of starting a browser. Returns (folder, calls folder)."""
    folder = tempfile.mkdtemp(prefix="bin.", dir=os.environ["HOME"])
    calls = os.path.join(folder, "calls")
    os.mkdir(calls)
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        # Written under another name and renamed, so the test never reads a call half written.
        # It complains first, as the real one does on a desktop without a browser.
        f.write("#!/bin/sh\n"
                "echo 'xdg-open: Unable to detect a web browser' >&2\n"
                f"printf '%s\\n' \"$@\" > \"{calls}/.call.$$\" && mv \"{calls}/.call.$$\" \"{calls}/call.$$\"\n")
    os.chmod(script, 0o755)
    return folder, calls


def recorded_calls(calls):
    return [open(os.path.join(calls, name)).read().splitlines()
            for name in sorted(os.listdir(calls)) if name.startswith("call.")]


def test_support_button_of_the_makers_note_opens_the_support_page_in_the_browser(apps):
    folder, calls = stand_in_opener()
    app = apps.start(env={"PATH": folder + os.pathsep + os.environ["PATH"]})
    app.press("push button", "Settings")
    app.press("push button", "About Quessa")
    app.find("image", "Signed, Quessa")
    # The note names the maker's site; the support page is on that same site.
    host = urllib.parse.urlsplit(SUPPORT_PAGE).hostname
    assert any(host in text for text in app.texts()), f"the maker's note does not name {host}"

    app.press("push button", "Support my work")
    opened = desktop.poll(lambda: recorded_calls(calls), "the app to call xdg-open", 10)
    assert opened == [[SUPPORT_PAGE]], f"expected one xdg-open call with {SUPPORT_PAGE!r}, got {opened}"
    # The opener's complaints stay out of the app's own output.
    app.stop()
    assert "Unable to detect" not in open(os.path.join(os.environ["HOME"], "app.log")).read()
