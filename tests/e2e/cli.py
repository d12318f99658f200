#!/usr/bin/env python3
"""Runs the real zentrove binary's command-line export with no display and no sound device, as a
script over ssh or in CI would: checks the files it writes, and that every failure exits non-zero
with one line on standard error and leaves no new or changed file behind.

usage: cli.py ZENTROVE
"""

import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SESSION = """\
zentrove-session 1        # the example of the README
vertex 250 20
vertex 20 480
vertex 480 480
run 5
render
speed 2
row 300
"""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(zentrove, *args):
    environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    result = subprocess.run([zentrove, *args], env=environment, capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout, result.stderr


def png_pixels(path):
    """Width, height and the RGB rows of an 8-bit RGB PNG, decoded here."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            check((depth, colour) == (8, 2), f"{path}: expected 8-bit RGB, found depth {depth} colour type {colour}")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    rows, previous, stride, at = [], bytearray(width * 3), width * 3, 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - 3] if i >= 3 else 0
            up, corner = previous[i], previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def note_ons(path):
    data = open(path, "rb").read()
    check(data[:4] == b"MThd" and data[14:18] == b"MTrk", f"{path} is not a Standard MIDI File")
    return data.count(b"\x90")


def wave_header(path):
    data = open(path, "rb").read(44)
    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", f"{path} is not a WAV file")
    channels, rate = struct.unpack("<HI", data[22:28])
    bits = struct.unpack("<H", data[34:36])[0]
    return channels, rate, bits


def listing(folder):
    """Every file under `folder`, hidden ones too, with its contents."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            files[os.path.relpath(path, folder)] = open(path, "rb").read()
    return files


def expect_failure(zentrove, folder, args, code, wanted):
    """The command fails with `code`, says one line containing `wanted`, and the folder is unchanged."""
    before = listing(folder)
    status, _, err = run(zentrove, *args)
    check(status == code, f"{' '.join(args)}: exit status {status}, expected {code}; stderr: {err!r}")
    lines = err.strip().splitlines()
    check(len(lines) >= 1 and lines[0].startswith("zentrove: ") and wanted in lines[0],
          f"{' '.join(args)}: expected one message with {wanted!r}, got {err!r}")
    check(all(line.startswith("Try ") for line in lines[1:]), f"more than one message: {err!r}")
    # The error box's rule: a full stop unless the message ends in one or in a closing mark before it.
    check(lines[0][-1] <= ".", f"not one style: {lines[0]!r} does not end in a full stop")
    check(len(lines[0]) <= 300, f"the message is not short: {lines[0]!r}")
    check(listing(folder) == before, f"{' '.join(args)}: the folder changed: {sorted(listing(folder))}")


# Wrong command lines, with or without a session: each exits 2 with one message before anything
# starts, display or none.
USAGE_ERRORS = [
    (["--bogus"], "Unknown option 'bogus'."),
    (["--row"], "Missing value after '--row'."),
    (["--row", "5"], "--row goes with --export FILE"),
    (["example.zentrove", "--row", "5"], "--row goes with --export FILE"),
    (["--points", "1000"], "--points goes with --export FILE"),
    (["--density", "log"], "--density goes with --export FILE"),
    (["--threads", "2"], "--threads goes with --export FILE"),
    (["example.zentrove", "--size", "64"], "--size goes with --export FILE"),
    (["example.zentrove", "other.zentrove"], "Give one session file at most, not 2."),
    (["example.zentrove", "--velocity", "0"], "--velocity:"),
    (["example.zentrove", "--export", "new.png", "--row", "500"], '--row must be a whole number from 0 to 499, not "500".'),
    (["example.zentrove", "--export", "new.png", "--row", "x"], '--row must be a whole number from 0 to 499, not "x".'),
    # As strict as a session file's numbers: no sign, no spaces.
    (["example.zentrove", "--export", "new.png", "--row", "+5"], '--row must be a whole number from 0 to 499, not "+5".'),
    (["example.zentrove", "--export", "new.png", "--row", " 5 "], '--row must be a whole number from 0 to 499, not " 5 ".'),
    (["example.zentrove", "--export", "new.png", "--size", "+64"], '--size must be a whole number from 16 to 16384, not "+64".'),
    (["example.zentrove", "--export", "new.png", "--points", "1000"], "--points makes sense only for a poster"),
    (["example.zentrove", "--export", "kept.png", "--size", "10"], "--size must be a whole number from 16 to 16384"),
    (["example.zentrove", "--export", "new.mid", "--size", "64"], "--size makes a .png export a poster"),
    (["example.zentrove", "--export", "kept.png", "--export", "new.jpg"], "new.jpg: unknown type of export"),
    (["--export", "new.png"], "--export needs a session file"),
]


def interrupt(zentrove, folder, signals):
    """A long poster export stopped with `signals` Ctrl+Cs: it exits 130 and leaves the folder as it was."""
    before = listing(folder)
    environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    child = subprocess.Popen([zentrove, "example.zentrove", "--export", "big.png", "--export", "row.mid", "--size", "4096",
                              "--points", "1e11"], env=environment, stderr=subprocess.PIPE, text=True)
    time.sleep(2)
    for _ in range(signals):
        child.send_signal(signal.SIGINT)
        time.sleep(0.1)
    _, err = child.communicate(timeout=60)
    check(child.returncode == 130, f"{signals} Ctrl+C: exit status {child.returncode}, expected 130; stderr {err!r}")
    if signals == 1:
        check(err.strip() == "zentrove: Interrupted: no file was written.", f"one Ctrl+C: {err!r}")
    check(listing(folder) == before, f"{signals} Ctrl+C: the folder changed: {sorted(listing(folder))}")


def main():
    zentrove = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        os.chdir(folder)
        with open("example.zentrove", "w") as f:
            f.write(SESSION)

        status, out, _ = run(zentrove, "--help")
        check(status == 0 and "--export" in out and "--row" in out and "SESSION" in out, "--help lists the export")

        status, _, err = run(zentrove, "example.zentrove", "--export", "area.png", "--export", "row.mid",
                             "--export", "row.wav")
        check(status == 0 and err == "", f"export failed with {status}: {err!r}")
        width, height, rows = png_pixels("area.png")
        check((width, height) == (500, 500), f"the PNG is {width} x {height}")
        colours = {rows[y][3 * x:3 * x + 3] for y in range(500) for x in range(500)}
        check(b"\xff\xff\xff" in colours and b"\x00\x00\x00" in colours and len(colours) > 20,
              "the PNG shows a heat map")
        check(note_ons("row.mid") > 20, "the MIDI file holds the row's notes")
        check(wave_header("row.wav") == (2, 48000, 16), "the WAV is 48 kHz 16-bit stereo")
        seconds = (os.path.getsize("row.wav") - 44) / (48000 * 4)
        check(15 <= seconds <= 26, f"the WAV lasts {seconds:.1f} s: a 15 s sweep and its decay")

        status, _, _ = run(zentrove, "example.zentrove", "--export", "other.mid", "--row", "250")
        check(status == 0 and open("other.mid", "rb").read() != open("row.mid", "rb").read(), "--row picks the row")

        # A poster and a sweep with the musicians' options, in one go.
        status, _, err = run(zentrove, "example.zentrove", "--export", "poster.png", "--export", "long.mid",
                             "--size", "64", "--density", "log", "--instrument", "40", "--note-length", "2")
        check(status == 0 and err == "", f"poster export failed with {status}: {err!r}")
        width, height, rows = png_pixels("poster.png")
        check((width, height) == (64, 64), f"the poster is {width} x {height}")
        check(rows[0][0:3] == b"\x00\x00\x00" and any(b"\xff\xff\xff" in row for row in rows),
              "the poster is a heat map on black")
        check(note_ons("long.mid") == note_ons("row.mid"), "the same notes")
        check(b"\xc0\x28" in open("long.mid", "rb").read(), "the MIDI file's instrument is 40")

        with open("norow.zentrove", "w") as f:
            f.write("zentrove-session 1\nvertex 10 10\nrun\n")
        with open("bad.zentrove", "w") as f:
            f.write("zentrove-session 1\nvertex 10 10\nrun 2\nrender 3\n")
        open("kept.png", "wb").write(b"an older picture")
        os.mkdir("readonly")
        os.chmod("readonly", 0o555)
        expect_failure(zentrove, folder, ["bad.zentrove", "--export", "new.png"], 1,
                       'bad.zentrove:4: "render" takes no number, found 1')
        expect_failure(zentrove, folder, ["missing.zentrove", "--export", "new.png"], 1, "missing.zentrove: cannot be read")
        expect_failure(zentrove, folder, ["area.png", "--export", "new.png"], 1, "area.png:3: not a text file (it holds a NUL byte)")
        expect_failure(zentrove, folder, ["norow.zentrove", "--export", "kept.png", "--export", "new.mid"], 1,
                       "new.mid: no row to play: the session played none; give one with --row Y")
        expect_failure(zentrove, folder, ["example.zentrove", "--export", "kept.png", "--export", "nowhere/new.wav"], 1,
                       "nowhere/new.wav: cannot be written")
        if os.geteuid() != 0:    # root writes anywhere
            expect_failure(zentrove, folder, ["example.zentrove", "--export", "kept.png", "--export", "readonly/x.png"], 1,
                           "readonly/x.png: cannot be written")
        expect_failure(zentrove, folder, ["example.zentrove", "--export", "new.wav", "--soundfont", "none.sf2"], 1,
                       "fluid-soundfont-gm")
        # A file cut short: our one line, none of the lines libinstpatch writes through GLib on trying it.
        with open("cut.sf2", "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00sfbkLIST")
        expect_failure(zentrove, folder, ["example.zentrove", "--export", "new.wav", "--soundfont", "cut.sf2"], 1,
                       "new.wav: no sound to render: the SoundFont cut.sf2 could not be loaded")
        expect_failure(zentrove, folder, ["norow.zentrove", "--export", "kept.png", "--export", "new.mid", "--size", "64"],
                       1, "new.mid: no row to play")
        expect_failure(zentrove, folder, ["example.zentrove", "--export", "new.mid", "--velocity", "0"], 2,
                       "--velocity: the velocity is 1..127 or density")
        for args, wanted in USAGE_ERRORS:
            expect_failure(zentrove, folder, args, 2, wanted)

        status, _, err = run(zentrove, "example.zentrove")
        check(status == 1 and err.startswith("zentrove: There is no display") and err.count("\n") == 1,
              f"the window without a display: status {status}, stderr {err!r}")

        # An export makes no sound: it opens no MIDI output, so an unknown one is no matter.
        status, _, err = run(zentrove, "example.zentrove", "--export", "quiet.mid", "--midi-out", "99")
        check(status == 0 and err == "", f"--midi-out during an export: status {status}, stderr {err!r}")
        os.chmod("readonly", 0o755)

        interrupt(zentrove, folder, 1)
        interrupt(zentrove, folder, 2)
    print("the command line exports PNG, MIDI and WAV without a display, and fails cleanly")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"FAIL: {failure}")
        sys.exit(1)
