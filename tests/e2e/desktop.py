"""A private X display for driving the real program: Xvfb, xdotool for the mouse and keys,
ImageMagick's import for window captures, PNG files written with the standard library."""

import ctypes
import os
import re
import select
import signal
import socket
import struct
import subprocess
import time
import zlib


class Failure(Exception):
    """What the user would have seen go wrong; the driver prints it and exits non-zero."""


def _die_with_parent():
    # CTest ends a test that runs too long with SIGKILL, which no cleanup handler sees; the
    # kernel then stops our children for us.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Processes:
    """Every process the driver starts, stopped in reverse order however the driver ends."""

    def __init__(self):
        self._running = []

    def start(self, name, argv, env=None, log=None, **kwargs):
        out = open(log, "wb") if log else subprocess.DEVNULL
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT if log else subprocess.DEVNULL,
                                   preexec_fn=_die_with_parent, **kwargs)
        if log:
            out.close()
        process.name = name
        self._running.append(process)
        return process

    def stop(self, process, sig=signal.SIGTERM, timeout=5):
        if process.poll() is None:
            process.send_signal(sig)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self._running:
            self._running.remove(process)

    def stop_all(self):
        for process in reversed(list(self._running)):
            self.stop(process)


def wait_for(what, probe, timeout, interval=0.1):
    """Calls probe until it returns something true and returns that; fails naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Image:
    """An RGB picture: width, height and 3 bytes a pixel, row after row."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, bytes(data)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def crop(self, left, top, width, height):
        rows = (self.data[((top + y) * self.width + left) * 3:((top + y) * self.width + left + width) * 3]
                for y in range(height))
        return Image(width, height, b"".join(rows))

    def row(self, y):
        return self.data[y * self.width * 3:(y + 1) * self.width * 3]

    def pixels(self):
        """(x, y, 3-byte colour) for every pixel."""
        data, w = self.data, self.width
        for i in range(0, len(data), 3):
            yield (i // 3) % w, (i // 3) // w, data[i:i + 3]

    @staticmethod
    def from_ppm(blob):
        # P6 header: magic, width, height, maxval, each followed by white space; '#' comments allowed.
        fields, pos = [], 0
        while len(fields) < 4:
            match = re.compile(rb"\s*(?:#[^\n]*\n\s*)*(\S+)").match(blob, pos)
            if not match:
                raise Failure("capture is not a PPM picture")
            fields.append(match.group(1))
            pos = match.end()
        if fields[0] != b"P6" or fields[3] != b"255":
            raise Failure(f"unexpected capture format {fields[0]!r} maxval {fields[3]!r}")
        width, height = int(fields[1]), int(fields[2])
        data = blob[pos + 1:pos + 1 + width * height * 3]
        if len(data) != width * height * 3:
            raise Failure("capture is cut short")
        return Image(width, height, data)

    def save_png(self, path):
        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        stride = self.width * 3
        raw = b"".join(b"\0" + self.data[y * stride:(y + 1) * stride] for y in range(self.height))
        png = (b"\x89PNG\r\n\x1a\n"
               + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        with open(path, "wb") as f:
            f.write(png)


class Display:
    """An Xvfb server of our own on the first free display number."""

    def __init__(self, processes, width, height, log):
        read_end, write_end = os.pipe()
        self.server = processes.start(
            "Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                     "-nolisten", "tcp", "-noreset"],
            log=log, pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            if not select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))[0]:
                raise Failure("Xvfb did not report a display number within 20 s")
            piece = os.read(read_end, 16)
            if not piece:
                raise Failure(f"Xvfb exited (status {self.server.poll()}); see {log}")
            number += piece
        os.close(read_end)
        self.number = int(number)
        self.name = f":{self.number}"
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("XAUTHORITY", None)

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True,
                                text=True, timeout=20)
        if check and result.returncode != 0:
            raise Failure(f"xdotool {' '.join(map(str, args))} failed: {result.stderr.strip()}")
        return result.stdout

    def windows(self, pid, name):
        """Visible windows of process `pid` whose caption matches the regular expression `name`."""
        out = self.xdotool("search", "--all", "--onlyvisible", "--pid", pid, "--name", name, check=False)
        return [int(w) for w in out.split()]

    def caption(self, window):
        return self.xdotool("getwindowname", window).rstrip("\n")

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def capture(self, window):
        result = subprocess.run(["import", "-silent", "-window", str(window), "-depth", "8", "ppm:-"],
                                env=self.env, capture_output=True, timeout=30)
        if result.returncode != 0:
            raise Failure(f"import -window {window} failed: {result.stderr.decode(errors='replace').strip()}")
        return Image.from_ppm(result.stdout)

    def click(self, window, x, y, button=1):
        """A click at (x, y) of the window's client area."""
        self.xdotool("mousemove", "--window", window, x, y, "click", button)

    def move_pointer(self, window, x, y):
        self.xdotool("mousemove", "--window", window, x, y)

    def key(self, window, *keys):
        # No window manager: give the window the keyboard focus ourselves.
        self.xdotool("windowfocus", window, "key", *keys)

    def move_window(self, window, x, y):
        self.xdotool("windowmove", window, x, y)

    def close_window(self, window):
        """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as x:
            x.settimeout(10)
            x.connect(f"/tmp/.X11-unix/X{self.number}")
            x.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
            header = _read_exactly(x, 8)
            if header[0] != 1:
                raise Failure("the X server refused our connection")
            _read_exactly(x, struct.unpack_from("<H", header, 6)[0] * 4)

            def intern(name):
                raw = name.encode()
                padded = raw + b"\0" * (-len(raw) % 4)
                x.sendall(struct.pack("<BBHHxx", 16, 0, 2 + len(padded) // 4, len(raw)) + padded)
                reply = _read_exactly(x, 32)
                if reply[0] != 1:
                    raise Failure(f"InternAtom {name} failed")
                return struct.unpack_from("<I", reply, 8)[0]

            protocols, delete = intern("WM_PROTOCOLS"), intern("WM_DELETE_WINDOW")
            event = struct.pack("<BBHII5I", 33, 32, 0, window, protocols, delete, 0, 0, 0, 0)
            x.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
            # A round trip, so the message has reached the server when we return.
            x.sendall(struct.pack("<BxH", 43, 1))
            reply = _read_exactly(x, 32)
            if reply[0] != 1:
                raise Failure(f"sending WM_DELETE_WINDOW to window {window} failed (X error {reply[1]})")


def _read_exactly(sock, count):
    data = b""
    while len(data) < count:
        piece = sock.recv(count - len(data))
        if not piece:
            raise Failure("the X server closed our connection")
        data += piece
    return data
