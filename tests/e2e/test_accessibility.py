import base64
import time

import desktop
import pyatspi


def thirty_accounts(apps):
    """The program with 30 accounts, brought in as a Google Authenticator transfer link."""
    accounts = [{"secret": f"service-{i:02d}-secret!".encode(), "name": f"user{i:02d}@example.com",
                 "issuer": f"Service {i:02d}"} for i in range(30)]
    owner = desktop.ClipboardOwner(desktop.migration_link(accounts))
    try:
        app = apps.start()
        app.press("push button", "Add account")
        app.press("push button", "Paste setup link")
        app.press("push button", "Next")
        app.press("push button", "Import")
        app.says("Imported 30.")
    finally:
        owner.close()
    secrets = [base64.b32encode(a["secret"]).decode() for a in accounts]
    return app, secrets


def items(app):
    """Every item of the account list as a screen reader walks it, on screen or not."""
    accounts = app.find("list", "Accounts")
    accounts.clear_cache()
    return [accounts.getChildAtIndex(i) for i in range(accounts.childCount)]


def issuers(app):
    return [item.name.split(", ")[0] for item in items(app)]


def test_a_screen_reader_reaches_every_account_in_order_and_can_move_one(apps):
    app, secrets = thirty_accounts(apps)
    listed = items(app)
    assert len(listed) == 30
    for i, item in enumerate(listed):
        assert desktop.role(item) == "list item"
        issuer, label, code = item.name.split(", ")
        assert (issuer, label) == (f"Service {i:02d}", f"user{i:02d}@example.com")
        assert code.replace(" ", "") in desktop.totp_codes_now(secrets[i]), item.name
        assert item.description.startswith("TOTP · 6 digits · 30s, "), item.description
    off_screen = [i for i, item in enumerate(listed) if not desktop.showing(item)]
    assert off_screen, "the window shows every card: the walk proved nothing"

    # Moving to the last item shows its card, and it alone has the focus.
    last = listed[29]
    desktop.act(last, "SetFocus")
    desktop.poll(lambda: desktop.showing(last), "the last card scrolled into view")
    desktop.poll(lambda: desktop.states(last).contains(pyatspi.STATE_FOCUSED), "the focus on the last item")
    assert [i for i, item in enumerate(items(app)) if desktop.states(item).contains(pyatspi.STATE_FOCUSED)] == [29]
    # Return copies the focused account's code.
    desktop.keys("Return")
    app.says("Copied Service 29")
    assert desktop.clipboard() in desktop.totp_codes_now(secrets[29])

    # Reordering by the item's action and by Alt and an arrow, kept after a restart.
    desktop.act(items(app)[0], "Move later")
    desktop.poll(lambda: issuers(app)[:3] == ["Service 01", "Service 00", "Service 02"], "Service 00 one place later")
    desktop.keys("alt+Down")
    desktop.poll(lambda: issuers(app)[:3] == ["Service 01", "Service 02", "Service 00"], "and one more by the keyboard")
    app.stop()
    app = apps.start()
    desktop.poll(lambda: issuers(app)[:3] == ["Service 01", "Service 02", "Service 00"], "the order kept")


def focused(app):
    return [(desktop.role(n), n.name) for n in desktop.walk(app.root) if desktop.states(n).contains(pyatspi.STATE_FOCUSED)]


def test_focus_comes_back_to_what_opened_a_page_or_a_dialog(apps):
    app = apps.start()
    desktop.add_by_link(app, "otpauth://totp/ACME:jane@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME", "ACME")
    desktop.add_by_link(app, "otpauth://totp/Shop:pat?secret=MFRGGZDFMZTWQ2LK&issuer=Shop", "Shop")

    # The add page, opened and closed from the keyboard.
    add = app.find("push button", "Add account")
    desktop.focus(add)
    desktop.keys("space")
    app.find("push button", "Paste setup link")
    desktop.keys("Escape")
    desktop.poll(lambda: desktop.states(add).contains(pyatspi.STATE_FOCUSED), "the focus back on Add account")

    # The edit dialog of the second card, closed with Escape: the focus is back on that card's More button,
    # and the selection stays on the first card, so Return in the list still copies ACME.
    desktop.focus(app.find("list", "Accounts"))
    desktop.card_menu(app, "Shop", "Edit")
    app.find("dialog", "Edit account")
    desktop.keys("Escape")
    more = next(n for n in desktop.walk(desktop.card(app, "Shop")) if desktop.role(n) == "push button"
                and n.name == "More")
    desktop.poll(lambda: desktop.states(more).contains(pyatspi.STATE_FOCUSED), "the focus on Shop's More button", 5)
    for entry, title in (("Delete", "Delete Shop?"), ("Show as QR code", "QR code for Shop (pat)")):
        desktop.card_menu(app, "Shop", entry)
        app.find("dialog", title)
        desktop.keys("Escape")
        desktop.gone(app.window, "dialog", title)
    desktop.focus(app.find("list", "Accounts"))
    desktop.keys("Return")
    app.says("Copied ACME")
    assert desktop.clipboard() in desktop.totp_codes_now("JBSWY3DPEHPK3PXP")


def focusable_controls(node):
    """Every control on screen that takes the keyboard focus: (role, name, actions)."""
    found = []
    for n in desktop.walk(node):
        s = desktop.states(n)
        if s.contains(pyatspi.STATE_FOCUSABLE) and s.contains(pyatspi.STATE_ENABLED):
            try:
                action = n.queryAction()
                actions = [action.getName(i) for i in range(action.nActions)]
            except NotImplementedError:
                actions = []
            found.append((desktop.role(n), n.name, actions))
    return found


def tab_tour(app, steps):
    """The controls Tab visits from where the focus is, as (role, name)."""
    visited = []
    for _ in range(steps):
        desktop.keys("Tab")
        time.sleep(0.15)
        now = [(desktop.role(n), n.name) for n in desktop.walk(app.window)
               if desktop.states(n).contains(pyatspi.STATE_FOCUSED) and desktop.role(n) != "list item"]
        visited.append(now[-1] if now else None)
    return visited


def check_controls(app, screen):
    for role, name, actions in focusable_controls(app.window):
        assert name, f"{screen}: a {role} without a name"
        assert role not in ("filler", "panel", "unknown", "redundant object"), f"{screen}: {name!r} is a {role}"
        if role in ("push button", "check box", "toggle button", "list item", "menu item"):
            assert actions, f"{screen}: {role} {name!r} has no action"


def test_every_control_is_named_and_operable_and_tab_follows_the_screen(apps):
    app = apps.start()
    for link, title in [("otpauth://totp/ACME:jane@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME", "ACME"),
                        ("otpauth://hotp/Counter:bob?secret=GEZDGNBVGY3TQOJQ&issuer=Counter&counter=3", "Counter"),
                        ("otpauth://totp/Shop:pat?secret=MFRGGZDFMZTWQ2LK&issuer=Shop", "Shop"),
                        ("otpauth://totp/Bank:anna?secret=KRSXG5CTMVRXEZLU&issuer=Bank", "Bank")]:
        desktop.add_by_link(app, link, title)
    desktop.resize(app, 420, 1000)
    time.sleep(0.5)

    check_controls(app, "home, narrow")
    desktop.focus(app.find("push button", "Settings"))
    assert tab_tour(app, 8) == [
        ("text", "Search accounts or websites"), ("list", "Accounts"),
        ("push button", "More"), ("push button", "Next code"), ("push button", "More"),
        ("push button", "More"), ("push button", "More"), ("push button", "Add account")]

    desktop.resize(app, 1100, 800)
    time.sleep(0.5)
    check_controls(app, "home, wide")
    desktop.focus(app.find("text", "Search accounts or websites"))
    assert tab_tour(app, 3) == [("push button", "Add account"), ("list", "Accounts"), ("push button", "More")]

    app.press("push button", "Add account")
    app.find("push button", "Paste setup link")
    check_controls(app, "add page")
    desktop.focus(app.find("push button", "Back"))
    assert tab_tour(app, 7) == [("push button", name) for name in (
        "Scan QR code", "Scan QR code on screen", "Open a picture of a QR code", "Paste setup link", "Move from Google Authenticator",
        "Enter setup key", "Import from another app")]
    desktop.keys("Escape")
    app.press("push button", "Settings")
    app.find("check box", "Lock the app")
    check_controls(app, "settings")
    desktop.focus(app.find("push button", "Back"))
    themes = ["Auto", "Dark", "Light", "Pastel Pink", "Pastel Blue", "Lavender", "Mint", "Midnight"]
    assert tab_tour(app, 16) == [("push button", f"{theme} theme") for theme in themes] + [
        ("check box", "Lock the app"), ("check box", "Automatic backups"), ("push button", "Export backup"), ("push button", "Import backup"),
        ("push button", "Export as plain text"), ("push button", "Export for Google Authenticator"),
        ("push button", "About Quessa"), ("push button", "About Veltrin Auth")]
    app.press("push button", "About Quessa")
    app.find("push button", "Support my work")
    check_controls(app, "About Quessa")
    desktop.keys("Escape")
    app.find("check box", "Lock the app")
    desktop.keys("Escape")

    desktop.card_menu(app, "Shop", "Edit", wide=True)
    dialog = app.find("dialog", "Edit account")
    for role, name, actions in focusable_controls(dialog):
        assert name, f"edit dialog: a {role} without a name"
    desktop.keys("Escape")


def test_the_scan_page_and_the_transfer_list_are_read_and_operated_from_the_keyboard(apps):
    app = apps.start()
    app.press("push button", "Add account")
    app.press("push button", "Scan QR code")
    # No camera here: the page says so as an alert, the one thing a reader is told on arriving.
    alert = app.find("alert", "The camera couldn't start", contains=True)
    assert "use a picture or the setup key" in alert.name
    check_controls(app, "scan page")
    assert [name for _, name, _ in focusable_controls(app.window)] == ["Back"]
    desktop.keys("Escape")
    app.find("push button", "Paste setup link")

    accounts = [{"secret": f"service-{i}-secret!".encode(), "name": f"user{i}", "issuer": f"Service {i}"}
                for i in range(3)]
    owner = desktop.ClipboardOwner(desktop.migration_link(accounts))
    try:
        app.press("push button", "Paste setup link")
        app.press("push button", "Next")
        dialog = app.find("dialog", "Import 3 from Google Authenticator?")
    finally:
        owner.close()
    assert "• Service 0 (user0)\n• Service 1 (user1)\n• Service 2 (user2)" in desktop.texts(dialog)
    for role, name, actions in focusable_controls(dialog):
        assert name and actions, f"transfer list: {role} {name!r}"
    tour = tab_tour(app, 2)
    assert sorted(tour) == [("push button", "Cancel"), ("push button", "Import")], tour
    if tour[-1] != ("push button", "Import"):
        desktop.keys("Tab")
    desktop.keys("Return")
    app.says("Imported 3.")


def test_return_presses_whichever_button_has_the_focus(apps):
    app = apps.start()
    # The round add button and the settings gear, as Space would.
    for button, shows in (("Add account", "Import from another app"), ("Settings", "Lock the app")):
        desktop.focus(app.find("push button", button))
        desktop.keys("Return")
        app.find(None, shows)
        desktop.keys("Escape")
        desktop.gone(app.root, None, shows)


def test_escape_clears_the_search_field(apps):
    app = apps.start()
    desktop.add_by_link(app, "otpauth://totp/ACME:jane@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME", "ACME")
    desktop.add_by_link(app, "otpauth://totp/Shop:bob?secret=GEZDGNBVGY3TQOJQ&issuer=Shop", "Shop")
    desktop.resize(app, 1100, 720)
    field = app.find("text", "Search accounts or websites")
    desktop.fill(field, "acme")
    desktop.poll(lambda: desktop.titles(app) == ["ACME"], "only the account searched for", 5)
    desktop.focus(field)
    desktop.keys("Escape")
    desktop.poll(lambda: desktop.text_of(field) == "", "the search field to clear", 5)
    desktop.poll(lambda: len(desktop.titles(app)) == 2, "every account again", 5)


def box(node):
    return node.queryComponent().getExtents(0)


def test_at_the_smallest_window_sheets_scroll_and_keep_their_parts_whole_and_apart(apps):
    app = apps.start()
    desktop.add_by_link(app, "otpauth://totp/ACME:jane.longer.name@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME",
                        "ACME", website="acme.example.com")
    # Google Authenticator takes only 30-second codes, so the export leaves this one out and says so.
    desktop.add_by_link(app, "otpauth://totp/Slow:pat?secret=MFRGGZDFMZTWQ2LK&issuer=Slow&period=60", "Slow")
    desktop.resize(app, 360, 480)
    window = box(app.window)
    card_right = window.x + window.width - 24  # dialogs keep 24 pixels from the window's sides

    desktop.card_menu(app, "ACME", "Edit")
    dialog = app.find("dialog", "Edit account")
    save = desktop.find(dialog, "push button", "Save")
    parts = [desktop.find(dialog, "push button", "Show as QR code")] + [
        desktop.find(dialog, "text", name) for name in
        ("Service (e.g. GitHub)", "Account (e.g. your email)", "Website (optional)")]
    for part in parts:
        assert box(part).x + box(part).width <= card_right, part.name
    # The last field is below the fold; reached by Tab, it scrolls into view above the buttons.
    website = parts[-1]
    desktop.poll(lambda: desktop.states(parts[1]).contains(pyatspi.STATE_FOCUSED), "the service field focused")
    desktop.keys("Tab", "Tab")
    desktop.poll(lambda: desktop.states(website).contains(pyatspi.STATE_FOCUSED), "the website field focused")
    desktop.poll(lambda: box(website).y + box(website).height <= box(save).y, "the website field in view")
    desktop.keys("Escape")
    desktop.gone(app.window, "dialog", "Edit account")

    app.press("push button", "Settings")
    app.press("push button", "Export for Google Authenticator")
    dialog = app.find("dialog", "Export for Google Authenticator")
    accounts = desktop.find(dialog, "list", "Accounts to export")
    note = desktop.find(dialog, "label", "Left out, as Google Authenticator can't take them", contains=True)
    assert box(accounts).y + box(accounts).height <= box(note).y
    for part in (accounts, note, desktop.find(dialog, "push button", "Show")):
        assert box(part).x + box(part).width <= card_right, part.name
    desktop.keys("Escape")
    desktop.gone(app.window, "dialog", "Export for Google Authenticator")

    # Every dialog's fields have their labels above them, as the account dialog's do.
    app.press("push button", "Export backup")
    dialog = app.find("dialog", "Choose a backup passphrase")
    for name in ("Passphrase", "Type it again"):
        label, field = desktop.find(dialog, "label", name), desktop.find(dialog, "password text", name)
        assert box(label).y + box(label).height <= box(field).y, name


def test_a_screen_reader_finds_the_open_card_menu_and_nothing_of_home_under_a_page_or_a_sheet(apps):
    app = apps.start()
    desktop.add_by_link(app, "otpauth://totp/ACME:jane@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME", "ACME")
    more = next(n for n in desktop.walk(desktop.card(app, "ACME")) if desktop.role(n) == "push button"
                and n.name == "More")
    desktop.focus(more)
    desktop.keys("space")
    # The open menu is the More button's child, with its entries.
    menu = desktop.find(more, "popup menu", "More")
    assert [menu.getChildAtIndex(i).name for i in range(menu.childCount)] == ["Edit", "Show as QR code", "Delete"]
    desktop.act(desktop.find(menu, "menu item", "Delete"))
    app.find("dialog", "Delete ACME?")
    # Under the sheet the list is dimmed and out of reach: nothing of it reads as showing.
    assert not desktop.find_all(app.root, "list", "Accounts")
    assert not desktop.find_all(app.root, "list item")
    desktop.keys("Escape")
    desktop.gone(app.window, "dialog", "Delete ACME?")
    desktop.wait_for_account(app, "ACME")

    app.press("push button", "Settings")
    app.find("push button", "Back")
    assert not desktop.find_all(app.root, "list item")
    app.press("push button", "Back")
    desktop.wait_for_account(app, "ACME")
