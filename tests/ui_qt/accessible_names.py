#!/usr/bin/env python3
"""The desktop program as an assistive tool (a screen reader) sees it through the accessibility bus (AT-SPI).

Run on a virtual display with a private session bus:
    scripts/xvfb-tray dbus-run-session -- python3 tests/ui_qt/accessible_names.py BUILD_DIR
Starts BUILD_DIR/orva in a private home, opens the settings with the main window's "設定" (the action a screen
reader's user takes) and checks the roles and names of the windows, edits, drop-downs and pictures. Exit
status 0 when all hold, 1 otherwise, 77 when the accessibility bridge is not installed."""

import os
import signal
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
except ImportError:
    print("accessible_names: python3-pyatspi is not installed (scripts/deps installs it)", file=sys.stderr)
    sys.exit(77)

EDITS = ["機器ポート", "ＦＡＸポート", "市外局番", "公衆回線番号", "相手ＦＡＸ表示番号"]
LISTS = ["優先送信先", "優先受信先", "用紙サイズ", "通信速度", "回線切替保持時間", "ダイヤル確定時間", "障害時外線動作"]
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


def wait_for(fn, secs=20):
    end = time.time() + secs
    while time.time() < end:
        try:
            got = fn()
        except Exception:  # the tree changes under us while the program starts
            got = None
        if got:
            return got
        time.sleep(0.2)
    return None


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def app_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def window(app, title_prefix):
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.name.startswith(title_prefix) and w.getState().contains(pyatspi.STATE_SHOWING):
            return w
    return None


def labelled_by(node):
    names = []
    for r in node.getRelationSet():
        if r.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [r.getTarget(i).name.replace("\n", "") for i in range(r.getNTargets())]
    return names


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    home = tempfile.mkdtemp(prefix="orva-a11y-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config",
               XDG_RUNTIME_DIR=home + "/run", ORVA_REGISTRY_DIR=home + "/registry", ORVA_DOSDEVICES=home + "/dos",
               ORVA_DEVICE_VIEW="0", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    for d in ("data", "config", "run", "registry", "dos"):
        os.makedirs(os.path.join(home, d), mode=0o700, exist_ok=True)
    orva = subprocess.Popen([build + "/orva"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = wait_for(lambda: app_of(orva.pid))
        check(app is not None, "orva is on the accessibility bus")
        if app is None:
            return 1
        main_window = wait_for(lambda: window(app, "Orvane"))
        check(main_window is not None and main_window.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW),
              "the main window is an application window named \"Orvane…\"")
        if main_window is None:
            return 1
        pictures = [n for n in walk(main_window) if n.getRole() in (pyatspi.ROLE_IMAGE, pyatspi.ROLE_LABEL)
                    and n.name in ("the adapter, top left of the main window", "banner")]
        check(len(pictures) == 2, "the main window's logo and banner are named")
        button = wait_for(lambda: next(n for n in walk(main_window)
                                       if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "設定"))
        check(button is not None, "the button \"設定\"")
        if button is None:
            return 1
        button.queryAction().doAction(0)
        settings = wait_for(lambda: window(app, "設定"))
        check(settings is not None and settings.getRole() == pyatspi.ROLE_DIALOG, "the settings are a dialog named \"設定\"")
        if settings is None:
            return 1
        nodes = list(walk(settings))
        edits = [n for n in nodes if n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)]
        for name in EDITS:
            check(any(e.name == name for e in edits), f"an edit named \"{name}\"")
        lists = [n for n in nodes if n.getRole() == pyatspi.ROLE_COMBO_BOX]
        for name in LISTS:
            check(any(name in labelled_by(x) for x in lists), f"a drop-down labelled \"{name}\"")
        check(all(n.getRole() != pyatspi.ROLE_FILLER or n.name for n in (main_window, settings)),
              "no window is an unnamed filler")
    finally:
        orva.send_signal(signal.SIGTERM)
        try:
            orva.wait(10)
        except subprocess.TimeoutExpired:
            orva.kill()
    print(f"{len(failures)} failed" if failures else "all held")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
