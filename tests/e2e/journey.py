#!/usr/bin/env python3
"""A user's whole journey through the real desktop application, driven from outside.

Starts build/bin/varnu-stems under the X server in $DISPLAY (./test runs the suite under Xvfb) with
a private home, private XDG folders and a private local service port, and works it only through
real input events (xdotool): the first start's consent question, an MP3 imported through the
keyboard and JUCE's own file dialog, the conversion notice, the separation ("Advanced") with the
login that needs no browser, playback, seeking, a selection, mute, solo, the balance triangle and a
preset, WAV and stem exports (checked as files), "Generic HQ" on the same upload, saving, quitting,
reopening through "Open Recent...", and the language switched to Japanese and back.

Where things are on screen comes from the layout code (ui/views, app/), relative to the window;
every wait polls for a state with a deadline. A picture of each step goes into --shots (the
committed ones are in docs/journey/).

usage: journey.py --bin DIR [--shots DIR] [--keep]
Exit 0 when the whole journey passed, 1 on the first failed step, 77 without a display. With
JOURNEY_LEAVE_RUNNING=1 a failed run leaves the application on screen to look at.
"""

import argparse
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import wave
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import make_song  # noqa: E402

APP_TITLE = "VARNU STEMS 2"
STARTED = time.monotonic()

# Window-relative layout, from the layout code. Without a window manager there are no frames: the
# window's origin is its content's.
MENU_BAR_H = 24
VIEW_TOP = MENU_BAR_H + 24  # the menu bar, then the tab bar (VarnuTabs::tabBarDepth)
HEADER_W = 424  # VarnuComponent::headerWidth
RULER_H = 35  # VisualizerComponent::rulerHeight
ROW_H = 100  # WaveformContainer::rowHeight, TrackContainer::headerHeight
WAVE_X, WAVE_W = HEADER_W, 600  # the visualizer at zoom 1
SEPARATED_H = VIEW_TOP + 500  # VarnuComponent::separatedHeight
SONG_H = VIEW_TOP + 300  # VarnuComponent::songHeight
BAND_TOP = SEPARATED_H - 165  # bottomBandHeight
MENU_NAMES = ("File", "View", "Options", "Help")
PLAY = (340 + 17, VIEW_TOP + 6 + 11)  # TransportHeader::playButton
TIME_TEXT = (193, VIEW_TOP + 5, 100, 24)  # TransportHeader::timeLocation
ALGORITHM = {"advanced": (15 + 70, BAND_TOP + 65), "generic": (170 + 70, BAND_TOP + 65)}
BALANCE_X = 1024 - 185 - 355  # the balance view, left of the master volume
PRESET_LIST = (BALANCE_X + 15 + 80, BAND_TOP + 50 + 15)
TRIANGLE = (BALANCE_X + 200, BAND_TOP + 20, 150, 130)  # RebalanceView::triangle
TRACKS = ("vocals", "drums", "music")


def track_button(kind: str, which: str) -> tuple[int, int]:
    """The solo or mute button of a track row (TrackHeader's kSoloArea and kMuteArea)."""
    top = VIEW_TOP + RULER_H + ROW_H * TRACKS.index(kind)
    return ((341 if which == "solo" else 374) + 15, top + 58 + 15)


class JourneyFailed(Exception):
    pass


def wait_for(what: str, check, timeout: float = 60.0, interval: float = 0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise JourneyFailed(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port: int) -> bool:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class Screen:
    """The X display, through xdotool and ImageMagick's import."""

    def __init__(self, env: dict, shots: Path):
        self.env = env
        self.shots = shots

    def run(self, *args: str, check: bool = True) -> str:
        result = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=60)
        if check and result.returncode != 0:
            raise JourneyFailed(f"{' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def windows(self, name: str) -> list[str]:
        out = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{name}$", check=False)
        return out.split()

    def window(self, name: str, timeout: float = 60.0) -> str:
        return wait_for(f'the window "{name}"', lambda: (self.windows(name) or [None])[0], timeout)

    def untitled(self) -> list[str]:
        """Visible windows without a title other than the root: the status dialogs (their title is
        drawn inside)."""
        found = []
        for window in self.run("xdotool", "search", "--onlyvisible", "--name", "", check=False).split():
            name = self.run("xdotool", "getwindowname", window, check=False).strip()
            if name == "" and self.geometry(window)[2:] != self.root_size():
                found.append(window)
        return found

    def root_size(self) -> tuple[int, int]:
        if not hasattr(self, "_root_size"):
            out = self.run("xdotool", "getdisplaygeometry").split()
            self._root_size = (int(out[0]), int(out[1]))
        return self._root_size

    def status_dialog(self, timeout: float = 60.0) -> str:
        return wait_for("a status dialog", lambda: (self.untitled() or [None])[0], timeout)

    def gone(self, name: str, timeout: float = 60.0) -> None:
        wait_for(f'the window "{name}" to close', lambda: not self.windows(name), timeout)

    def geometry(self, window: str) -> tuple[int, int, int, int]:
        values = {}
        for line in self.run("xdotool", "getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def move(self, x: int, y: int) -> None:
        # Without --sync: it waits for a motion that never comes when the pointer is already there.
        self.run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.05)

    def click(self, x: int, y: int) -> None:
        self.move(x, y)
        self.run("xdotool", "click", "1")

    def drag(self, start: tuple[int, int], end: tuple[int, int], steps: int = 12) -> None:
        self.move(*start)
        self.run("xdotool", "mousedown", "1")
        for i in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
            time.sleep(0.02)
        self.run("xdotool", "mouseup", "1")

    def key(self, *keys: str) -> None:
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def type(self, text: str) -> None:
        self.run("xdotool", "type", "--delay", "8", text)

    def pixels(self, x: int, y: int, w: int, h: int) -> bytes:
        result = subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-"],
                                env=self.env, capture_output=True, timeout=60)
        if result.returncode != 0:
            raise JourneyFailed("import: " + result.stderr.decode(errors="replace"))
        return result.stdout

    def shot(self, name: str, *windows: str) -> Path:
        """The union of these windows (the main one and its dialogs) as a PNG."""
        boxes = [self.geometry(w) for w in windows]
        left = min(b[0] for b in boxes)
        top = min(b[1] for b in boxes)
        right = max(b[0] + b[2] for b in boxes)
        bottom = max(b[1] + b[3] for b in boxes)
        path = self.shots / f"{name}.png"
        print(f"   {time.monotonic() - STARTED:6.1f} s {name}", flush=True)
        # Fewer colours keep the committed pictures small; the interface is flat enough for 256.
        self.run("import", "-window", "root", "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
                 "-colors", "256", f"png8:{path}")
        return path


class App:
    """The application as a user sees it: its main window, found by its title."""

    def __init__(self, screen: Screen, program: Path, arguments: list[str], log: Path):
        self.screen = screen
        self.log = log.open("ab")
        self.process = subprocess.Popen([str(program), *arguments], env=screen.env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        screen.window(APP_TITLE, timeout=60)

    @property
    def id(self) -> str:
        # Looked up each time: the framework may give the window a new X window (its peer) while it
        # starts, and the Japanese interface is a new content in the same window.
        return self.screen.window(APP_TITLE, timeout=30)

    def origin(self) -> tuple[int, int]:
        x, y, _, _ = self.screen.geometry(self.id)
        return x, y

    def at(self, point: tuple[int, int]) -> tuple[int, int]:
        x, y = self.origin()
        return x + point[0], y + point[1]

    def click(self, point: tuple[int, int]) -> None:
        self.screen.click(*self.at(point))

    def height(self) -> int:
        return self.screen.geometry(self.id)[3]

    def pixels(self, x: int, y: int, w: int, h: int) -> bytes:
        ox, oy = self.origin()
        return self.screen.pixels(ox + x, oy + y, w, h)

    def focus(self) -> None:
        # Without a window manager the keyboard follows the pointer and the window's own focus:
        # the pointer rests on the window's empty tab bar, where a click does nothing.
        self.screen.click(*self.at((900, MENU_BAR_H + 12)))

    def shot(self, name: str, *dialogs: str) -> Path:
        return self.screen.shot(name, self.id, *dialogs)

    def menu(self, name: str, *items) -> None:
        """Opens a menu of the menu bar and walks into it: each item is the row of an item in the
        menu opened last (submenus open on hover), or (row, separators above it); the last one is
        clicked. The look's rows are 22 pixels high under a 2-pixel border, separators 11."""
        self.click((self.menu_bar_names()[MENU_NAMES.index(name)], MENU_BAR_H // 2))
        x, y = None, None
        for depth, item in enumerate(items):
            row, separators = item if isinstance(item, tuple) else (item, 0)
            menus = wait_for("a menu", lambda: self.screen.windows("menu") if
                             len(self.screen.windows("menu")) > depth else None, 10)
            mx, my, mw, _ = self.screen.geometry(menus[depth])
            target = (mx + min(mw // 2, 120), my + 13 + 22 * row + 11 * separators)
            if x is not None:
                # Along the row of the item that opened this menu, then down: crossing other items
                # of the parent menu would open their submenus instead.
                self.screen.move(target[0], y)
            self.screen.move(*target)
            x, y = target
            time.sleep(0.3)
        self.screen.run("xdotool", "click", "1")
        self.screen.gone("menu", 10)

    def menu_bar_names(self) -> list[int]:
        """The centres of the menu bar's names, found as runs of dark text on the light bar: their
        widths depend on the language and its font."""
        width = 500
        strip = self.pixels(0, 5, width, MENU_BAR_H - 10)
        rows = len(strip) // (3 * width)
        inked = [any(min(strip[3 * (r * width + x):3 * (r * width + x) + 3]) < 0xa0 for r in range(rows))
                 for x in range(width)]
        runs, start, gap = [], None, 0
        for x, ink in enumerate(inked + [False] * 20):
            if ink:
                start = x if start is None else start
                gap, end = 0, x
            elif start is not None:
                gap += 1
                if gap > 12:
                    runs.append((start + end) // 2)
                    start = None
        if len(runs) < len(MENU_NAMES):
            raise JourneyFailed(f"found {len(runs)} names in the menu bar")
        return runs

    def current_algorithm_is(self, name: str) -> bool:
        """The current result's button is drawn blue."""
        x, y = ALGORITHM[name]
        r, g, b = self.pixels(x - 60, y - 10, 1, 1)
        return b > 150 and b > r + 80

    def quit(self, timeout: float = 60.0) -> int:
        self.focus()
        self.screen.key("alt+F4")
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise JourneyFailed("the application did not end after Exit")

    def kill(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def choose_in_file_dialog(screen: Screen, title: str, path: Path) -> None:
    """JUCE's own file dialog: the path typed into its file name box. Return on a path moves the
    browser there and keeps the name; a second Return on the bare name takes it."""
    dialog = screen.window(title, 60)
    x, y, w, h = screen.geometry(dialog)
    screen.click(x + w // 2, y + h - 62)
    screen.key("ctrl+a")
    screen.type(str(path))
    screen.key("Return")
    time.sleep(0.3)
    screen.key("Return")
    screen.gone(title, 30)


def choose_folder_in_file_dialog(screen: Screen, title: str, folder: Path) -> None:
    """A folder chosen in JUCE's dialog: its path typed and entered moves the browser into it, and
    the dialog's own button takes the folder it shows."""
    dialog = screen.window(title, 60)
    x, y, w, h = screen.geometry(dialog)
    screen.click(x + w // 2, y + h - 62)
    screen.key("ctrl+a")
    screen.type(str(folder) + "/")
    screen.key("Return")
    time.sleep(0.5)
    screen.click(x + w - 55, y + h - 24)
    screen.gone(title, 30)


def answer_status_dialog(screen: Screen, dialog: str) -> None:
    """The status dialog's main button: StatusDialog puts it 54 pixels above the bottom of its
    content (at 465, 96 of 150, lower as the text grows); the window is 28 pixels taller than that
    content where no window manager draws the native title bar it asks for."""
    x, y, _, h = screen.geometry(dialog)
    screen.click(x + 465 + 50, y + h - 28 - 54 + 12)
    wait_for("the status dialog to close", lambda: dialog not in screen.untitled(), 30)


def read_wav(path: Path) -> tuple[int, int, list[int]]:
    with wave.open(str(path), "rb") as w:
        assert w.getsampwidth() == 2, f"{path.name}: {8 * w.getsampwidth()}-bit"
        frames = w.getnframes()
        data = w.readframes(frames)
        return w.getframerate(), frames, list(struct.unpack(f"<{len(data) // 2}h", data))


class Journey:
    def __init__(self, args):
        self.bin = Path(args.bin).resolve()
        self.program = self.bin / "varnu-stems"
        self.root = Path(tempfile.mkdtemp(prefix="varnu-journey-"))
        self.shots = Path(args.shots).resolve() if args.shots else self.root / "shots"
        self.shots.mkdir(parents=True, exist_ok=True)
        self.keep = args.keep
        self.port = free_port()
        self.pulse = None
        self.apps = []
        home = self.root / "home"
        runtime = self.root / "runtime"
        for folder in (home, runtime, self.root / "tmp", self.root / "work"):
            folder.mkdir(mode=0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "XDG_", "DBUS_"))}
        env.pop("LANGUAGE", None)
        env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), XDG_DATA_HOME=str(home / ".local/share"),
                   XDG_STATE_HOME=str(home / ".local/state"), XDG_CACHE_HOME=str(home / ".cache"),
                   XDG_RUNTIME_DIR=str(runtime), TMPDIR=str(self.root / "tmp"), LANG="C.UTF-8",
                   PATH=self.path_without_native_dialogs(env.get("PATH", "/usr/bin:/bin")))
        self.env = env
        self.screen = Screen(env, self.shots)
        self.work = self.root / "work"
        self.service_data = home / ".local/share/VarnuStems/local-service/ports" / str(self.port)
        self.settings = home / ".config/VarnuStems/VARNU STEMS 2.settings"

    def path_without_native_dialogs(self, path: str) -> str:
        """JUCE asks `which zenity` and `which kdialog` and uses them when found: this run must see
        JUCE's own dialog, so a PATH without them is made when they are installed."""
        folders = path.split(":")
        if not any(shutil.which(tool, path=path) for tool in ("zenity", "kdialog")):
            return path
        shadow = self.root / "bin"
        shadow.mkdir()
        for folder in folders:
            for entry in Path(folder).glob("*") if Path(folder).is_dir() else []:
                target = shadow / entry.name
                if entry.name not in ("zenity", "kdialog") and not target.exists():
                    target.symlink_to(entry)
        return str(shadow)

    # ---------------------------------------------------------------------------------------------

    def start_sound(self) -> None:
        """A sound server of its own with a null sink, which plays in real time, so that playback and
        seeking work on a machine without a sound card; the ALSA default device goes to it."""
        (Path(self.env["HOME"]) / ".asoundrc").write_text("pcm.!default {\n  type pulse\n}\n"
                                                           "ctl.!default {\n  type pulse\n}\n")
        self.pulse = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
             "-L", "module-null-sink sink_name=journey", "-L", "module-native-protocol-unix"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=(self.root / "pulseaudio.log").open("wb"))
        wait_for("the sound server", lambda: (Path(self.env["XDG_RUNTIME_DIR"]) / "pulse/native").exists(), 30)

    def start_app(self, *arguments: str) -> App:
        app = App(self.screen, self.program, ["--server", f"https://127.0.0.1:{self.port}", *arguments],
                  self.root / "app.log")
        self.apps.append(app)
        return app

    def upload_count(self) -> int:
        uploads = self.service_data / "uploads"
        return sum(1 for _ in uploads.rglob("*") if _.is_file()) if uploads.exists() else 0

    def jobs(self) -> list[dict]:
        import json

        index = self.service_data / "jobs.json"
        try:
            return json.loads(index.read_text())["jobs"]
        except (OSError, ValueError, KeyError):
            return []

    def run(self) -> None:
        for tool in ("xdotool", "import", "ffprobe", "pulseaudio", "ffmpeg"):
            if shutil.which(tool) is None:
                raise JourneyFailed(f"{tool} is not installed (scripts/install-deps installs it)")
        if shutil.which("xsetroot"):
            # Without a window manager nothing repaints the root window: a plain one keeps closed
            # dialogs out of the pictures.
            self.screen.run("xsetroot", "-solid", "black", check=False)
        self.start_sound()
        song_wav = self.work / "song.wav"
        make_song.write(str(song_wav), 24.0)
        self.song = self.work / "Journey Song.mp3"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", str(song_wav), "-b:a", "192k", str(self.song)],
                       check=True, timeout=120)

        steps = [self.first_start, self.import_and_separate, self.play_and_edit, self.export, self.second_algorithm,
                 self.save_quit_reopen, self.language]
        for step in steps:
            started = time.monotonic()
            step()
            print(f"ok {step.__name__} ({time.monotonic() - started:.1f} s)", flush=True)

    # 1 -------------------------------------------------------------------------------------------
    def first_start(self) -> None:
        self.app = self.start_app()
        consent = self.screen.window("Usage and Analytics", 60)
        self.app.shot("01-consent", consent)
        # The alert's first button, "Share Usage Information", left of the centre of its row.
        x, y, w, h = self.screen.geometry(consent)
        self.screen.click(x + 217, y + 177)
        self.screen.gone("Usage and Analytics")
        wait_for("the local service started on demand", lambda: answers(self.port) and
                 (self.service_data / "service.json").exists(), 90)
        time.sleep(0.3)
        self.app.shot("02-empty-window")

    # 2 -------------------------------------------------------------------------------------------
    def import_and_separate(self) -> None:
        self.app.focus()
        self.screen.key("ctrl+i")
        chooser = self.screen.window("Import audio file", 30)
        self.app.shot("03-import-dialog", chooser)
        choose_in_file_dialog(self.screen, "Import audio file", self.song)
        notice = self.screen.window("Conversion Needed", 60)
        self.app.shot("04-conversion-notice", notice)
        x, y, _, _ = self.screen.geometry(notice)
        self.screen.click(x + 376 + 50, y + 104 + 12)  # ImportConfirmDialog's continue button
        self.screen.gone("Conversion Needed")
        # The song is in (the window grows for its row) and the separation runs with its progress.
        wait_for("the imported song", lambda: self.app.height() >= SONG_H, 120)
        wait_for("a separation job on the service", self.jobs, 120)
        self.app.shot("05-separating")
        wait_for("the separated tracks", lambda: self.app.height() == SEPARATED_H, 300, 0.25)
        jobs = self.jobs()
        if [j["state"] for j in jobs] != ["succeeded"]:
            raise JourneyFailed(f"service jobs after the separation: {jobs}")
        rate, frames, _ = read_wav(self.source_wav())
        self.song_seconds = frames / rate
        self.uploads_after_first = self.upload_count()
        if self.uploads_after_first != 1:
            raise JourneyFailed(f"{self.uploads_after_first} uploads for one song")
        time.sleep(0.5)  # the waveforms are drawn by a worker
        self.app.shot("06-separated")

    # 3 -------------------------------------------------------------------------------------------
    def play_and_edit(self) -> None:
        app = self.app
        # Clicks on the waveform mute tracks by default; they move the playhead after this choice.
        app.menu("Options", 4, 1)  # Waveform Click Behavior > Move Playhead Position
        time_before = app.pixels(*TIME_TEXT)
        app.click(PLAY)
        wait_for("the time display to run", lambda: app.pixels(*TIME_TEXT) != time_before, 30)
        app.shot("07-playing")
        app.click(PLAY)  # stop
        time.sleep(0.3)

        # Seeking: the playhead (a white line over the rows) goes to the clicked place.
        seek_x = WAVE_X + 300
        row_top = VIEW_TOP + RULER_H
        app.click((seek_x, row_top + ROW_H * 2 + 20))

        def playhead_at(x: int) -> bool:
            column = app.pixels(x - 1, row_top + 2, 3, 1)
            return any(column[i:i + 3] == b"\xff\xff\xff" for i in range(0, len(column), 3))

        wait_for("the playhead at the clicked place", lambda: playhead_at(seek_x), 10)

        # A selection dragged over the music row, from a fifth to four fifths of the song.
        self.selection_px = (WAVE_X + 120, WAVE_X + 480)
        app.screen.drag(app.at((self.selection_px[0], row_top + ROW_H * 2 + 50)),
                        app.at((self.selection_px[1], row_top + ROW_H * 2 + 50)))
        wait_for("the selection's edges", lambda: app.pixels(self.selection_px[1], row_top + 2, 1, 1) ==
                 b"\x62\x62\x62", 10)
        app.shot("08-selection")

        # The balance point: a press asks about the balance ("Info", while no track is muted) until
        # the user says not to, then a drag moves it towards the vocals corner.
        tx, ty, tw, th = TRIANGLE
        centre = (tx + tw // 2, ty + th * 2 // 3)
        app.click(centre)
        info = self.screen.window("Info", 10)
        self.app.shot("09-balance-question", info)
        # "Do not show this again" (the alert's second button, the escape key's): "Ok" would ask
        # again at the press that starts the drag.
        self.screen.key("Escape")
        self.screen.gone("Info")
        # Past the double-click interval: a second press at the same place resets the balance.
        time.sleep(0.8)
        target = (tx + tw // 2, ty + th // 3)
        app.screen.drag(app.at(centre), app.at(target))

        def point_at(x: int, y: int) -> bool:
            patch = app.pixels(x - 2, y - 2, 5, 5)
            return any(patch[i] > 0xe0 and patch[i + 1] < 0x40 and patch[i + 2] < 0x40 for i in range(0, len(patch), 3))

        wait_for("the balance point where it was dragged", lambda: point_at(*target), 10)
        app.shot("10-balance-moved")

        # Solo the drums and back, then mute the music.
        app.click(track_button("drums", "solo"))
        time.sleep(0.3)
        app.shot("11-drums-solo")
        app.click(track_button("drums", "solo"))
        app.click(track_button("music", "mute"))
        time.sleep(0.3)
        app.shot("12-music-muted")

        # The preset list: its fourth item is "A Cappella Track".
        app.click(PRESET_LIST)
        popup = wait_for("the preset list", lambda: self.screen.windows("menu") or None, 10)[0]
        px, py, pw, _ = self.screen.geometry(popup)
        # The list's rows are as high as the box (28 of its 30 pixels), under a 2-pixel border; a
        # release right after the list opened is taken as the end of the opening click.
        time.sleep(0.4)
        self.screen.click(px + pw // 2, py + 2 + 28 * 3 + 14)
        self.screen.gone("menu", 10)
        time.sleep(0.3)
        app.shot("13-a-cappella")

    # 4 -------------------------------------------------------------------------------------------
    def export(self) -> None:
        app = self.app
        # "A Cappella" muted the drums and the music; the drums come back, so that the mix has two
        # tracks to add up and one muted track left out.
        app.click(track_button("drums", "mute"))
        time.sleep(0.3)
        app.shot("14-drums-back")
        app.focus()
        self.screen.key("ctrl+e")
        dialog = self.screen.window("Export to WAV", 30)
        dx, dy, _, _ = self.screen.geometry(dialog)
        # Every track is wanted: the muted music starts unticked (ExportWavComponent's rows: drums
        # at 50, music at 75).
        self.screen.click(dx + 24 + 12, dy + 75 + 12)
        app.shot("15-export-dialog", dialog)
        self.screen.click(dx + 128 + 48, dy + 280 + 12)
        self.wav_folder = self.work / "wav export"
        self.wav_folder.mkdir()
        choose_folder_in_file_dialog(self.screen, "Select Export Location", self.wav_folder)
        done = self.screen.status_dialog(120)
        app.shot("16-export-done", done)
        answer_status_dialog(self.screen, done)
        self.check_wav_export()

        self.stem_file = self.work / "Journey.stem.mp4"
        app.menu("File", (5, 1))  # Export to Stem file...
        choose_in_file_dialog(self.screen, "Select Export Location", self.stem_file)
        answer_status_dialog(self.screen, self.screen.status_dialog(180))
        self.check_stem_file()

    def check_wav_export(self) -> None:
        files = sorted(self.wav_folder.glob("*.wav"))
        names = {f.name for f in files}
        tracks = {kind: next((f for f in files if f"_{kind}_selection" in f.name), None) for kind in
                  ("vocal", "drums", "music", "mix")}
        if any(f is None for f in tracks.values()):
            raise JourneyFailed(f"exported files: {sorted(names)}")
        decoded = {kind: read_wav(path) for kind, path in tracks.items()}
        rate, frames, mix = decoded["mix"]
        # The selection was dragged over pixels of the 600-pixel-wide view of the whole song.
        _, song_frames, _ = read_wav(self.source_wav())
        expected = round((self.selection_px[1] - self.selection_px[0]) / WAVE_W * song_frames)
        for kind, (r, n, _) in decoded.items():
            if r != rate or abs(n - expected) > rate // 100:
                raise JourneyFailed(f"{kind}: {n} frames at {r} Hz, the selection is about {expected}")
        if len({n for _, n, _ in decoded.values()}) != 1:
            raise JourneyFailed(f"lengths differ: {[(k, v[1]) for k, v in decoded.items()]}")
        vocals, drums, music = decoded["vocal"][2], decoded["drums"][2], decoded["music"][2]
        # The mix is what plays: vocals and drums with the balance, the muted music left out; each
        # of the files is rounded to 16 bits on its own.
        worst = max(abs(vocals[i] + drums[i] - mix[i]) for i in range(len(mix)))
        if worst > 2:
            raise JourneyFailed(f"vocals and drums differ from the mix by up to {worst} steps")
        # The muted track is exported as it would sound: it is there, just not in the mix.
        if max(abs(v) for v in music) < 1000:
            raise JourneyFailed("the muted music track was exported silent")
        self.export_worst = worst

    def source_wav(self) -> Path:
        found = list((Path(self.env["TMPDIR"]) / "VARNU STEMS 2").glob("*/Resources/*.wav"))
        if not found:
            raise JourneyFailed("no converted song in the temporary project")
        return found[0]

    def check_stem_file(self) -> None:
        if not self.stem_file.exists():
            raise JourneyFailed("no stem file")
        out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name",
                              "-of", "csv=p=0", str(self.stem_file)], capture_output=True, text=True, timeout=60)
        streams = [line for line in out.stdout.splitlines() if line.strip()]
        audio = [s for s in streams if "audio" in s]
        if out.returncode != 0 or len(audio) != 5:
            raise JourneyFailed(f"ffprobe: {out.returncode} {streams} {out.stderr}")

    # 5 -------------------------------------------------------------------------------------------
    def second_algorithm(self) -> None:
        app = self.app
        app.click(ALGORITHM["generic"])
        wait_for("the Generic HQ job", lambda: len(self.jobs()) >= 2 and self.jobs()[-1]["state"] == "succeeded", 300,
                 0.25)
        wait_for("Generic HQ as the current result", lambda: app.current_algorithm_is("generic"), 60)
        uploads = self.upload_count()
        if uploads != self.uploads_after_first:
            raise JourneyFailed(f"{uploads} uploads after a second separation of the same song")
        time.sleep(1.0)
        app.shot("17-generic-hq")
        app.click(ALGORITHM["advanced"])
        wait_for("Advanced as the current result again", lambda: app.current_algorithm_is("advanced"), 30)
        time.sleep(0.5)
        app.shot("18-back-to-advanced")

    # 6 -------------------------------------------------------------------------------------------
    def save_quit_reopen(self) -> None:
        app = self.app
        app.focus()
        self.screen.key("ctrl+s")
        target = self.work / "Journey"
        choose_in_file_dialog(self.screen, "Choose save location", target)
        self.project_file = target / "Journey.varnu"
        wait_for("the saved project", self.project_file.exists, 60)
        saved = self.project_state()
        code = app.quit()
        if code != 0:
            raise JourneyFailed(f"the application ended with {code}")
        wait_for("the local service to stop with the application", lambda: not answers(self.port), 30)

        self.app = self.start_app()
        # The window starts the local service on its message thread: it takes input after that.
        wait_for("the local service started again", lambda: answers(self.port), 90)
        time.sleep(0.5)
        self.app.menu("File", 2, 0)  # Open Recent... > the first file
        wait_for("the reopened project", lambda: self.app.height() == SEPARATED_H, 60)
        time.sleep(1.0)
        self.app.shot("19-reopened")
        if self.project_state() != saved:
            raise JourneyFailed("the project file changed by opening it")
        self.check_saved(saved)

    def project_state(self) -> str:
        return self.project_file.read_text(encoding="utf-8")

    def check_saved(self, text: str) -> None:
        """What the user set is what the project file holds and the reopened window shows."""
        root = ET.fromstring(text)
        results = {a.get("name"): a for a in root.findall("algorithm")}
        if root.get("algorithm") != results["Advanced"].get("type"):
            raise JourneyFailed(f"the current result is saved as {root.get('algorithm')}, not Advanced")
        if "Generic HQ" not in results:
            raise JourneyFailed("the Generic HQ result is not in the project")
        tracks = {t.get("file_name"): t for t in results["Advanced"].findall("track")}
        muted = {name: tracks[name].get("muted") for name in ("vocals.wav", "drums.wav", "music.wav")}
        if muted != {"vocals.wav": "0", "drums.wav": "0", "music.wav": "1"}:
            raise JourneyFailed(f"saved mutes: {muted}")
        # "A Cappella Track" weighs the vocals 1/7 against the others' 1.
        balances = [float(tracks[name].get("balance")) for name in ("vocals.wav", "drums.wav", "music.wav")]
        if abs(balances[0] - 1 / 7) > 1e-4 or balances[1:] != [1.0, 1.0]:
            raise JourneyFailed(f"saved balance: {balances}")
        # The playhead went to the selection's start when the selection was made.
        selection_start = (self.selection_px[0] - WAVE_X) / WAVE_W * self.song_seconds
        if abs(float(root.get("location")) - selection_start) > 0.05:
            raise JourneyFailed(f"saved location {root.get('location')}, the selection began at {selection_start:.2f}")

        app = self.app
        # The window: the music row drawn muted (grey), the others in their colours, Advanced current.
        row_top = VIEW_TOP + RULER_H
        middle = [app.pixels(WAVE_X + 1, row_top + ROW_H * i + ROW_H // 2, WAVE_W - 2, 1) for i in range(3)]

        def coloured(line: bytes) -> bool:
            return any(max(line[i:i + 3]) - min(line[i:i + 3]) > 80 for i in range(0, len(line), 3))

        if [coloured(line) for line in middle] != [True, True, False]:
            raise JourneyFailed(f"rows drawn in colour after reopening: {[coloured(line) for line in middle]}")
        if not app.current_algorithm_is("advanced"):
            raise JourneyFailed("Advanced is not the current result after reopening")
        # The project file has no place for a selection: only its start comes back, as the playhead.
        if app.pixels(self.selection_px[1], row_top + 2, 1, 1) == b"\x62\x62\x62":
            print("note: the selection came back with the project")
        else:
            print("note: the selection is not kept in the project file; the playhead is back at its start")

    # 7 -------------------------------------------------------------------------------------------
    def language(self) -> None:
        app = self.app
        app.menu("Options", 7, 3)  # Language > 日本語
        time.sleep(1.0)
        app.shot("20-japanese")
        app.menu("Options", 7, 0)  # Language > English
        time.sleep(1.0)
        app.shot("21-english-again")
        code = app.quit()
        if code != 0:
            raise JourneyFailed(f"the application ended with {code}")

    def close(self) -> None:
        for app in self.apps:
            app.kill()
        if self.pulse is not None and self.pulse.poll() is None:
            self.pulse.terminate()
            self.pulse.wait(10)
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            print(f"kept {self.root}")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--shots")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("journey: needs an X display (run under xvfb-run)")
        return 77
    journey = Journey(args)
    try:
        journey.run()
    except JourneyFailed as failure:
        print(f"journey failed: {failure}", flush=True)
        try:
            journey.screen.run("import", "-window", "root", str(journey.shots / "failure.png"), check=False)
            print(f"the screen at the failure: {journey.shots / 'failure.png'}")
        except Exception:  # noqa: BLE001 - the picture is a help, never the verdict
            pass
        journey.keep = True
        return 1
    finally:
        if not os.environ.get("JOURNEY_LEAVE_RUNNING"):
            journey.close()
    print("journey passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
