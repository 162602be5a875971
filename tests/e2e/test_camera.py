"""Scanning with a camera: a PipeWire camera in the test's own session shows QR codes the test makes, and
the real program reads them on its scan page."""

import os

import pytest

import desktop

SECRET = "JBSWY3DPEHPK3PXP"
NOT_SETUP = "That QR code isn't a two-factor setup code."


@pytest.fixture
def pipewire():
    daemons = desktop.start_pipewire()
    cameras = []
    yield cameras
    for camera in cameras:
        camera.kill()
    for daemon in reversed(daemons):
        daemon.terminate()
        daemon.wait(10)


def add_camera(cameras, *args, **kw):
    camera = desktop.VirtualCamera(*args, **kw)
    cameras.append(camera)
    return camera


def picture(name, text):
    return desktop.qr_picture(text, os.path.join(os.environ["HOME"], name + ".png"))


def open_scan_page(app):
    app.press("push button", "Add account")
    app.press("push button", "Scan QR code")
    return app.find("filler", "Camera picture")


def test_a_setup_code_shown_to_the_camera_is_added_after_another_code_is_refused(apps, pipewire):
    camera = add_camera(pipewire)
    app = apps.start()
    open_scan_page(app)
    camera.show(picture("other", "https://example.com/not-a-setup-code"))
    app.find("label", NOT_SETUP)
    # The picture on the page is the camera's: the QR code it shows is read off the screen.
    shot = desktop.screenshot("camera-other")
    assert desktop.read_qr(shot) == "https://example.com/not-a-setup-code"

    camera.show(picture("setup", f"otpauth://totp/Camera%20Co:sam?secret={SECRET}&issuer=Camera%20Co"))
    desktop.confirm_account(app)
    assert desktop.card_code(app, "Camera Co") in desktop.totp_codes_now(SECRET)
    assert app.proc.poll() is None


def test_a_google_transfer_code_opens_the_import_list(apps, pipewire):
    camera = add_camera(pipewire)
    link = desktop.migration_link([
        {"secret": b"Hello!\xde\xad\xbe\xef", "name": "ACME Co:jane@example.com", "issuer": "ACME Co"},
        {"secret": b"12345678901234567890", "name": "bob", "issuer": "Counter", "type": 1, "counter": 7},
    ])
    app = apps.start()
    app.press("push button", "Add account")
    app.press("push button", "Move from Google Authenticator")
    app.press("push button", "Scan")
    camera.show(picture("transfer", link))
    app.find("label", "Import 2 from Google Authenticator?")
    app.press("push button", "Import")
    app.says("Imported 2.")
    assert desktop.card_code(app, "ACME Co") in desktop.totp_codes_now("JBSWY3DPEHPK3PXP")


def test_a_camera_that_goes_away_is_reported_and_one_that_comes_later_is_used(apps, pipewire):
    camera = add_camera(pipewire)
    app = apps.start()
    open_scan_page(app)
    camera.show()
    camera.shown()  # frames flow to the app
    desktop.time.sleep(0.5)
    camera.kill()
    alert = app.find("alert", "The camera couldn't start (genericError)", contains=True, timeout=20)
    assert "use a picture or the setup key" in alert.name
    assert app.proc.poll() is None

    desktop.keys("Escape")
    app.find("push button", "Paste setup link")
    camera = add_camera(pipewire, "Later Cam")
    app.press("push button", "Scan QR code")
    camera.show(picture("setup", f"otpauth://totp/Later:kim?secret={SECRET}&issuer=Later"))
    desktop.confirm_account(app)
    assert desktop.card_code(app, "Later") in desktop.totp_codes_now(SECRET)


def test_the_scan_page_opened_and_closed_while_frames_flow(apps, pipewire):
    camera = add_camera(pipewire)
    app = apps.start()
    app.press("push button", "Add account")
    sizes = []
    for round in range(20):
        app.press("push button", "Scan QR code")
        app.find("filler", "Camera picture")
        # Some rounds leave at once, before the camera has started; others once frames flow.
        if round % 2:
            desktop.time.sleep(0.8)
        desktop.keys("Escape")
        app.find("push button", "Paste setup link")
        sizes.append(desktop.resident_kib(app.pid))
    assert app.proc.poll() is None
    # Flat: what the later rounds hold is what the early ones held.
    assert sizes[-1] - sizes[4] < 8 * 1024, sizes
    # And the camera still works. (Plugged in anew: a node this GStreamer provider makes stops sending
    # for good when it is taken again 2 to 5 s after it was let go, gst-launch's pipewiresrc included.)
    camera.kill()
    camera = add_camera(pipewire)
    app.press("push button", "Scan QR code")
    camera.show(picture("setup", f"otpauth://totp/After:ann?secret={SECRET}&issuer=After"))
    desktop.confirm_account(app)
    assert desktop.card_code(app, "After") in desktop.totp_codes_now(SECRET)


def test_with_two_cameras_the_page_offers_a_choice_and_keeps_it(apps, pipewire):
    front = add_camera(pipewire, "Front Cam")
    desk = add_camera(pipewire, "Desk Cam")
    app = apps.start()
    open_scan_page(app)
    desk.show(picture("desk", f"otpauth://totp/Desk:lee?secret={SECRET}&issuer=Desk"))
    # Read out as the camera in use, "The camera to scan with".
    picker = app.find("combo box")
    assert picker.description == "The camera to scan with"
    # The list's order is the system's: one end of it is the desk camera, which shows the code.
    desktop.click(picker)
    app.find("list item", "Desk Cam", timeout=5)
    desktop.keys("End", "Return")
    try:
        app.find("dialog", "Add this account?", timeout=5)
    except AssertionError:
        desktop.click(picker)
        desktop.keys("Home", "Return")
    desktop.confirm_account(app)
    assert desktop.card_code(app, "Desk") in desktop.totp_codes_now(SECRET)
    app.stop()

    # The next run scans with the camera picked last, without being asked. (The cameras are plugged in
    # anew: see above.)
    front.kill()
    desk.kill()
    front = add_camera(pipewire, "Front Cam")
    desk = add_camera(pipewire, "Desk Cam")
    app = apps.start()
    other = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
    desk.show(picture("desk2", f"otpauth://totp/Desk%20Two:lee?secret={other}&issuer=Desk%20Two"))
    open_scan_page(app)
    desktop.confirm_account(app)
    assert desktop.card_code(app, "Desk Two") in desktop.totp_codes_now(other)
