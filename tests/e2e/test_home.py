import time

import desktop

ACME = ("otpauth://totp/ACME:jane@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME", "ACME")
SHOP = ("otpauth://totp/Shop:pat?secret=MFRGGZDFMZTWQ2LK&issuer=Shop", "Shop")
BANK = ("otpauth://totp/Bank:anna?secret=GEZDGNBVGY3TQOJQ&issuer=Bank", "Bank")


def seeded(apps, *accounts):
    app = apps.start()
    for link, title in accounts:
        desktop.add_by_link(app, link, title)
    return app


def test_return_copies_the_code_and_the_clipboard_is_cleared_after_30_seconds(apps):
    app = seeded(apps, ACME)
    desktop.focus(app.find("list", "Accounts"))
    # Timed from before the key: the copy happens after it, so the clipboard cannot be cleared sooner than
    # 30 seconds from here, however slowly the checks below run on a busy machine.
    pressed_at = time.monotonic()
    desktop.keys("Return")
    app.says("Copied ACME")
    copied = desktop.clipboard()
    assert copied in desktop.totp_codes_now("JBSWY3DPEHPK3PXP")
    # Marked for clipboard managers as a secret to leave out of their history.
    targets = desktop.run("xclip", "-selection", "clipboard", "-t", "TARGETS", "-o").stdout.split()
    assert "x-kde-passwordManagerHint" in targets, targets
    hint = desktop.run("xclip", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint", "-o").stdout
    assert hint == "secret"
    time.sleep(max(0.0, pressed_at + 28 - time.monotonic()))
    assert desktop.clipboard() == copied, "cleared too early"
    desktop.poll(lambda: desktop.clipboard() == "", "the clipboard to be cleared", 12)
    assert 29 <= time.monotonic() - pressed_at <= 40


def test_the_copy_message_floats_above_the_wide_layouts_hint(apps):
    app = seeded(apps, ACME)
    desktop.resize(app, 1100, 720)
    hint = app.find("label", "Click (Copy) · Enter (Copy) · Arrows (Navigate)")
    desktop.focus(app.find("list", "Accounts"))
    desktop.keys("Return")
    app.says("Copied ACME")
    message = app.find("alert", contains=True, name="Copied ACME")
    bar, strip = message.queryComponent().getExtents(0), hint.queryComponent().getExtents(0)
    assert bar.y + bar.height <= strip.y, (bar, strip)
    assert strip.x <= bar.x and bar.x + bar.width <= strip.x + strip.width, (bar, strip)


def test_edit_search_by_website_and_delete_are_kept(apps):
    app = seeded(apps, ACME, SHOP, BANK)
    desktop.resize(app, 1100, 720)  # the search field is part of the wide layout
    app.find("text", "Search accounts or websites")
    desktop.card_menu(app, "Shop", "Edit", wide=True)
    app.find("dialog", "Edit account")
    desktop.fill(app.find("text", "Service (e.g. GitHub)"), "Corner Shop")
    desktop.fill(app.find("text", "Website (optional)"), "https://Shop.Example.com/login")
    app.press("push button", "Save")
    desktop.card(app, "Corner Shop")

    search = app.find("text", "Search accounts or websites")
    desktop.fill(search, "shop.example")
    desktop.poll(lambda: desktop.titles(app) == ["Corner Shop"], "only the account of that website")
    desktop.fill(search, "")
    desktop.poll(lambda: len(desktop.titles(app)) == 3, "every account again")

    desktop.card_menu(app, "Bank", "Delete", wide=True)
    app.find("dialog", "Delete Bank?")
    app.press("push button", "Delete")
    desktop.poll(lambda: desktop.titles(app) == ["ACME", "Corner Shop"], "the deleted account gone")
    app.stop()

    app = apps.start()
    desktop.poll(lambda: desktop.titles(app) == ["ACME", "Corner Shop"], "the edits kept after a restart")
    desktop.resize(app, 1100, 720)
    desktop.fill(app.find("text", "Search accounts or websites"), "shop.example.com")
    desktop.poll(lambda: desktop.titles(app) == ["Corner Shop"], "the website kept after a restart")


def test_reorder_from_the_keyboard_in_the_wide_layout(apps):
    app = seeded(apps, ACME, SHOP, BANK)
    desktop.resize(app, 1100, 720)
    app.find("push button", "Add account")  # the sidebar of the wide layout
    desktop.card_menu(app, "ACME", "Move later", wide=True)
    desktop.poll(lambda: desktop.titles(app) == ["Shop", "ACME", "Bank"], "ACME one place later")
    desktop.card_menu(app, "Bank", "Move earlier", wide=True)
    desktop.poll(lambda: desktop.titles(app) == ["Shop", "Bank", "ACME"], "Bank one place earlier")
    app.stop()

    app = apps.start()
    desktop.poll(lambda: desktop.titles(app) == ["Shop", "Bank", "ACME"], "the order kept after a restart")
