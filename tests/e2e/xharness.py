"""Shared helpers for the end-to-end tests: a private X server, an optional
window manager, and windows found and driven with xdotool.

    server = XServer()                      # or XServer(window_manager=True)
    try:
        proc = subprocess.Popen([...], env=server.env)
        window = wait_window('^Alert$', server.env)
        press_keys(window, 'Return', server.env)
    finally:
        server.stop()

Every wait is bounded by `timeout` (seconds) and fails with TimeoutError, so a
hang fails the test instead of stalling the run. Window ids are ints.
"""

import ctypes
import ctypes.util
import os
import re
import select
import subprocess
import time

TIMEOUT = 20.0
_POLL_INTERVAL = 0.02


class XServer:
    """A private Xvfb (1280x1024, 24 bits) on a display number it picks itself.

    .display is ':N'; .env is os.environ with DISPLAY set to it, for the
    programs under test and for the helpers below. With window_manager=True an
    openbox runs on it too, ready once the constructor returns. stop() ends
    both; calling it twice is harmless. Usable as a context manager.
    """

    def __init__(self, window_manager=False, timeout=TIMEOUT):
        self._processes = []
        read_end, write_end = os.pipe()
        try:
            self._processes.append(subprocess.Popen(
                ['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1280x1024x24',
                 '-nolisten', 'tcp'],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        finally:
            os.close(write_end)
        try:
            self.display = ':' + _read_line(read_end, timeout, 'Xvfb to report its display')
            self.env = dict(os.environ, DISPLAY=self.display)
            if window_manager:
                self._start_window_manager(timeout)
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)

    def _start_window_manager(self, timeout):
        self._processes.append(subprocess.Popen(
            ['openbox', '--sm-disable'], env=self.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # openbox announces itself before it has finished starting, and a window
        # mapped in between is never managed: wait until a probe window is.
        with _Connection(self.display) as connection:
            wait_until(connection.probe_managed, timeout, 'openbox to manage windows')

    def stop(self):
        for process in reversed(self._processes):
            if process.poll() is None:
                process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self._processes = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def wait_window(name, env, timeout=TIMEOUT):
    """Waits until a mapped window whose name matches `name` exists; returns its id.

    `name` is an xdotool pattern: a POSIX extended regular expression, matched
    case-insensitively against the window's name; anchor it ('^Alert$') for an
    exact title.
    """
    deadline = time.monotonic() + timeout
    while True:
        remaining = deadline - time.monotonic()
        try:
            result = subprocess.run(
                ['xdotool', 'search', '--sync', '--onlyvisible', '--name', name], env=env,
                capture_output=True, text=True, timeout=max(remaining, 0.1))
        except subprocess.TimeoutExpired:
            raise TimeoutError(f'no window named {name!r} within {timeout} s') from None
        if result.returncode == 0:
            return int(result.stdout.split()[0])
        # The search walks the whole window tree and gives up when a window in it
        # vanishes under it (another box closing): search again.
        if remaining <= 0:
            raise TimeoutError(f'no window named {name!r} within {timeout} s: {result.stderr}')


def exact(name):
    """The wait_window pattern for the name `name` as a whole (case aside)."""
    return '^' + re.sub(r'([.\[\]()*+?{}|^$\\])', r'\\\1', name) + '$'


def focused_window(env):
    """The window that has the keyboard focus (as set, not its top-level); 0 for none."""
    text = _run(['xdotool', 'getwindowfocus', '-f'], env, check=False).stdout.strip()
    return int(text) if text.isdigit() else 0


def press_keys(window, keys, env, synthetic=False, timeout=TIMEOUT):
    """Types `keys` (xdotool key names: 'y', 'Return', 'shift+Tab', ... or a
    list of them) at `window`.

    By default the keys come from the keyboard (XTEST) once the window has the
    focus, which is waited for; synthetic=True sends them to the window with
    XSendEvent instead, focus or not. A window that closes on a key's press
    makes xdotool fail on its release: that is not reported, so check the
    outcome you expect instead.
    """
    keys = [keys] if isinstance(keys, str) else list(keys)
    if synthetic:
        _run(['xdotool', 'key', '--window', str(window)] + keys, env, check=False)
        return
    wait_until(lambda: focused_window(env) == window, timeout,
                f'window {window:#x} to get the keyboard focus')
    _run(['xdotool', 'key'] + keys, env)


def click(window, env, x=None, y=None, button=1):
    """Moves the pointer to (x, y) inside `window` (its centre by default) and
    clicks there with the real pointer."""
    if x is None or y is None:
        _, _, width, height = geometry(window, env)
        x, y = width // 2, height // 2
    _run(['xdotool', 'mousemove', '--sync', '--window', str(window), str(x), str(y),
          'click', str(button)], env)


def geometry(window, env):
    """(x, y, width, height) of `window`, x and y on the root window."""
    text = _run(['xwininfo', '-id', str(window)], env).stdout

    def field(label):
        return int(re.search(rf'^\s*{label}:\s*(-?\d+)', text, re.M).group(1))

    return (field('Absolute upper-left X'), field('Absolute upper-left Y'), field('Width'),
            field('Height'))


def children(window, env):
    """The direct children of `window` as {name: id}; unnamed ones are left out."""
    text = _run(['xwininfo', '-children', '-id', str(window)], env).stdout
    return {name: int(wid, 16) for wid, name in re.findall(r'^\s+(0x[0-9a-f]+) "(.*)":', text, re.M)}


def request_close(window, env):
    """Asks `window` to close as a window manager's close button does: a
    WM_DELETE_WINDOW message, delivered before anything sent after this returns."""
    with _Connection(env['DISPLAY']) as connection:
        connection.send_delete_window(window)


class _Connection:
    """A few Xlib calls through ctypes, for what no command-line tool does."""

    _CLIENT_MESSAGE = 33

    def __init__(self, display_name):
        xlib = ctypes.CDLL(ctypes.util.find_library('X11'))
        pointer, ulong, integer = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
        for name, result, args in [
                ('XOpenDisplay', pointer, [ctypes.c_char_p]),
                ('XCloseDisplay', integer, [pointer]),
                ('XDefaultRootWindow', ulong, [pointer]),
                ('XInternAtom', ulong, [pointer, ctypes.c_char_p, integer]),
                ('XSendEvent', integer, [pointer, ulong, integer, ctypes.c_long, pointer]),
                ('XSync', integer, [pointer, integer]),
                ('XCreateSimpleWindow', ulong,
                 [pointer, ulong, integer, integer] + [ctypes.c_uint] * 3 + [ulong] * 2),
                ('XMapWindow', integer, [pointer, ulong]),
                ('XUnmapWindow', integer, [pointer, ulong]),
                ('XDestroyWindow', integer, [pointer, ulong]),
                ('XQueryTree', integer, [pointer, ulong] + [pointer] * 4),
                ('XFree', integer, [pointer])]:
            function = getattr(xlib, name)
            function.restype, function.argtypes = result, args
        self._xlib = xlib
        self._display = xlib.XOpenDisplay(display_name.encode())
        if not self._display:
            raise RuntimeError(f'cannot open display {display_name}')
        self._probe = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._probe is not None:
            self._xlib.XDestroyWindow(self._display, self._probe)
        self._xlib.XCloseDisplay(self._display)

    def send_delete_window(self, window):
        xlib, display = self._xlib, self._display
        event = _XEvent()
        event.xclient.type = self._CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(display, b'WM_PROTOCOLS', 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
        event.xclient.data[1] = 0  # CurrentTime
        xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        xlib.XSync(display, 0)

    def probe_managed(self):
        """Maps a probe window (anew on each call); true once a manager framed it."""
        xlib, display = self._xlib, self._display
        root = xlib.XDefaultRootWindow(display)
        if self._probe is None:
            self._probe = xlib.XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0)
        else:
            xlib.XUnmapWindow(display, self._probe)
        xlib.XMapWindow(display, self._probe)
        xlib.XSync(display, 0)
        # A managed window is framed: its parent is no longer the root.
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            if self._parent(self._probe) != root:
                return True
            time.sleep(_POLL_INTERVAL)
        return False

    def _parent(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.c_void_p(), ctypes.c_uint()
        self._xlib.XQueryTree(self._display, window, ctypes.byref(root), ctypes.byref(parent),
                              ctypes.byref(children), ctypes.byref(count))
        if children:
            self._xlib.XFree(children)
        return parent.value


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong),
                ('message_type', ctypes.c_ulong), ('format', ctypes.c_int),
                ('data', ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [('xclient', _XClientMessageEvent), ('pad', ctypes.c_long * 24)]


def _run(argv, env, check=True):
    return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=TIMEOUT,
                          check=check)


def wait_until(condition, timeout, what):
    """Polls `condition` until it is true; TimeoutError naming `what` after `timeout` s."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f'waited {timeout} s for {what}')
        time.sleep(_POLL_INTERVAL)


def _read_line(fd, timeout, what):
    data = b''
    deadline = time.monotonic() + timeout
    while not data.endswith(b'\n'):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
            raise TimeoutError(f'waited {timeout} s for {what}')
        chunk = os.read(fd, 64)
        if not chunk:
            raise RuntimeError(f'{what}: the pipe closed first')
        data += chunk
    return data.decode().strip()
