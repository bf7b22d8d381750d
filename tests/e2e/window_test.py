"""The program's window under a private Xvfb: how it looks, the size it is held
at, what closing it does, and the exit code without a usable display."""

import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import xharness

BINARY = os.environ['TASKCONV_BINARY']
TASK_FILE = 'vorlandix.xctsk'
KML_FILE = 'vorlandix.kml'
# The scan costs a few microseconds a byte: this keeps it busy for seconds,
# long after the window has appeared.
LONG_TASK = b'46.9481, 7.4474,\r\n' + b' ' * 600000 + b'46.6863, 7.8632,\r\n'
FRAME_SIZE = (640, 480)

# _MOTIF_WM_HINTS bits.
FUNC_RESIZE, FUNC_MAXIMIZE, FUNC_CLOSE = 1 << 1, 1 << 4, 1 << 5
DECOR_RESIZE_HANDLES, DECOR_MAXIMIZE = 1 << 2, 1 << 6


class Run:
    """The program copied into a folder of its own, with `task` as its task
    file (none: the run stops in the "File not found" dialog), started there."""

    def __init__(self, test, env, task=None):
        self.folder = tempfile.mkdtemp(prefix='taskconv-window-')
        test.addCleanup(shutil.rmtree, self.folder, True)
        program = os.path.join(self.folder, 'taskconv')
        shutil.copy(BINARY, program)
        if task is not None:
            with open(os.path.join(self.folder, TASK_FILE), 'wb') as f:
                f.write(task)
        self.process = subprocess.Popen([program], cwd=self.folder, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        test.addCleanup(self._end)

    def wait(self):
        """The exit code, and what the program wrote to stderr."""
        _, err = self.process.communicate(timeout=xharness.TIMEOUT)
        return self.process.returncode, err.decode(errors='replace')

    def kml(self):
        with open(os.path.join(self.folder, KML_FILE), 'rb') as f:
            return f.read()

    def _end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()


class _XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p),
                ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int),
                ('bits_per_pixel', ctypes.c_int), ('red_mask', ctypes.c_ulong),
                ('green_mask', ctypes.c_ulong), ('blue_mask', ctypes.c_ulong)]


class Xlib:
    """A connection of the test's own for what the command-line tools do not do."""

    def __init__(self, env):
        lib = ctypes.CDLL(ctypes.util.find_library('X11'))
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint,
                                      ctypes.c_uint]
        lib.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
        lib.XGetImage.restype = ctypes.POINTER(_XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.display = lib.XOpenDisplay(env['DISPLAY'].encode())
        if not self.display:
            raise RuntimeError('cannot open ' + env['DISPLAY'])

    def close(self):
        self.lib.XCloseDisplay(self.display)

    def resize(self, window, width, height):
        """Resizes `window` from outside; done at the server when this returns."""
        self.lib.XResizeWindow(self.display, window, width, height)
        self.lib.XSync(self.display, 0)

    def move(self, window, x, y):
        self.lib.XMoveWindow(self.display, window, x, y)
        self.lib.XSync(self.display, 0)

    def colour_pixels(self, window, env):
        """How many pixels of `window` that show on the screen are not black."""
        x, y, width, height = xharness.geometry(window, env)
        left, top = max(x, 0), max(y, 0)
        right = min(x + width, self.lib.XDisplayWidth(self.display, 0))
        bottom = min(y + height, self.lib.XDisplayHeight(self.display, 0))
        image = self.lib.XGetImage(self.display, self.lib.XDefaultRootWindow(self.display),
                                   left, top, right - left, bottom - top,
                                   0xFFFFFFFF, 2)  # all planes, ZPixmap
        if not image:
            raise RuntimeError(f'cannot read window {window:#x}')
        try:
            i = image.contents
            if i.bits_per_pixel != 32:
                raise RuntimeError(f'{i.bits_per_pixel} bits a pixel')
            mask = i.red_mask | i.green_mask | i.blue_mask
            words = memoryview(ctypes.string_at(i.data, i.bytes_per_line * i.height)).cast('I')
            per_row = i.bytes_per_line // 4
            return sum(1 for row in range(i.height) for column in range(i.width)
                       if words[row * per_row + column] & mask)
        finally:
            self.lib.XDestroyImage(image)


def xprop(window, env, *names):
    return subprocess.run(['xprop', '-id', str(window)] + list(names), env=env,
                          capture_output=True, text=True, check=True,
                          timeout=xharness.TIMEOUT).stdout


def size(window, env):
    return xharness.geometry(window, env)[2:]


def answer_yes(dialog, env):
    # With the pointer: a key whose window closes on its press is never
    # released, and its repeats would answer the next dialog too.
    xharness.click(xharness.children(dialog, env)['Yes'], env)


def viewable(window, env):
    text = subprocess.run(['xwininfo', '-id', str(window)], env=env, capture_output=True,
                          text=True, check=True, timeout=xharness.TIMEOUT).stdout
    return 'Map State: IsViewable' in text


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = xharness.XServer()
        cls.env = cls.server.env

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.xlib = Xlib(self.env)
        self.addCleanup(self.xlib.close)

    def wait_for_frame_size(self, window):
        xharness.wait_until(lambda: size(window, self.env) == FRAME_SIZE, xharness.TIMEOUT,
                            'the window to take the 640x480 frame\'s size')

    def test_black_window_held_at_the_frame_size(self):
        Run(self, self.env)  # the dialog keeps the run alive
        dialog = xharness.wait_window('^Unhandled Error #53 - taskconv$', self.env)
        window = xharness.wait_window('^Untitled$', self.env)
        self.wait_for_frame_size(window)
        self.xlib.move(dialog, 700, 600)  # off the window, which then draws itself again
        xharness.wait_until(lambda: self.xlib.colour_pixels(window, self.env) == 0,
                            xharness.TIMEOUT, 'an all-black window')

        hints = xprop(window, self.env, 'WM_NORMAL_HINTS')
        self.assertIn('minimum size: 640 by 480', hints)
        self.assertIn('maximum size: 640 by 480', hints)
        motif = xprop(window, self.env, '_MOTIF_WM_HINTS')
        flags, functions, decorations = (int(v, 16) for v in re.findall(r'0x[0-9a-f]+', motif)[:3])
        self.assertEqual(flags & 3, 3, motif)  # functions and decorations given
        self.assertEqual(functions & (FUNC_RESIZE | FUNC_MAXIMIZE), 0, motif)
        self.assertTrue(functions & FUNC_CLOSE, motif)
        self.assertEqual(decorations & (DECOR_RESIZE_HANDLES | DECOR_MAXIMIZE), 0, motif)

        # With no window manager nothing enforces the hints: the next draw does.
        self.xlib.resize(window, 800, 600)
        self.wait_for_frame_size(window)

    def test_close_while_a_dialog_waits_keeps_the_window_until_the_end(self):
        run = Run(self, self.env)
        first = xharness.wait_window('^Unhandled Error #53 - taskconv$', self.env)
        window = xharness.wait_window('^Untitled$', self.env)
        answer_yes(first, self.env)
        # Reading the file that never opened: a dialog made once the window exists.
        dialog = xharness.wait_window('^Unhandled Error #52 - taskconv$', self.env)
        self.assertIn(f'window id # {window:#x}', xprop(dialog, self.env, 'WM_TRANSIENT_FOR'))

        xharness.request_close(window, self.env)
        # The resize comes after the close request, so once the window is set
        # back the program has read the close request too.
        self.xlib.resize(window, 800, 600)
        self.wait_for_frame_size(window)
        self.assertTrue(viewable(window, self.env))
        self.assertIsNone(run.process.poll(), 'the shutdown waits for the dialog')

        answer_yes(dialog, self.env)
        self.assertEqual(run.wait()[0], 0)
        self.assertEqual(run.kml(), b'')

    def test_close_during_a_long_scan_ends_the_run(self):
        run = Run(self, self.env, task=LONG_TASK)
        window = xharness.wait_window('^Untitled$', self.env)
        xharness.request_close(window, self.env)
        self.assertEqual(run.wait()[0], 0)
        self.assertEqual(run.kml(), b'', 'the converter stops during the scan')


class WindowManagerTest(unittest.TestCase):
    def test_manager_offers_no_maximize_and_its_close_ends_the_run(self):
        with xharness.XServer(window_manager=True) as server:
            run = Run(self, server.env, task=LONG_TASK)
            window = xharness.wait_window('^Untitled$', server.env)

            def actions():
                return xprop(window, server.env, '_NET_WM_ALLOWED_ACTIONS')

            xharness.wait_until(lambda: '_NET_WM_ACTION_MAXIMIZE' not in actions(),
                                xharness.TIMEOUT, 'openbox to take the hints')
            self.assertIn('_NET_WM_ACTION_CLOSE', actions())
            self.assertNotIn('_NET_WM_ACTION_RESIZE', actions())
            subprocess.run(['wmctrl', '-i', '-c', str(window)], env=server.env, check=True,
                           timeout=xharness.TIMEOUT)
            self.assertEqual(run.wait()[0], 0)
            self.assertEqual(run.kml(), b'')


class NoDisplayTest(unittest.TestCase):
    def test_no_display_at_all_exits_1_with_freeglut_text(self):
        env = {k: v for k, v in os.environ.items() if k != 'DISPLAY'}
        code, err = Run(self, env, task=LONG_TASK).wait()
        self.assertEqual(code, 1)
        self.assertIn('failed to open display', err)

if __name__ == '__main__':
    unittest.main()
