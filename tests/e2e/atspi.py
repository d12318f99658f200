#!/usr/bin/env python3
"""Reads the real zentrove binary through the Linux accessibility bus (AT-SPI), as a screen reader
does: on an Xvfb display and a session D-Bus of its own, with the AT-SPI bus launcher, it reads
every control's name, tabs through the window, moves the drawing area's cell cursor with F6 and the
arrow keys, places a vertex with Enter and plays a row with Space, and follows the drawing area's
description and the events that tell of its changes. It prints what a screen reader reads.

usage: atspi.py ZENTROVE [--out DIR]
"""

import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True    # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Display, Failure, Processes, wait_for  # noqa: E402

CAPTION = " Quorv's Zentrove"
AREA_ORIGIN = (8, 8)
TIMEOUT = 30
# One vertex at (100, 200) and one Run from (0, 0): the point rests on (99, 199) from its 8th step.
SESSION = "zentrove-session 1\nvertex 100 200\nrun\nspeed 2\n"
RESTING, RESTING_LANDINGS = (99, 199), 100_000 - 7
SWEEP_TIMEOUT = 60    # a row at 30 ms a column plays 15 s


def start_session_bus(processes, env, log):
    """A D-Bus session bus of our own; returns its address."""
    read_end, write_end = os.pipe()
    processes.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
                    env=env, log=log, pass_fds=(write_end,))
    os.close(write_end)
    address = b""
    deadline = time.monotonic() + 20
    while not address.endswith(b"\n"):
        if not select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))[0]:
            raise Failure("dbus-daemon did not report its address within 20 s")
        piece = os.read(read_end, 256)
        if not piece:
            raise Failure(f"dbus-daemon exited; see {log}")
        address += piece
    os.close(read_end)
    return address.decode().strip()


def enable_accessibility(env):
    """What a desktop does when a screen reader runs: the AT-SPI bus launcher (started by the
    session bus on demand) is told that assistive technology is wanted."""
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                    "variant:boolean:true"], env=env, check=True, capture_output=True, timeout=30)


class Reader:
    """A screen reader's view of one application: its objects, and the events it is sent."""

    def __init__(self, pyatspi, GLib):
        self.pyatspi, self.GLib = pyatspi, GLib
        self.events = []
        pyatspi.Registry.registerEventListener(
            self._heard, "object:property-change:accessible-description", "object:state-changed:focused")

    def _heard(self, event):
        try:
            source = event.source
            self.events.append((event.type, source.name, source.getRoleName(), event.detail1, time.monotonic()))
        except Exception:   # an object gone by the time we look
            pass

    def pump(self, seconds=0.0):
        """Delivers the events that have arrived, for `seconds` at least."""
        context = self.GLib.MainContext.default()
        deadline = time.monotonic() + seconds
        while True:
            while context.pending():
                context.iteration(False)
            if time.monotonic() >= deadline:
                return
            time.sleep(0.02)

    def application(self, name):
        def find():
            self.pump()
            desktop = self.pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name == name:
                    return app
            return None
        return wait_for(f"{name} on the accessibility bus", find, TIMEOUT, interval=0.2)

    @staticmethod
    def fresh(obj):
        obj.clearCache()
        return obj

    def walk(self, obj):
        yield obj
        for i in range(obj.childCount):
            child = obj.getChildAtIndex(i)
            if child is not None:
                yield from self.walk(child)

    def focused(self, app):
        self.pump()
        for obj in self.walk(app):
            if self.fresh(obj).getState().contains(self.pyatspi.STATE_FOCUSED) and obj.getRoleName() != "frame":
                return obj
        return None

    def says(self, obj):
        """What a screen reader reads of an object: its name, role, value and description."""
        obj = self.fresh(obj)
        words = [obj.name or "(no name)", obj.getRoleName()]
        try:
            value = obj.queryValue().currentValue
            words.append("%g" % value)
        except NotImplementedError:
            pass
        if obj.getRoleName() == "text":
            text = obj.queryText()
            words.append(repr(text.getText(0, text.characterCount)))
        if obj.description:
            words.append(obj.description)
        return ", ".join(words)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("zentrove")
    parser.add_argument("--out", default=None, help="where the logs go (a temporary folder if not given)")
    args = parser.parse_args()
    out = args.out or tempfile.mkdtemp(prefix="zentrove-atspi-")
    os.makedirs(out, exist_ok=True)
    for tool in ("Xvfb", "xdotool", "dbus-daemon", "dbus-send"):
        if shutil.which(tool) is None:
            raise Failure(f"{tool} is missing: install the test packages (./build.sh test does)")

    processes = Processes()
    home = tempfile.mkdtemp(prefix="zentrove-atspi-home-")
    try:
        display = Display(processes, 900, 600, log=os.path.join(out, "Xvfb.log"))
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(display.env, HOME=home, XDG_RUNTIME_DIR=runtime, GSETTINGS_BACKEND="memory")
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes, env, os.path.join(out, "dbus.log"))
        enable_accessibility(env)
        # This process is the screen reader: it finds the bus through the same session.
        os.environ.update(env)
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import GLib
        import pyatspi
        reader = Reader(pyatspi, GLib)

        session = os.path.join(home, "one-vertex.zentrove")
        with open(session, "w") as f:
            f.write(SESSION)
        program_env = dict(env, QT_QPA_PLATFORM="xcb")
        program_env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        zentrove = processes.start("zentrove", [args.zentrove, session], env=program_env,
                                   log=os.path.join(out, "zentrove.log"))
        window = wait_for("the window", lambda: (display.windows(zentrove.pid, "Quorv's Zentrove") or [None])[0],
                          TIMEOUT)
        app = reader.application("zentrove")
        frame = wait_for("the window on the bus",
                         lambda: next((w for w in reader.walk(app) if w.getRoleName() == "frame"), None), TIMEOUT)
        check(frame.name == CAPTION, f"the window is called {frame.name!r}")

        by_name = {}
        for obj in reader.walk(frame):
            by_name.setdefault((obj.getRoleName(), reader.fresh(obj).name), obj)
        print("The window's controls, as a screen reader reads them:")
        for role, name in (("push button", "Run"), ("push button", "Reset"), ("text", "X"), ("text", "Y"),
                           ("push button", "Render"), ("text", "Max"), ("slider", "Play head speed"),
                           ("canvas", "drawing area")):
            obj = by_name.get((role, name))
            check(obj is not None, f"no {role} called {name!r}; there are {sorted(by_name)}")
            print("  " + reader.says(obj))
        slider = by_name[("slider", "Play head speed")]
        check(slider.description == "30 ms a column", f"the slider says {slider.description!r}")
        area = by_name[("canvas", "drawing area")]
        check(reader.fresh(area).description == "1 vertex, showing the landings",
              f"the area says {area.description!r}")

        # Tab through the window: the stops and their order are the window's own.
        display.key(window, "Escape")   # gives the window the keyboard
        reader.pump(0.3)
        print("Tab stops, from Run:")
        stops = []
        for _ in range(7):
            display.key(window, "Tab")
            stop = wait_for("the focus after Tab", lambda: reader.focused(app), TIMEOUT)
            stops.append(reader.fresh(stop).name)
            print("  " + reader.says(stop))
        check(stops == ["Reset", "X", "Y", "Render", "Max", "Play head speed", "Run"], f"Tab went {stops}")

        # The pointer last rests near the densest cell; F6 starts the cursor there.
        display.move_pointer(window, AREA_ORIGIN[0] + 97, AREA_ORIGIN[1] + 197)
        reader.pump(0.3)
        display.key(window, "F6")
        wait_for("the drawing area to take the focus",
                 lambda: (lambda f: f is not None and f.name == "drawing area")(reader.focused(app)), TIMEOUT)
        print("On the drawing area (F6):")
        print("  " + reader.says(area))
        told_before = description_events(reader)
        display.key(window, "Right", "Right", "Down", "Down")
        expected = "column %d, row %d: %d landings; 1 vertex, showing the landings" % (*RESTING, RESTING_LANDINGS)
        wait_for(f"the area to say {expected!r}", lambda: reader.fresh(area).description == expected, TIMEOUT)
        reader.pump(0.5)
        print("  after Right, Right, Down, Down: " + reader.says(area))
        check(description_events(reader) - told_before >= 1, "no description change was sent for the cursor's moves")
        x, y = by_name[("text", "X")], by_name[("text", "Y")]
        readout = [o.queryText().getText(0, -1) for o in (reader.fresh(x), reader.fresh(y))]
        check(readout == ["99", "199"], f"the X and Y boxes say {readout}")

        display.key(window, "Return")
        expected = "column 99, row 199: %d landings; 2 vertices, showing the landings" % RESTING_LANDINGS
        wait_for(f"Enter to place a vertex: {expected!r}", lambda: reader.fresh(area).description == expected, TIMEOUT)
        print("  after Enter: " + reader.says(area))

        told_before = description_events(reader)
        display.key(window, "space")
        playing = "column 99, row 199: %d landings; playing row 199; 2 vertices, showing the heat map, Max %d" % (
            RESTING_LANDINGS, RESTING_LANDINGS)
        wait_for("the sweep to be told", lambda: reader.fresh(area).description == playing, TIMEOUT)
        print("  after Space: " + reader.says(area))
        played = playing.replace("playing row 199", "row 199 played")
        wait_for("the sweep's end to be told", lambda: (reader.pump(), reader.fresh(area).description == played)[1],
                 SWEEP_TIMEOUT, interval=0.5)
        reader.pump(0.5)
        print("  when the row has played: " + reader.says(area))
        told = description_events(reader) - told_before
        check(2 <= told <= 4, f"{told} description changes told during the sweep: the start and the end, not every column")

        display.key(window, "Escape")
        wait_for("Escape to return to Run",
                 lambda: (lambda f: f is not None and f.name == "Run")(reader.focused(app)), TIMEOUT)
        print("Escape: " + reader.says(reader.focused(app)))
        check(zentrove.poll() is None, "zentrove exited")
        print("atspi: all checks passed")
    finally:
        processes.stop_all()
        shutil.rmtree(home, ignore_errors=True)


def description_events(reader):
    reader.pump()
    return sum(1 for event in reader.events
               if event[0] == "object:property-change:accessible-description" and event[1] == "drawing area")


def check(condition, message):
    if not condition:
        raise Failure(message)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"atspi: FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
