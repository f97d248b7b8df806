"""An X display of a test's own for the end-to-end tests of the windowed interface: Xvfb on the
first free display, without TCP, ended on exit; xdotool and xwd run against it, and XWD pictures
are read for their pixels.
"""
import os
import re
import shutil
import struct
import subprocess
import time


class XvfbDisplay:
    """Xvfb on the first free display, without TCP; ended on exit."""

    def __enter__(self):
        if shutil.which('Xvfb') is None or shutil.which('xdotool') is None \
                or shutil.which('xwd') is None:
            raise RuntimeError('Xvfb, xdotool and xwd are needed (tools/setup installs them)')
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1024x768x24', '-nolisten',
             'tcp'], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.server.kill()
            self.server.wait()
            raise RuntimeError('Xvfb gave no display')
        self.name = ':' + number
        self.env = dict(os.environ, DISPLAY=self.name)
        return self

    def __exit__(self, *exc):
        self.server.terminate()
        self.server.wait(timeout=30)

    def tool(self, *command):
        return subprocess.run(list(command), env=self.env, capture_output=True, timeout=30)

    def visible_windows(self):
        """The ids of the display's visible windows that have a name."""
        done = self.tool('xdotool', 'search', '--onlyvisible', '--name', '.')
        return [line for line in done.stdout.decode().split() if line]

    def window_name(self, window):
        return self.tool('xdotool', 'getwindowname', window).stdout.decode().strip()

    def picture(self, window):
        """The XWD picture of the window, or None when it cannot be taken (it went)."""
        shot = self.tool('xwd', '-silent', '-id', window)
        return shot.stdout if shot.returncode == 0 and len(shot.stdout) > 100 else None

    def keys(self, window, *keys):
        """Types the keys (xdotool's key names, say 'Return' or 'alt+n') into the window, in
        order: one run of xdotool, one connection to the display."""
        return self.tool('xdotool', 'key', '--window', window, *keys).returncode == 0


def read_xwd(data):
    """Width, height, the bytes of each row and a function giving the bytes of a colour, of an XWD
    file of a true-colour window (ZPixmap, 24 or 32 bits a pixel)."""
    (header_size, _, pixmap_format, _, width, height, _, byte_order, _, _, _, bits_per_pixel,
     bytes_per_line, _, red_mask, green_mask, blue_mask, _, _, colours, _, _, _, _,
     _) = struct.unpack('>25I', data[:100])
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError('not a true-colour ZPixmap')
    pixels = data[header_size + colours * 12:]
    step = bits_per_pixel // 8
    rows = [pixels[y * bytes_per_line:y * bytes_per_line + width * step] for y in range(height)]

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    def encode(colour):
        value = sum(part << shift(mask) for part, mask in zip(colour, (red_mask, green_mask,
                                                                       blue_mask)))
        return value.to_bytes(step, 'little' if byte_order == 0 else 'big')

    return width, height, step, rows, encode


# machine.conf's lines of a display with a user at it: the workstation and the user's console
# session active, so that the agent's dialogs wait for an answer (else they end after a second).
DESKTOP = '\ndisplay = %s\nworkstation = active\nsessions = 0:Active:root\n'

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
HIGHLIGHT = (0, 0, 128)
CAPTION = 25  # the rows of the caption, which is of the highlight colour too


def shows_a_bar(width, height, step, rows, encode):
    """Whether the picture (as read_xwd reads it) shows the progress screen's bar below the
    caption: eight rows or more with a run of 100 pixels of the bar's white and highlight."""
    pixel = b'(?:' + re.escape(encode(WHITE)) + b'|' + re.escape(encode(HIGHLIGHT)) + b')'
    run = re.compile(pixel + b'{100}', re.DOTALL)
    found = 0
    for row in rows[CAPTION:]:
        if any(match.start() % step == 0 for match in run.finditer(row)):
            found += 1
    return found >= 8


def count_colour(picture, colour, top, bottom, left=0, right=None):
    """The pixels of the colour in the rows top..bottom-1 and columns left..right-1 of an XWD
    picture (negative rows count from the bottom)."""
    width, height, step, rows, encode = read_xwd(picture)
    wanted = encode(colour)
    right = width if right is None else right % width
    count = 0
    for row in rows[top:bottom]:
        count += sum(1 for x in range(left * step, right * step, step) if row[x:x + step] == wanted)
    return count


def shows_dialog(picture):
    """Whether a picture of the agent's main window shows one of its dialogs: the button bar at its
    foot holds buttons (their black shadows and the default button's black frame) only while a
    dialog is open; without them its foot has one black line, the frame's."""
    return count_colour(picture, BLACK, -40, -4, 4, -4) > 800


def shows_credential_prompt(picture):
    """Whether the dialog is the credential prompt: the only one with two white edit boxes of user
    name and password (some thirty rows of white)."""
    return count_colour(picture, WHITE, 25, -40) > 5000


def answer_dialogs(display, running, answer, timeout, watch=None):
    """Answers the dialogs of the agent's main windows on the display while running() is true:
    answer(display, window, picture) types the answer into a window that shows a dialog, and
    watch(window, picture), when given, sees every picture taken. A dialog is answered once: a
    window answered is answered again only after it showed no dialog (the answer closed it), or
    when its picture stayed the same for five seconds (keys that came before the dialog could
    take them are lost). The pictures answered, in order."""
    answered = []
    seen = {}  # window: (its last picture, when that picture was first taken)
    waiting = set()  # windows answered that have shown a dialog ever since
    deadline = time.monotonic() + timeout
    while running() and time.monotonic() < deadline:
        for window in display.visible_windows():
            picture = display.picture(window)
            if picture is not None and watch is not None:
                watch(window, picture)
            now = time.monotonic()
            # A dialog is answered once two pictures in a row show it alike: one taken while it
            # is being drawn could show it only in part.
            last = seen.get(window)
            steady = picture is not None and last is not None and last[0] == picture
            if not steady:
                seen[window] = (picture, now)
            if picture is None or not shows_dialog(picture):
                waiting.discard(window)
                continue
            # The answer's keys change the dialog (typed text) before they close it, which takes
            # a while on a loaded machine: until it closes, the window waits, unless its picture
            # stays as it is for five seconds.
            if not steady or (window in waiting and now - seen[window][1] < 5):
                continue
            answer(display, window, picture)
            answered.append(picture)
            waiting.add(window)
            seen[window] = (picture, time.monotonic())
        time.sleep(0.2)
    return answered


def answer_until_done(display, process, answer, timeout, watch=None):
    """Answers the dialogs on the display (answer_dialogs) while the process runs, then waits for
    its end; the process is killed when it outlives the time-out. Its output and the pictures of
    the dialogs answered."""
    try:
        answered = answer_dialogs(display, lambda: process.poll() is None, answer, timeout, watch)
        output, _ = process.communicate(timeout=timeout)
        return output, answered
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
