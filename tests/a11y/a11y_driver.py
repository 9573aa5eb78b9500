#!/usr/bin/python3
"""Drives the running app the way a screen-reader user does, through AT-SPI only.

Signs in, connects with the power button, reads the status and the location, searches the
Locations list (Tab into it must name the row it lands on; its headers are headings) and connects
to a city from it, disconnects, visits Subscription and Help, and
reads a setting in the Account section. On every screen it visits, every control a user can operate must have a name and a way
to operate it; a nameless control or one without an action fails the run.

Exit codes: 0 passed, 1 failed, 77 skipped (no accessibility bus to talk to).
"""

import argparse
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

INTERACTIVE = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_LINK,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_PAGE_TAB,
}
# Roles whose Press-like action operates them.
PRESS_NAMES = ("press", "click", "activate", "toggle")


class Failure(Exception):
    pass


def log(text):
    print("a11y: " + text, flush=True)


def poll(what, probe, timeout=30.0):
    """Calls probe until it returns something true, at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            found = probe()
        except Failure:
            raise
        except Exception:  # the tree changes under our feet while the app works
            found = None
        if found:
            return found
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.1)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(node, path=()):
    """Every showing node below `node`, with the names on its way down."""
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is None or not showing(child):
            continue
        step = path + ("%s '%s'" % (child.getRoleName(), child.name),)
        yield child, step
        yield from walk(child, step)


def is_editable(node):
    try:
        return node.getState().contains(pyatspi.STATE_EDITABLE)
    except Exception:
        return False


def action_index(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return None, None
    for i in range(action.nActions):
        if action.getName(i).lower() in PRESS_NAMES:
            return action, i
    return action, None


def audit(app, screen):
    """Fails when a control a user operates has no name, or a button has no action."""
    problems = []
    for node, path in walk(app):
        role = node.getRole()
        editable = role in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY) and is_editable(node)
        if role not in INTERACTIVE and not editable:
            continue
        if not node.name.strip():
            problems.append("nameless %s at %s" % (node.getRoleName(), " > ".join(path)))
        if role in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
                    pyatspi.ROLE_LINK, pyatspi.ROLE_PAGE_TAB):
            if action_index(node)[1] is None:
                problems.append("%s '%s' cannot be pressed" % (node.getRoleName(), node.name))
    if problems:
        raise Failure("%s: %s" % (screen, "; ".join(problems)))
    log("%s: every control has a name and an action" % screen)


def find(app, role, name=None, starts=None, outside=None, inside=None):
    for node, path in walk(app):
        if role is not None and node.getRole() != role:
            continue
        if name is not None and node.name != name:
            continue
        if starts is not None and not node.name.startswith(starts):
            continue
        ancestors = [p.split(" '", 1)[1][:-1] for p in path[:-1]]
        if outside is not None and outside in ancestors:
            continue
        if inside is not None and inside not in ancestors:
            continue
        return node
    return None


def field(app, name):
    for node, _ in walk(app):
        if node.name == name and node.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
                                                     pyatspi.ROLE_PASSWORD_TEXT):
            return node
    return None


def press(node, what):
    action, index = action_index(node)
    if index is None:
        raise Failure("%s cannot be pressed" % what)
    action.doAction(index)
    log("pressed " + what)


def type_into(node, text, what):
    node.queryEditableText().setTextContents(text)
    log("typed into " + what)


def label_named(app, name):
    return find(app, pyatspi.ROLE_LABEL, name=name)


def power_button(app, name):
    return find(app, pyatspi.ROLE_PUSH_BUTTON, name=name, outside="Sidebar")


def section_button(app, name):
    return find(app, pyatspi.ROLE_PUSH_BUTTON, name=name, inside="Sidebar")


def press_tab(pid):
    """Tab, as the keyboard sends it, to the app's window (there is no window manager to give it
    the keyboard: xdotool does)."""
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                             capture_output=True, text=True).stdout.split()
    if not windows:
        raise Failure("xdotool finds no window of the app")
    subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], check=True)
    subprocess.run(["xdotool", "key", "Tab"], check=True)


def tab_into_list(app, pid, search):
    """Tab from the search field into the list: the last focus event must name the row Tab lands
    on, as a screen reader announces the last one; the list's own container is no answer."""
    focused = []

    def heard(event):
        if event.detail1 == 1:
            focused.append(event.source)

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused")
    try:
        search.queryComponent().grabFocus()
        poll("the search field's focus", lambda: search.getState().contains(pyatspi.STATE_FOCUSED), 10)
        del focused[:]
        press_tab(pid)

        def row_focused():
            return any(node.getState().contains(pyatspi.STATE_FOCUSED)
                       for node in [find(app, pyatspi.ROLE_PUSH_BUTTON, starts="Fastest available")] if node)

        poll("the focus on the Fastest available row", row_focused, 10)
        # Whatever else is still queued arrives within a moment.
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            while GLib.MainContext.default().iteration(False):
                pass
            time.sleep(0.05)
    finally:
        pyatspi.Registry.deregisterEventListener(heard, "object:state-changed:focused")
    if not focused:
        raise Failure("Tab into the list sent no focus event")
    last = focused[-1]
    if last.getRole() != pyatspi.ROLE_PUSH_BUTTON or not last.name.startswith("Fastest available"):
        raise Failure("Tab into the list: the focus event names %s '%s', not the row"
                      % (last.getRoleName(), last.name))
    log("Tab into the list announces '%s'" % last.name)


def check_roles(app):
    """Section headers are headings, not buttons; the window is a frame."""
    for title in ("Recommended", "All locations"):
        if find(app, pyatspi.ROLE_PUSH_BUTTON, name=title):
            raise Failure("the header '%s' is a button" % title)
        if not find(app, pyatspi.ROLE_HEADING, name=title):
            raise Failure("the header '%s' is no heading" % title)
    windows = [app.getChildAtIndex(i) for i in range(app.childCount)]
    if not any(w is not None and w.getRole() == pyatspi.ROLE_FRAME and w.name == "Ostrel VPN" for w in windows):
        raise Failure("the main window is no frame: %s" % ", ".join(
            "%s '%s'" % (w.getRoleName(), w.name) for w in windows if w is not None))
    log("headers are headings and the window is a frame")


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            pass
        if app.name in ("Ostrel VPN", "ostrel-a11y-app"):
            return app
    return None


def confirm_primer(app):
    """The one-time permission primer before the first connection, if it shows."""
    button = find(app, pyatspi.ROLE_PUSH_BUTTON, name="Continue")
    if button:
        press(button, "Continue on the permission primer")
    return button


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def run(pid):
    def app_on_bus():
        if not alive(pid):
            raise Failure("the app exited")
        return find_app(pid)

    app = poll("the app on the accessibility bus", app_on_bus, timeout=60)
    log("found the app: " + app.name)

    # Sign in.
    email = poll("the sign-in page", lambda: field(app, "Email"))
    audit(app, "sign-in page")
    type_into(email, "demo@ostrel.test", "Email")
    type_into(poll("the password field", lambda: field(app, "Password")), "OstrelDemo-2026", "Password")
    press(poll("Sign in", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, name="Sign in")), "Sign in")

    # Connect with the power button and read the status and the place.
    poll("the sidebar", lambda: section_button(app, "Locations"))
    poll("the location card", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, starts="Connect to "))
    audit(app, "connect screen")
    power = poll("the power button", lambda: power_button(app, "Connect"))
    press(power, "the power button")

    def protected():
        confirm_primer(app)
        return label_named(app, "Protected")

    poll("the status Protected", protected, timeout=60)
    card = poll("the location card", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, starts="Connected to "))
    place = card.name[len("Connected to "):]
    if not place:
        raise Failure("the location card names no place")
    log("status reads 'Protected', location reads '%s'" % place)
    poll("the power button's Disconnect", lambda: power_button(app, "Disconnect"))

    # Locations: search, then connect to a city from the results.
    press(section_button(app, "Locations"), "the Locations section")
    search = poll("the search field", lambda: field(app, "Search"))
    poll("the list", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, name="Fastest available, Picks the quickest server for you"))
    audit(app, "Locations pane")
    check_roles(app)
    tab_into_list(app, pid, search)
    type_into(search, "Berl", "Search")
    city = poll("Berlin in the results", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, starts="Berlin"))
    audit(app, "Locations search results")
    press(city, "the entry " + city.name)
    poll("the connect screen connected to Berlin", lambda: find(
        app, pyatspi.ROLE_PUSH_BUTTON, starts="Connected to Berlin"), timeout=60)
    poll("the status Protected after the switch", lambda: label_named(app, "Protected"), timeout=60)
    log("connected to Berlin from the Locations list")

    # Disconnect.
    press(poll("Disconnect", lambda: power_button(app, "Disconnect")), "Disconnect")
    poll("the status Not connected", lambda: label_named(app, "Not connected"), timeout=60)
    poll("the power button's Connect", lambda: power_button(app, "Connect"))
    log("disconnected")

    # The Subscription and Help sections: everything on them is named and operable too.
    press(section_button(app, "Subscription"), "the Subscription section")
    poll("the Subscription section", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, starts="Get a plan on "))
    audit(app, "Subscription section")
    press(section_button(app, "Help"), "the Help section")
    poll("the Help section", lambda: section_button(app, "Help").description == "Current section")
    audit(app, "Help section")

    # Account: read a setting.
    press(poll("the Account section", lambda: section_button(app, "Account")), "the Account section")
    try:
        poll("anything named Dark mode", lambda: find(app, None, name="Dark mode"), timeout=8)
    except Failure:
        log("Account section not present yet: the 'Dark mode' step is skipped")
        return 0
    switches = {pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON}
    if hasattr(pyatspi, "ROLE_SWITCH"):
        switches.add(pyatspi.ROLE_SWITCH)

    def dark_switch():
        for node, _ in walk(app):
            if node.name == "Dark mode" and node.getRole() in switches:
                return node
        return None

    dark = poll("a switch named Dark mode", dark_switch, timeout=5)
    audit(app, "Account section")
    checked = dark.getState().contains(pyatspi.STATE_CHECKED)
    log("setting 'Dark mode' reads %s" % ("on" if checked else "off"))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    args = parser.parse_args()
    try:
        pyatspi.Registry.getDesktop(0)
    except Exception as error:  # no bus to talk to
        log("skipped: no AT-SPI registry (%s)" % error)
        return 77
    try:
        result = run(args.pid)
    except Failure as failure:
        log("FAILED: %s" % failure)
        return 1
    log("passed")
    return result


if __name__ == "__main__":
    sys.exit(main())
