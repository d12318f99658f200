#!/usr/bin/env python3
"""Drives the real zentrove binary on an Xvfb display of its own, as a user would: clicks vertices,
Run, Reset and Render, moves the speed slider, right-clicks a row for a sweep, and reads the answers
from captures of the window. With a JACK server it also records the sweep's MIDI messages.

usage: e2e.py ZENTROVE [--out DIR] [--docs DIR] [--no-midi]
"""

import argparse
import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True    # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Display, Failure, Processes, wait_for  # noqa: E402
from cli import png_pixels  # noqa: E402

# The window as laid out by the program, in client-area pixels.
CAPTION = " Quorv's Zentrove"
ERROR_CAPTION = "zentrove"            # the executable's name
WINDOW_SIZE = (644, 523)
AREA_ORIGIN = (8, 8)
SIZE = 500                            # the drawing area is SIZE x SIZE
RUN, RESET, RENDER = (576, 36), (576, 84), (577, 276)
SLIDER = (525, 376, 100, 33)          # left, top, width, height
SLIDER_HANDLE = (553, 388)            # where the handle sits at the start position

BACKGROUND = bytes((166, 202, 240))
BLACK = bytes((0, 0, 0))
RED = bytes((255, 0, 0))
WHITE = bytes((255, 255, 255))

CLASSIC = [(250, 20), (20, 480), (480, 480)]
# Two sides lie on the frame, so landings fall on frame pixels the heat map must paint over.
ON_FRAME = [(0, 0), (499, 0), (0, 499)]
SWEEP_ROW = 300
LANDINGS = 100_000    # counted by one Run

# Landings before the point settles on the attractor (it starts at (0, 0)) may fall anywhere;
# it halves its distance each step, so only the first few can.
STRAYS_ALLOWED = 12
MARGIN = 2    # pixels: integer halving rounds down, so landings sit up to a pixel off the ideal shape
STEP_TIMEOUT = 45
SWEEP_TIMEOUT = 90

SCREEN = (1400, 640)
SECOND_WINDOW_X = 700


def ramp_colour(a):
    """The heat map's colour for a = count * 1792 / max: black, blue, cyan, green, yellow, red,
    magenta, white, 256 steps a band."""
    bands = [lambda v: (0, 0, v), lambda v: (0, v, 255), lambda v: (0, 255, 255 - v),
             lambda v: (v, 255, 0), lambda v: (255, 255 - v, 0), lambda v: (255, 0, v),
             lambda v: (255, v, 255)]
    band = min(a // 256, 6)
    return bytes(bands[band](min(a - 256 * band, 255)))


# Colour -> (lowest a, highest a) it stands for; band ends share colours.
RAMP = {}
for _a in range(1793):
    _c = ramp_colour(_a)
    _lo, _hi = RAMP.get(_c, (_a, _a))
    RAMP[_c] = (min(_lo, _a), max(_hi, _a))


def key_range(colour):
    """The Note On keys (count * 47 / max + 35) that a cell of this heat-map colour may play."""
    lo, hi = RAMP[colour]
    return 35 + 47 * lo // 1792, 35 + 47 * (hi + 1) // 1792


def rgb(colour):
    return "(%d,%d,%d)" % tuple(colour)


def is_frame(x, y):
    return x in (0, SIZE - 1) or y in (0, SIZE - 1)


# ---- geometry of the Sierpinski triangle -------------------------------------------------------

def midpoint(p, q):
    return ((p[0] + q[0]) / 2, (p[1] + q[1]) / 2)


def inside(p, triangle, margin):
    """Whether p lies at least `margin` pixels inside the triangle (a negative margin grows it)."""
    a, b, c = triangle
    turn = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
    sign = 1 if turn > 0 else -1
    for u, v in ((a, b), (b, c), (c, a)):
        length = ((v[0] - u[0]) ** 2 + (v[1] - u[1]) ** 2) ** 0.5
        distance = sign * ((v[0] - u[0]) * (p[1] - u[1]) - (v[1] - u[1]) * (p[0] - u[0])) / length
        if distance < margin:
            return False
    return True


def corners(triangle):
    a, b, c = triangle
    ab, bc, ca = midpoint(a, b), midpoint(b, c), midpoint(c, a)
    return [(a, ab, ca), (ab, b, bc), (ca, bc, c)], (ab, bc, ca)


def holes(triangle, depth):
    """The empty middle triangles of the first `depth` levels."""
    if depth == 0:
        return []
    parts, middle = corners(triangle)
    return [middle] + [hole for part in parts for hole in holes(part, depth - 1)]


# ---- what the drawing area must show -----------------------------------------------------------

def area_pixels(area):
    data = area.data
    for i in range(0, len(data), 3):
        yield (i // 3) % SIZE, (i // 3) // SIZE, data[i:i + 3]


def expect_blank(vertices=()):
    """Background inside a black frame, with a black pixel on each vertex."""
    vertices = set(vertices)

    def check(area):
        wrong = []
        for x, y, colour in area_pixels(area):
            want = BLACK if is_frame(x, y) or (x, y) in vertices else BACKGROUND
            if colour != want:
                wrong.append((x, y, colour, want))
        if wrong:
            x, y, colour, want = wrong[0]
            raise Failure(f"{len(wrong)} pixels differ; first: area pixel ({x},{y}) is {rgb(colour)}, "
                          f"expected {'black' if want == BLACK else 'background'} {rgb(want)}")
    return check


def expect_chaos(vertices, frame_hits=False):
    """After a Run: a red Sierpinski triangle with its three corners filled and its holes empty,
    inside the black frame. Returns the set of red pixels."""
    triangle = tuple(vertices)
    parts, _ = corners(triangle)
    empty = holes(triangle, 3)

    def check(area):
        red = set()
        for x, y, colour in area_pixels(area):
            if colour == RED:
                red.add((x, y))
            elif colour == BLACK:
                if not is_frame(x, y) and (x, y) not in vertices:
                    raise Failure(f"area pixel ({x},{y}) is black but is neither frame nor vertex")
            elif colour == BACKGROUND:
                if is_frame(x, y):
                    raise Failure(f"frame pixel ({x},{y}) is background {rgb(colour)}, expected black")
            else:
                raise Failure(f"area pixel ({x},{y}) is {rgb(colour)}: neither background, black nor red")
        if len(red) < 5000:
            raise Failure(f"only {len(red)} red pixels after Run (expected thousands)")
        if not frame_hits:
            on_frame = sorted(p for p in red if is_frame(*p))
            if on_frame:
                raise Failure(f"frame pixel {on_frame[0]} is red: the frame should be intact")
        strays = sorted(p for p in red if not inside(p, triangle, -MARGIN)
                        or any(inside(p, hole, MARGIN) for hole in empty))
        if len(strays) > STRAYS_ALLOWED:
            raise Failure(f"{len(strays)} red pixels outside the triangle or inside its empty middle "
                          f"triangles, e.g. {strays[:5]}")
        for corner, part in zip(vertices, parts):
            share = sum(1 for p in red if inside(p, part, -MARGIN)) / len(red)
            if share < 0.25:
                raise Failure(f"the part of the triangle at vertex {corner} holds only {share:.0%} of "
                              f"the red pixels (each of the three should hold about a third)")
        return red
    return check


def maximum_for(colours, total):
    """The smallest busiest-cell count M for which every colour is the ramp's colour of some count / M and
    the counts add up to `total`; None if there is none. colours: colour -> number of pixels."""
    for maximum in range(1, 20 * 1792):
        low_sum = high_sum = 0
        for colour, pixels in colours.items():
            lo, hi = RAMP[colour]
            # counts c with c * 1792 // maximum in lo..hi
            c_low = -(-lo * maximum // 1792)
            c_high = min(-(-(hi + 1) * maximum // 1792) - 1, maximum)
            if c_low > c_high:
                break
            low_sum += c_low * pixels
            high_sum += c_high * pixels
        else:
            if low_sum <= total <= high_sum:
                return maximum
        if low_sum > total:
            # Raising the maximum raises every count.
            return None
    return None


def expect_heat(red, vertices, frame_hits=False):
    """After Render: every pixel a ramp colour, black exactly where nothing landed (the Run drew
    those red), some white (the busiest cell), the middle triangle black."""
    middle = corners(tuple(vertices))[1]

    def check(area):
        lit, white = set(), 0
        for x, y, colour in area_pixels(area):
            if colour not in RAMP:
                raise Failure(f"area pixel ({x},{y}) is {rgb(colour)}, which is not on the heat-map ramp")
            if colour != BLACK:
                lit.add((x, y))
            white += colour == WHITE
        if frame_hits:
            covered = sorted(p for p in red - lit if is_frame(*p))
            if covered:
                raise Failure(f"{len(covered)} frame pixels where points landed (red after Run) are black, "
                              f"e.g. {covered[:5]}: the heat map should paint over the frame")
            if sum(1 for p in lit if is_frame(*p)) < 100:
                raise Failure("fewer than 100 frame pixels show heat-map colours; with two sides of the "
                              "triangle on the frame, points land on hundreds of them")
        # A landing makes a count of at least 1; with the maximum far below 1792 that is never black.
        unlit = sorted(red - lit)
        if unlit:
            raise Failure(f"{len(unlit)} pixels that were red after Run are black in the heat map, "
                          f"e.g. {unlit[:5]}")
        extra = sorted(lit - red)
        if extra:
            x, y = extra[0]
            raise Failure(f"{len(extra)} heat-map pixels are lit where nothing landed, e.g. ({x},{y}) "
                          f"is {rgb(area.data[(y * SIZE + x) * 3:(y * SIZE + x) * 3 + 3])}")
        colours = collections.Counter(area.data[i:i + 3] for i in range(0, len(area.data), 3))
        maximum = maximum_for(colours, LANDINGS)
        if maximum is None:
            listed = ", ".join(f"{rgb(c)} x{n}" for c, n in sorted(colours.items(), key=lambda i: RAMP[i[0]]))
            raise Failure(f"the heat-map colours are not count / max on the ramp for any max that adds the "
                          f"counts up to the {LANDINGS} landings of the Run; colours: {listed}")
        if not white:
            raise Failure("no white pixel in the heat map (the busiest cell should be white)")
        lit_middle = [p for p in lit if inside(p, middle, MARGIN)]
        if len(lit_middle) > STRAYS_ALLOWED:
            raise Failure(f"{len(lit_middle)} lit pixels in the middle triangle, e.g. {lit_middle[:5]}")
        return maximum
    return check


def sweep_progress(area, heat, row):
    """How far the sweep's white line has come along `row`; fails on anything else changed."""
    width = SIZE * 3
    if area.data[:row * width] != heat.data[:row * width] \
            or area.data[(row + 1) * width:] != heat.data[(row + 1) * width:]:
        for x, y, colour in area_pixels(area):
            i = (y * SIZE + x) * 3
            if y != row and colour != heat.data[i:i + 3]:
                raise Failure(f"during the sweep area pixel ({x},{y}) changed from "
                              f"{rgb(heat.data[i:i + 3])} to {rgb(colour)}; only row {row} should change")
    line, before = area.row(row), heat.row(row)
    reach = 0
    while reach < SIZE and line[reach * 3:reach * 3 + 3] == WHITE:
        reach += 1
    for x in range(reach, SIZE):
        if line[x * 3:x * 3 + 3] != before[x * 3:x * 3 + 3]:
            raise Failure(f"during the sweep pixel ({x},{row}) is {rgb(line[x * 3:x * 3 + 3])}: the white "
                          f"line should run unbroken from the left edge to column {reach - 1} and the "
                          f"rest of the row keep its heat-map colour {rgb(before[x * 3:x * 3 + 3])}")
    return reach


# ---- the program under test --------------------------------------------------------------------

class Run:
    """One test run: its display, processes, captures and the files it leaves for debugging."""

    def __init__(self, args):
        self.args = args
        self.processes = Processes()
        self.out = os.path.abspath(args.out)
        os.makedirs(self.out, exist_ok=True)
        for name in os.listdir(self.out):
            if name.endswith((".png", ".log")):
                os.remove(os.path.join(self.out, name))
        self.shots = 0
        self.started = time.monotonic()
        self.runtime_dir = tempfile.mkdtemp(prefix="zentrove-e2e-")

    def say(self, message):
        print(f"[{time.monotonic() - self.started:5.1f} s] {message}", flush=True)

    def save(self, image, label):
        self.shots += 1
        slug = re.sub(r"[^A-Za-z0-9]+", "-", label).strip("-").lower()
        path = os.path.join(self.out, f"{self.shots:02d}-{slug}.png")
        image.save_png(path)
        return path

    def doc(self, image, name):
        if self.args.docs:
            path = os.path.join(self.args.docs, name)
            image.save_png(path)
            self.say(f"wrote {path}")

    def close(self):
        self.processes.stop_all()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


class Program:
    """A running zentrove and its main window."""

    def __init__(self, run, display, label, extra_args=(), env=None):
        self.run, self.display, self.label = run, display, label
        self.log = os.path.join(run.out, f"zentrove-{label}.log")
        environment = dict(env or display.env, DISPLAY=display.name, QT_QPA_PLATFORM="xcb",
                           XDG_RUNTIME_DIR=run.runtime_dir)
        environment.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.process = run.processes.start(f"zentrove {label}", [run.args.zentrove, *extra_args],
                                           env=environment, log=self.log)
        self.window = None
        self.last = None

    def find_window(self):
        def probe():
            if self.process.poll() is not None:
                raise Failure(f"zentrove {self.label} exited with status {self.process.returncode}"
                              f"{self.log_tail()}")
            for window in self.display.windows(self.process.pid, "Quorv"):
                if self.display.caption(window) == CAPTION \
                        and self.display.geometry(window)[2:] == WINDOW_SIZE:
                    return window
            return None
        self.window = wait_for(f"the {WINDOW_SIZE[0]}x{WINDOW_SIZE[1]} window captioned {CAPTION!r}",
                               probe, STEP_TIMEOUT)
        return self.window

    def log_tail(self):
        try:
            with open(self.log, errors="replace") as f:
                lines = f.read().splitlines()[-15:]
        except OSError:
            return ""
        return "\n  zentrove's output (" + self.log + "):\n    " + "\n    ".join(lines) if lines else ""

    def capture(self):
        image = self.display.capture(self.window)
        if (image.width, image.height) != WINDOW_SIZE:
            raise Failure(f"window capture is {image.width}x{image.height}, expected "
                          f"{WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}")
        self.last = image
        return image

    def area(self, image):
        return image.crop(*AREA_ORIGIN, SIZE, SIZE)

    def click(self, point, button=1):
        self.display.click(self.window, *point, button=button)
        self.pointer_away()

    def click_area(self, x, y, button=1):
        self.display.click(self.window, AREA_ORIGIN[0] + x, AREA_ORIGIN[1] + y, button=button)

    def pointer_away(self):
        # Off both windows, so no button shows its hover look in a capture.
        self.display.xdotool("mousemove", SCREEN[0] - 5, SCREEN[1] - 5)

    def expect(self, label, check):
        """Captures until the window holds still and `check` accepts its drawing area; returns the
        check's answer and the capture. Fails with the check's own reason if that never happens."""
        deadline = time.monotonic() + STEP_TIMEOUT
        previous, reason = None, "the window never held still"
        while True:
            image = self.capture()
            area = self.area(image)
            if previous is not None and area.data == previous.data:
                try:
                    answer = check(area)
                    path = self.run.save(image, f"{self.label}-{label}")
                    self.run.say(f"ok   {self.label}: {label}  ({os.path.basename(path)})")
                    return answer, image
                except Failure as failure:
                    reason = str(failure)
            if time.monotonic() > deadline:
                path = self.run.save(image, f"{self.label}-{label}-FAILED")
                raise Failure(f"zentrove {self.label}, {label}: {reason}\n  capture: {path}{self.log_tail()}")
            if self.process.poll() is not None:
                raise Failure(f"zentrove {self.label} exited with status {self.process.returncode} "
                              f"while waiting for: {label}{self.log_tail()}")
            previous = area
            time.sleep(0.15)

    def place_vertices(self, vertices):
        for x, y in vertices:
            self.click_area(x, y)
        self.pointer_away()
        self.expect("three vertices", expect_blank(vertices))

    def render_error(self, when, close_with):
        """Render on an empty grid: an error box, closed with Return or by clicking OK, and the
        drawing area left as it was."""
        before = self.area(self.capture())
        self.click(RENDER)

        def box_shown():
            found = self.display.windows(self.process.pid, f"^{ERROR_CAPTION}$")
            return found[0] if found else None
        box = wait_for(f"an error box captioned {ERROR_CAPTION!r} after Render {when}",
                       box_shown, STEP_TIMEOUT)
        caption = self.display.caption(box)
        if caption != ERROR_CAPTION:
            raise Failure(f"the error box is captioned {caption!r}, expected {ERROR_CAPTION!r}")

        self.box_picture = None

        def with_icon():
            # The critical icon: a red disc. Also tells that the box has been painted.
            picture = self.display.capture(box)
            red = sum(1 for _, _, c in picture.pixels() if c[0] > 180 and c[1] < 80 and c[2] < 80)
            self.box_picture = picture
            return picture if red >= 30 else None
        try:
            picture = wait_for("the error box to show the red error icon", with_icon, STEP_TIMEOUT)
        except Failure as failure:
            if self.box_picture is None:
                raise
            raise Failure(f"{failure} ({self.run.save(self.box_picture, self.label + '-error-box-FAILED')})")
        path = self.run.save(picture, f"{self.label}-error-box")
        if close_with == "Return":
            self.display.key(box, "Return")
        else:
            x, y = ok_button(picture)
            self.display.click(box, x, y)
        wait_for(f"the error box to close on {close_with} ({path})",
                 lambda: not self.display.windows(self.process.pid, f"^{ERROR_CAPTION}$"), STEP_TIMEOUT)
        self.run.say(f"ok   {self.label}: Render {when} shows the error box ({os.path.basename(path)}), "
                     f"closed with {close_with}")

        def untouched(area):
            if area.data != before.data:
                diff = next((x, y) for x, y, c in area_pixels(area)
                            if c != before.data[(y * SIZE + x) * 3:(y * SIZE + x) * 3 + 3])
                raise Failure(f"the drawing area changed behind the error box, first at {diff}")
        self.expect("area untouched by the failed Render", untouched)

    def fastest_speed(self):
        """Click on the slider's handle and press Home."""
        start = handle_position(self.capture())
        self.display.click(self.window, *SLIDER_HANDLE)
        self.display.key(self.window, "Home")
        self.pointer_away()

        def moved(area):
            now = handle_position(self.last)
            if now is None or start is None or now > SLIDER[0] + 12:
                raise Failure(f"the slider handle is at x={now} (was {start}); after Home it should "
                              f"sit at the left end, x < {SLIDER[0] + 12}")
        self.expect("slider at its fastest end after Home", moved)

    def quit(self):
        """Closes the window as a user would and expects a clean exit."""
        self.display.close_window(self.window)
        try:
            status = self.process.wait(STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"zentrove {self.label} did not exit within {STEP_TIMEOUT} s of closing its "
                          f"window{self.log_tail()}")
        if status != 0:
            raise Failure(f"zentrove {self.label} exited with status {status} after its window was "
                          f"closed{self.log_tail()}")
        self.run.say(f"ok   {self.label}: window closed, exit status 0")


def handle_position(image):
    """Centre column of the slider's handle: the handle stands above the groove, so in a row just
    above the groove only the handle covers the window's background."""
    left, top, width, height = SLIDER
    y = top + 7
    xs = [x for x in range(left, left + width) if bytes(image.pixel(x, y)) != BACKGROUND]
    return sum(xs) / len(xs) if xs else None


def ok_button(box):
    """Centre of the box's button: the only thing in its lower part apart from the background."""
    background = box.pixel(box.width - 1, box.height - 1)
    top = int(box.height * 0.55)
    xs, ys = [], []
    for y in range(top, box.height):
        for x in range(box.width):
            if box.pixel(x, y) != background:
                xs.append(x)
                ys.append(y)
    if not xs:
        raise Failure("cannot find the OK button in the error box")
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


class Sweep:
    """Follows one program's sweep through captures until its heat map is back."""

    def __init__(self, program, heat, row):
        self.program, self.heat, self.row = program, heat, row
        self.reaches, self.done = [], False
        # (reach, capture) with the line part-way: the first seen, the one nearest half-way, the latest
        self.first = self.middle = self.latest = None

    def poll(self):
        image = self.program.capture()
        area = self.program.area(image)
        if area.data == self.heat.data:
            # Before the first column and after the closing render the heat map is whole.
            self.done = bool(self.reaches)
            if self.done:
                self.program.run.save(image, f"{self.program.label}-sweep-over")
            return
        try:
            reach = sweep_progress(area, self.heat, self.row)
        except Failure as failure:
            path = self.program.run.save(image, f"{self.program.label}-sweep-FAILED")
            raise Failure(f"zentrove {self.program.label}: {failure}\n  capture: {path}")
        if self.reaches and reach < self.reaches[-1]:
            path = self.program.run.save(image, f"{self.program.label}-sweep-FAILED")
            raise Failure(f"zentrove {self.program.label}: the white line shrank from {self.reaches[-1]} "
                          f"to {reach} columns ({path})")
        self.reaches.append(reach)
        if 0 < reach < SIZE:
            frame = (reach, image)
            self.first = self.first or frame
            if self.middle is None or abs(reach - SIZE // 2) < abs(self.middle[0] - SIZE // 2):
                self.middle = frame
            self.latest = frame

    def state(self):
        if self.done:
            return "over"
        if not self.reaches:
            return "no white line appeared"
        return f"the white line stopped at {self.reaches[-1]} columns"

    def finish(self):
        grown = sorted({r for r in self.reaches if 0 < r < SIZE})
        if len(grown) < 2:
            raise Failure(f"zentrove {self.program.label}: saw the white line at only {grown} columns; "
                          f"it should grow along row {self.row} while the sweep plays")
        for reach, image in sorted({self.first, self.middle, self.latest}, key=lambda frame: frame[0]):
            self.program.run.save(image, f"{self.program.label}-sweep-at-{reach}")
        self.program.run.say(f"ok   {self.program.label}: the white line grew along row {self.row} "
                             f"({grown[0]} .. {grown[-1]} columns in {len(grown)} captures), then the heat "
                             f"map came back")

    def middle_frame(self):
        return self.middle[1]


def follow_sweeps(run, sweeps):
    deadline = time.monotonic() + SWEEP_TIMEOUT
    while not all(s.done for s in sweeps):
        for sweep in sweeps:
            if not sweep.done:
                sweep.poll()
                if sweep.program.process.poll() is not None:
                    raise Failure(f"zentrove {sweep.program.label} exited during the sweep"
                                  f"{sweep.program.log_tail()}")
        if time.monotonic() > deadline:
            late = [s for s in sweeps if not s.done]
            paths = [run.save(s.program.last, f"{s.program.label}-sweep-FAILED") for s in late]
            raise Failure("; ".join(f"zentrove {s.program.label}: {s.state()} {SWEEP_TIMEOUT} s after the "
                                    f"right-click (500 columns at 30 ms take 15 s)" for s in late)
                          + "\n  captures: " + ", ".join(paths))
        time.sleep(0.1)
    for sweep in sweeps:
        sweep.finish()


# ---- MIDI through a JACK server of our own -----------------------------------------------------

class Jack:
    """A dummy-driver JACK server and jack_midi_dump listening on it; `skipped` says why not."""

    def __init__(self, run):
        self.run, self.skipped, self.dump = run, None, None
        missing = [tool for tool in ("jackd", "jack_lsp", "jack_midi_dump") if not shutil.which(tool)]
        if missing:
            self.skipped = f"{', '.join(missing)} not installed"
            return
        self.server = f"zentrove-e2e-{os.getpid()}"
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.server, JACK_NO_START_SERVER="1")
        log = os.path.join(run.out, "jackd.log")
        self.jackd = run.processes.start("jackd", ["jackd", "--no-realtime", "-n", self.server, "-d", "dummy"],
                                         env=self.env, log=log)
        try:
            wait_for("the JACK server", lambda: self.jackd.poll() is not None or self.ports() is not None, 15)
        except Failure as failure:
            self.skipped = str(failure)
        if self.jackd.poll() is not None:
            with open(log, errors="replace") as f:
                said = " / ".join(f.read().split("\n")[-4:]).strip(" /")
            self.skipped = f"jackd exited with status {self.jackd.returncode}: {said}"
        if self.skipped:
            run.processes.stop(self.jackd)
            return
        self.listen("e2edump", "jack_midi_dump.log")
        run.say(f"JACK server {self.server} running; jack_midi_dump listens on {self.client}:input")

    def listen(self, name, log):
        """Starts a new jack_midi_dump client, to which a program then plays."""
        self.client = f"{name}{os.getpid()}"
        self.dump_log = os.path.join(self.run.out, log)
        self.dump = self.run.processes.start("jack_midi_dump", ["jack_midi_dump", self.client],
                                             env=self.env, log=self.dump_log)
        port = f"{self.client}:input"
        wait_for(f"jack_midi_dump's port {port}", lambda: port in (self.ports() or []), STEP_TIMEOUT)

    def ports(self):
        try:
            result = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=20)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout.split("\n") if result.returncode == 0 else None

    def messages(self):
        """Every message the dump printed, as lists of hex bytes; stops the dump first so that all
        of its output is written."""
        self.run.processes.stop(self.dump, signal.SIGINT)
        with open(self.dump_log, errors="replace") as f:
            lines = f.read().splitlines()
        return [m.group(1).split() for m in (re.match(r"\s*-?\d+:\s+((?:[0-9a-f]{2}\s?)+)", line)
                                             for line in lines) if m]


def check_midi(run, jack, heat, row):
    """The program change first, then one Note On per lit cell of the row, left to right, its key
    matching the cell's colour."""
    messages = jack.messages()
    if not messages:
        raise Failure(f"jack_midi_dump recorded no MIDI message ({jack.dump_log})")
    if messages[0] != ["c0", "0c"]:
        raise Failure(f"the first MIDI message is {' '.join(messages[0])}, expected c0 0c "
                      f"(marimba) ({jack.dump_log})")
    notes = messages[1:]
    for n, message in enumerate(notes):
        if len(message) != 3 or message[0] != "90" or message[2] != "64":
            raise Failure(f"MIDI message {n + 2} is {' '.join(message)}, expected a Note On 90 kk 64 "
                          f"({jack.dump_log})")
    line = heat.row(row)
    lit = [(x, line[x * 3:x * 3 + 3]) for x in range(SIZE) if line[x * 3:x * 3 + 3] != BLACK]
    def fits(cell, message):
        low, high = key_range(cell[1])
        key = int(message[1], 16)
        return 35 <= key <= 82 and low <= key <= high

    if len(notes) != len(lit):
        # On a loaded machine the dummy server can skip the dump client's cycles (xruns), and the
        # events of a skipped cycle never reach it. Only then may notes be missing, and those that
        # came must still be the row's, in order.
        with open(os.path.join(run.out, "jackd.log"), errors="replace") as f:
            xruns = sum("xrun" in line.lower() for line in f)
        cells = iter(lit)
        in_order = all(any(fits(cell, message) for cell in cells) for message in notes)
        if not (xruns and len(notes) < len(lit) and in_order):
            raise Failure(f"the sweep sent {len(notes)} Note Ons but row {row} has {len(lit)} lit cells "
                          f"({jack.dump_log})")
        run.say(f"warn the JACK server skipped cycles ({xruns} xruns): {len(lit) - len(notes)} of "
                f"{len(lit)} Note Ons did not reach jack_midi_dump; the rest came in order")
    else:
        for (x, colour), message in zip(lit, notes):
            if not fits((x, colour), message):
                low, high = key_range(colour)
                raise Failure(f"cell ({x},{row}) is {rgb(colour)} in the heat map, which plays a key in "
                              f"{low}..{high}, but its Note On has key {int(message[1], 16)} ({jack.dump_log})")
    keys = sorted({int(m[1], 16) for m in notes})
    run.say(f"ok   MIDI: c0 0c, then {len(notes)} Note Ons (keys {keys[0]}..{keys[-1]}) matching the "
            f"lit cells of row {row}")


# ---- the scenarios -----------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("zentrove", help="the program to drive")
    parser.add_argument("--out", default="e2e-shots", help="where captures and logs go")
    parser.add_argument("--docs", help="also write triangle.png, heatmap.png and sweep.png here")
    parser.add_argument("--no-midi", action="store_true", help="leave out the JACK MIDI part")
    args = parser.parse_args()
    args.zentrove = os.path.abspath(args.zentrove)

    run = Run(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        scenarios(run)
    except Failure as failure:
        print(f"\nFAIL: {failure}\n  captures and logs: {run.out}", flush=True)
        return 1
    finally:
        run.close()
    print(f"\nPASS: end-to-end test finished in {time.monotonic() - run.started:.0f} s "
          f"(captures and logs: {run.out})", flush=True)
    return 0


def scenarios(run):
    missing = [tool for tool in ("Xvfb", "xdotool", "import") if not shutil.which(tool)]
    if missing:
        raise Failure(f"{', '.join(missing)} not found: the test needs the packages xvfb, xdotool and imagemagick")
    if not os.access(run.args.zentrove, os.X_OK):
        raise Failure(f"{run.args.zentrove} is not an executable program")
    display = Display(run.processes, *SCREEN, log=os.path.join(run.out, "Xvfb.log"))
    run.say(f"Xvfb on display {display.name}")

    jack = None
    if run.args.no_midi:
        run.say("MIDI part left out (--no-midi)")
    else:
        jack = Jack(run)
        if jack.skipped:
            run.say(f"SKIP MIDI part: the JACK server could not start: {jack.skipped}")
            jack = None

    # "silent" plays through the built-in synthesizer with no audio output anywhere, as CI has.
    # "fresh" does what a new user does first (the pictures for docs/ come from it, with no failed
    # Render before them); with JACK it plays into jack_midi_dump, otherwise it is silent too.
    no_sound = dict(display.env, JACK_DEFAULT_SERVER=f"zentrove-e2e-none-{os.getpid()}",
                    JACK_NO_START_SERVER="1", PULSE_SERVER="unix:/nonexistent")
    empty_alsa = os.path.join(run.runtime_dir, "alsa.conf")
    open(empty_alsa, "w").close()
    no_sound["ALSA_CONFIG_PATH"] = empty_alsa
    silent = Program(run, display, "silent", env=no_sound)
    if jack:
        fresh = Program(run, display, "fresh", ["--midi-out", jack.client],
                        env=dict(display.env, JACK_DEFAULT_SERVER=jack.server, JACK_NO_START_SERVER="1"))
    else:
        fresh = Program(run, display, "fresh", env=no_sound)
    silent.find_window()
    fresh.find_window()
    display.move_window(fresh.window, SECOND_WINDOW_X, 0)
    wait_for("the second window to move aside",
             lambda: display.geometry(fresh.window)[0] == SECOND_WINDOW_X, STEP_TIMEOUT)
    run.say(f"zentrove started twice: silent (window {silent.window}) and fresh (window {fresh.window}"
            f"{', MIDI into jack_midi_dump' if jack else ''})")

    # The area at start; Render with nothing counted is an error and paints nothing.
    silent.pointer_away()
    silent.expect("background inside the frame at start", expect_blank())
    silent.render_error("right after start", close_with="Return")

    # The heat map covers the whole area, the frame included.
    silent.place_vertices(ON_FRAME)
    silent.click(RUN)
    red, _ = silent.expect("red triangle with two sides on the frame", expect_chaos(ON_FRAME, frame_hits=True))
    silent.click(RENDER)
    maximum, _ = silent.expect("heat map painted over the frame", expect_heat(red, ON_FRAME, frame_hits=True))
    run.say(f"     the colours fit a busiest cell of {maximum} landings")

    # Reset clears everything, so Render fails again.
    silent.click(RESET)
    silent.expect("Reset: background inside the frame", expect_blank())
    silent.render_error("after Reset", close_with="OK")

    # The chaos game and its heat map, in both windows.
    sweeps = []
    for program in (silent, fresh):
        program.pointer_away()
        program.place_vertices(CLASSIC)
        program.click(RUN)
        red, image = program.expect("Sierpinski triangle after Run", expect_chaos(CLASSIC))
        if program is fresh:
            run.doc(image, "triangle.png")
        program.click(RENDER)
        maximum, image = program.expect("heat map after Render", expect_heat(red, CLASSIC))
        run.say(f"     the colours fit a busiest cell of {maximum} landings")
        if program is fresh:
            run.doc(image, "heatmap.png")
        sweeps.append(Sweep(program, program.area(image), SWEEP_ROW))

    # Both sweeps play at once, at the fastest speed: 500 columns x 30 ms.
    for sweep in sweeps:
        sweep.program.fastest_speed()
    for sweep in sweeps:
        sweep.program.click_area(SIZE // 2, sweep.row, button=3)
        sweep.program.pointer_away()
    run.say(f"sweeping row {SWEEP_ROW} in both windows")
    follow_sweeps(run, sweeps)
    run.doc(sweeps[1].middle_frame(), "sweep.png")
    if jack:
        check_midi(run, jack, sweeps[1].heat, SWEEP_ROW)

    silent.quit()
    fresh.quit()
    session_on_command_line(run, display, no_sound)
    if jack:
        notes_that_end(run, display, jack)


def session_on_command_line(run, display, env):
    """`zentrove FILE.zentrove` opens the session in the window, which then shows exactly the
    picture that the command-line export of the same file writes."""
    session = os.path.join(run.runtime_dir, "pentagon.zentrove")
    with open(session, "w") as f:
        f.write("zentrove-session 1\nvertex 250 27\nvertex 473 189\nvertex 388 452\nvertex 112 452\n"
                "vertex 27 189\nrun 40\nrender\nspeed 3\nrow 250\n")
    exported = os.path.join(run.runtime_dir, "pentagon.png")
    headless = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    result = subprocess.run([run.args.zentrove, session, "--export", exported], env=headless,
                            capture_output=True, text=True, timeout=STEP_TIMEOUT)
    if result.returncode != 0:
        raise Failure(f"the command-line export failed with {result.returncode}: {result.stderr}")
    width, height, rows = png_pixels(exported)
    picture = b"".join(rows)

    def same_as_export(area):
        if area.data != picture:
            wrong = sum(1 for i in range(0, len(picture), 3) if area.data[i:i + 3] != picture[i:i + 3])
            raise Failure(f"{wrong} pixels of the window's area differ from the exported PNG")

    program = Program(run, display, "session", [session], env=env)
    program.find_window()
    program.pointer_away()
    program.expect("the session opened from the command line, as exported", same_as_export)
    program.quit()


def notes_that_end(run, display, jack):
    """With a note length, on channel 3, every Note On the port gets is ended by a Note Off, also
    when the window is closed in the middle of the sweep, and the program's exit sends All Notes
    Off on the channel."""
    session = os.path.join(run.runtime_dir, "lengths.zentrove")
    with open(session, "w") as f:
        f.write("zentrove-session 1\nvertex 250 27\nvertex 473 189\nvertex 388 452\nvertex 112 452\n"
                "vertex 27 189\nrun 40\nrender\nspeed 2\n")
    jack.listen("e2elengths", "jack_midi_dump-lengths.log")
    program = Program(run, display, "lengths", [session, "--midi-out", jack.client, "--note-length", "3",
                                                "--channel", "3", "--instrument", "115"],
                      env=dict(display.env, JACK_DEFAULT_SERVER=jack.server, JACK_NO_START_SERVER="1"))
    program.find_window()
    program.pointer_away()

    def heat_map(area):
        # The pentagon's middle has no landings: black on the heat map, background before it.
        middle = (250 * SIZE + 250) * 3
        if area.data[middle:middle + 3] != BLACK:
            raise Failure("the session's heat map is not shown yet")
    program.expect("the session's heat map", heat_map)
    program.click_area(SIZE // 2, 250, button=3)
    program.pointer_away()
    time.sleep(3)
    program.quit()    # waits for the sweep, which plays on, and its last notes
    messages = jack.messages()
    try:
        check_note_lengths(run, jack, messages)
    except Failure as failure:
        # As above: a cycle the loaded dummy server skipped never reaches the dump.
        with open(os.path.join(run.out, "jackd.log"), errors="replace") as f:
            xruns = sum("xrun" in line.lower() for line in f)
        if not xruns:
            raise
        run.say(f"warn the JACK server skipped cycles ({xruns} xruns), so messages may be missing: {failure}")


def check_note_lengths(run, jack, messages):
    if not messages or messages[0] != ["c2", "73"]:
        raise Failure(f"the first MIDI message is {' '.join(messages[0]) if messages else 'missing'}, expected "
                      f"c2 73 (program 115 on channel 3) ({jack.dump_log})")
    sounding, ons, offs = set(), 0, 0
    for message in messages[1:-1]:
        if message[0] == "92" and message[2] != "00":
            if message[1] in sounding:
                raise Failure(f"key {message[1]} struck again before its Note Off ({jack.dump_log})")
            sounding.add(message[1])
            ons += 1
        elif message[0] == "82" or (message[0] == "92" and message[2] == "00"):
            if message[1] not in sounding:
                raise Failure(f"a Note Off for key {message[1]}, which does not sound ({jack.dump_log})")
            sounding.discard(message[1])
            offs += 1
        else:
            raise Failure(f"unexpected MIDI message {' '.join(message)} ({jack.dump_log})")
    if sounding:
        raise Failure(f"keys left sounding at exit: {sorted(sounding)} ({jack.dump_log})")
    if messages[-1] != ["b2", "7b", "00"]:
        raise Failure(f"the last MIDI message is {' '.join(messages[-1])}, expected All Notes Off b2 7b 00 "
                      f"({jack.dump_log})")
    if ons < 20:
        raise Failure(f"only {ons} notes reached the port ({jack.dump_log})")
    run.say(f"ok   MIDI with a note length: c2 73, {ons} Note Ons each ended by its Note Off, then All Notes "
            f"Off (b2 7b 00) at exit")


if __name__ == "__main__":
    sys.exit(main())
