#!/usr/bin/env python3
"""Videos as a viewer gets them: the real binary's .mp4 and .webm read back with ffprobe and ffmpeg,
as a player decodes them (edit lists, pre-skip and start times applied), with no display and no
sound device.

For each container: the streams (codecs, size, rate, sample rate), no warning from ffprobe or a full
decode, the MP4's index before its data, the same bytes from run to run, the session form's parts,
and the sweep form's play head against the sound: the frame in which the head reaches a column and
that column's note onset in the decoded audio must agree within one frame. Then the refusals (a
sweep with no row, bad options) and Ctrl+C, which must leave no file.

Usage: video.py ZENTROVE
"""
import array
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

ZENTROVE = sys.argv[1]
FPS = 60
STEP_MS = 30           # slider position 2
ROW = 250
RATE = 48000
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)
    return condition


def run(*arguments, timeout=240):
    return subprocess.run([ZENTROVE, *arguments], capture_output=True, text=True, timeout=timeout)


def write_session(folder, name, lines):
    path = os.path.join(folder, name)
    with open(path, "w") as out:
        out.write("zentrove-session 1\n" + "".join(line + "\n" for line in lines))
    return path


PENTAGON = ["vertex 250 10", "vertex 478 176", "vertex 391 444", "vertex 109 444", "vertex 22 176", "run 2", "render"]


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def warnings(path):
    said = subprocess.run(["ffprobe", "-v", "warning", "-show_streams", path], capture_output=True, text=True).stderr
    said += subprocess.run(["ffmpeg", "-nostdin", "-v", "warning", "-i", path, "-f", "null", "-"],
                           capture_output=True, text=True).stderr
    return said.strip()


def top_level_boxes(path):
    boxes = []
    with open(path, "rb") as f:
        while True:
            head = f.read(8)
            if len(head) < 8:
                return boxes
            size = int.from_bytes(head[:4], "big")
            boxes.append(head[4:8].decode("latin-1"))
            if size == 1:
                size = int.from_bytes(f.read(8), "big") - 8
            f.seek(size - 8, 1)


def decode(path, width, row):
    """The pixels of one row, frame by frame (RGB), and the sound as mono floats, both on the
    player's timeline from time 0."""
    with tempfile.TemporaryDirectory() as folder:
        video, audio = os.path.join(folder, "v.raw"), os.path.join(folder, "a.raw")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path,
                        "-map", "0:v", "-vf", f"format=rgb24,crop={width}:1:0:{row}", "-fps_mode", "passthrough",
                        "-f", "rawvideo", video,
                        "-map", "0:a", "-ac", "1", "-ar", str(RATE), "-f", "f32le", audio], check=True)
        frames = open(video, "rb").read()
        samples = array.array("f")
        samples.frombytes(open(audio, "rb").read())
    line = width * 3
    return [frames[i:i + line] for i in range(0, len(frames), line)], samples


def onsets(x, rate):
    """Where notes start: the first difference's energy over 1.3 ms jumping well above the last
    8 ms (the timing tests' detector, in Python)."""
    hop, window = 16, 64
    history = int(0.008 * rate) // hop
    energy = []
    for at in range(1, len(x) - window, hop):
        total = 0.0
        for i in range(at, at + window, 2):   # every other sample: the same jumps, half the work
            d = x[i] - x[i - 1]
            total += d * d
        energy.append(total)
    ranked = sorted(energy)
    floor = max(ranked[len(ranked) * 9 // 10] * 1e-2, ranked[-1] * 3e-3) if ranked else 0
    found, last = [], -1e18
    running = sum(energy[:history])
    for i in range(history + 1, len(energy)):
        running += energy[i - 1] - energy[i - history - 1]
        before = running / history
        at = 1 + i * hop
        if energy[i] > floor and energy[i] > 8 * before + floor and at - last > 0.012 * rate:
            found.append(at / rate)
            last = at
    return found


def white(pixel):
    # By brightness: 4:2:0 colour lends a cell one wide a tint of its neighbours' colour, never
    # its brightness.
    return 0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2] > 238


def sweep_sync(path, pixel_size, png):
    """The worst distance, in seconds, between the frame in which the play head reaches a column
    and the onset of that column's note; and how many notes were matched."""
    width = 500 * pixel_size
    rows, sound = decode(path, width, ROW * pixel_size + pixel_size // 2)
    centre = lambda column: column * pixel_size + pixel_size // 2
    opening = rows[0]
    reached = {}
    for index, frame in enumerate(rows):
        for column in range(500):
            if column in reached:
                continue
            x = centre(column) * 3
            if white(frame[x:x + 3]) and not white(opening[x:x + 3]):
                reached[column] = index / FPS
    # The columns that sound: those with landings, which the heat map shows as not black.
    sounding = [c for c in range(500) if png[c] != (0, 0, 0)]
    heard = onsets(sound, RATE)
    worst, matched = 0.0, 0
    for column in sounding:
        if column not in reached:
            continue
        nearest = min(heard, key=lambda t: abs(t - reached[column]), default=None)
        if nearest is None:
            continue
        # Only an onset that belongs to this column: the next column's is a step away.
        if abs(nearest - reached[column]) < STEP_MS / 2000:
            worst = max(worst, abs(nearest - reached[column]))
            matched += 1
    return worst, matched, len(sounding), reached


def heat_row(folder, session):
    """The sweep row of the session's heat map, from its PNG export (a PNG decoded by ffmpeg)."""
    png = os.path.join(folder, "heat.png")
    check(run(session, "--export", png).returncode == 0, "the PNG of the session")
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", png, "-vf", f"format=rgb24,crop=500:1:0:{ROW}",
                          "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def main():
    with tempfile.TemporaryDirectory() as folder:
        session = write_session(folder, "pentagon.zentrove", PENTAGON + [f"speed {STEP_MS // 15}", f"row {ROW}"])
        heat = heat_row(folder, session)
        sweep_seconds = 500 * STEP_MS / 1000

        for container, codecs in (("mp4", ("h264", "aac")), ("webm", ("vp9", "opus"))):
            # The sweep alone: the sync, measured in the decoded file. A woodblock's strikes stand
            # out one by one where a marimba's ring into each other.
            path = os.path.join(folder, f"sweep.{container}")
            started = time.monotonic()
            done = run(session, "--export", path, "--video", "sweep", "--instrument", "115")
            took = time.monotonic() - started
            if not check(done.returncode == 0 and done.stderr == "", f"{container}: the sweep form: {done.stderr!r}"):
                continue
            info = probe(path)
            video = next(s for s in info["streams"] if s["codec_type"] == "video")
            audio = next(s for s in info["streams"] if s["codec_type"] == "audio")
            check((video["codec_name"], audio["codec_name"]) == codecs, f"{container}: codecs {video['codec_name']}, {audio['codec_name']}")
            check((video["width"], video["height"]) == (1000, 1000), f"{container}: size {video['width']}x{video['height']}")
            check(video["r_frame_rate"] == "60/1", f"{container}: rate {video['r_frame_rate']}")
            check(video.get("pix_fmt") == "yuv420p", f"{container}: pixels {video.get('pix_fmt')}")
            check(int(audio["sample_rate"]) == RATE and int(audio["channels"]) == 2, f"{container}: audio {audio['sample_rate']}/{audio['channels']}")
            duration = float(info["format"]["duration"])
            # The sweep, a second of the final picture, and the last notes' decay.
            check(sweep_seconds + 0.9 < duration < sweep_seconds + 12, f"{container}: duration {duration}")
            said = warnings(path)
            check(said == "", f"{container}: ffprobe or ffmpeg warns: {said[:300]}")
            if container == "mp4":
                boxes = top_level_boxes(path)
                check("moov" in boxes and "mdat" in boxes and boxes.index("moov") < boxes.index("mdat"),
                      f"mp4: the index comes first: {boxes}")
            worst, matched, sounding, reached = sweep_sync(path, 2, heat)
            check(len(reached) >= 490, f"{container}: the play head reached {len(reached)} columns")
            check(matched >= sounding * 0.5, f"{container}: {matched} of {sounding} notes found in the sound")
            check(worst <= 1 / FPS + 0.003, f"{container}: the play head and the notes {worst * 1000:.1f} ms apart")
            print(f"{container}: sweep of {sweep_seconds:.0f} s made in {took:.1f} s, {os.path.getsize(path) // 1024} KB; "
                  f"{matched} of {sounding} notes matched, worst {worst * 1000:.1f} ms from their frame", flush=True)

            again = os.path.join(folder, f"again.{container}")
            check(run(session, "--export", again, "--video", "sweep", "--pixel-size", "1", "--fps", "30").returncode == 0
                  and run(session, "--export", path, "--video", "sweep", "--pixel-size", "1", "--fps", "30").returncode == 0
                  and open(again, "rb").read() == open(path, "rb").read(), f"{container}: the same bytes from run to run")

        # The session form at the default size: the start, the Runs' red, the heat map, the sweep.
        path = os.path.join(folder, "session.mp4")
        done = run(session, "--export", path)
        if check(done.returncode == 0, f"the session form: {done.stderr!r}"):
            info = probe(path)
            video = next(s for s in info["streams"] if s["codec_type"] == "video")
            check((video["width"], video["height"]) == (1000, 1000), f"session form: size {video['width']}x{video['height']}")
            duration = float(info["format"]["duration"])
            # 0.5 s start, 5 vertices, 4 s of Runs, 0.5 s of the heat map, the sweep, 1 s.
            least = 0.5 + 0.5 + 4 + 0.5 + sweep_seconds + 1
            check(least - 0.1 < duration < least + 12, f"session form: duration {duration}, at least {least}")
            rows, _ = decode(path, 1000, 2 * 220)
            red = [i for i, frame in enumerate(rows) if any(frame[x] > 200 and frame[x + 1] < 60 and frame[x + 2] < 60
                                                            for x in range(0, len(frame), 3))]
            check(red and red[0] > FPS * 0.5, "session form: the landings appear after the start")
            check(not any(frame[x] > 200 for frame in rows[:10] for x in range(30, 2900, 3)), "session form: it starts empty")
            print(f"session form: {duration:.1f} s, {os.path.getsize(path) // 1024} KB", flush=True)

        # A session with no row: the sweep form refuses, the session form is silent.
        bare = write_session(folder, "bare.zentrove", PENTAGON)
        refused = run(bare, "--export", os.path.join(folder, "none.mp4"), "--video", "sweep")
        check(refused.returncode == 1 and "no row to play" in refused.stderr, f"the sweep form without a row: {refused.stderr!r}")
        check(not os.path.exists(os.path.join(folder, "none.mp4")), "a refused video leaves no file")
        silent = os.path.join(folder, "silent.webm")
        if check(run(bare, "--export", silent).returncode == 0, "the session form without a row"):
            _, sound = decode(silent, 500 * 2, 0)
            check(max(abs(v) for v in sound) < 1e-3, "the session form without a row is silent")

        # Usage errors: one message, exit 2, nothing written.
        for arguments, says in (
            (["--export", "x.avi"], "unknown type of export"),
            (["--export", "x.mp4", "--pixel-size", "5"], "--pixel-size must be"),
            (["--export", "x.mp4", "--fps", "25"], "--fps must be 30 or 60"),
            (["--export", "x.mp4", "--video", "both"], "--video must be"),
            (["--export", "x.png", "--video", "sweep"], "go with a video"),
        ):
            answer = run(session, *[a if not a.startswith("x.") else os.path.join(folder, a) for a in arguments])
            check(answer.returncode == 2 and says in answer.stderr, f"{arguments}: {answer.returncode} {answer.stderr!r}")

        # Ctrl+C during a long video: exit 130, and nothing left in the folder.
        slow = write_session(folder, "slow.zentrove", PENTAGON + ["speed 10", f"row {ROW}"])
        out_folder = os.path.join(folder, "out")
        os.mkdir(out_folder)
        child = subprocess.Popen([ZENTROVE, slow, "--export", os.path.join(out_folder, "long.mp4")],
                                 stderr=subprocess.PIPE, text=True)
        time.sleep(2.0)
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=60)
        check(child.returncode == 130, f"Ctrl+C: exit {child.returncode} {err!r}")
        check(os.listdir(out_folder) == [], f"Ctrl+C leaves no file: {os.listdir(out_folder)}")

    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("all video checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
