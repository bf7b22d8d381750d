"""The end and pause keys on the real program under a private Xvfb: Pause and
Ctrl+Num Lock hold the run until another key, Break and Alt+F4 end it,
Alt+Enter steps the window through full screen, and keys held at the start
count."""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import xharness

BINARY = os.environ['TASKCONV_BINARY']
TASK_FILE = 'vorlandix.xctsk'
KML_FILE = 'vorlandix.kml'
SAMPLE_TASK = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'examples',
                           TASK_FILE)
with open(SAMPLE_TASK, 'rb') as _f:
    SAMPLE = _f.read()
# Blanks are ignored bytes: the same fields as the sample, behind a scan of
# seconds, so that keys land while it runs.
LONG_TASK = SAMPLE + b' ' * 800_000
FRAME_SIZE = (640, 480)
SCREEN = (0, 0, 1280, 1024)
# A held converter sleeps between its polls; a scanning one keeps a CPU busy.
IDLE_WINDOW = 0.3
IDLE_CPU = 0.05
# A whole scan of the long task, slowed by a busy machine or a sanitizer.
RUN_TIMEOUT = 120
CLOCK_TICKS = os.sysconf('SC_CLK_TCK')


class Run:
    """The program copied into a folder of its own with `task` as its task
    file (None: the run stops in the "File not found" dialog), started there."""

    def __init__(self, test, env, task=None):
        self.folder = tempfile.mkdtemp(prefix='taskconv-keys-')
        test.addCleanup(shutil.rmtree, self.folder, True)
        program = os.path.join(self.folder, 'taskconv')
        shutil.copy(BINARY, program)
        if task is not None:
            with open(os.path.join(self.folder, TASK_FILE), 'wb') as f:
                f.write(task)
        self.process = subprocess.Popen([program], cwd=self.folder, env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self._end)

    def wait(self):
        return self.process.wait(timeout=RUN_TIMEOUT)

    def kml(self):
        """The document's bytes; None while it does not exist."""
        try:
            with open(os.path.join(self.folder, KML_FILE), 'rb') as f:
                return f.read()
        except FileNotFoundError:
            return None

    def converter_cpu_seconds(self):
        """CPU time of the converter thread, found by its name."""
        tasks = f'/proc/{self.process.pid}/task'
        for tid in os.listdir(tasks):
            with open(f'{tasks}/{tid}/comm') as f:
                if f.read().strip() != 'converter':
                    continue
            with open(f'{tasks}/{tid}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime
        raise AssertionError('no converter thread')

    def wait_held(self):
        """Waits until the converter thread idles (it no longer scans); fails
        if the run ends instead."""
        deadline = time.monotonic() + xharness.TIMEOUT
        while time.monotonic() < deadline:
            before = self.converter_cpu_seconds()
            time.sleep(IDLE_WINDOW)
            if self.process.poll() is not None:
                raise AssertionError('the run ended instead of being held')
            if self.converter_cpu_seconds() - before < IDLE_CPU:
                return
        raise TimeoutError('the run never idled')

    def _end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


class Keyboard:
    """A connection of the test's own. It also keeps Xvfb from resetting, and
    so forgetting the lock toggles, whenever no other client is connected."""

    NUM_LOCK_MASK = 1 << 4  # Mod2, where Xvfb's keymap puts Num Lock

    def __init__(self, env):
        lib = ctypes.CDLL(ctypes.util.find_library('X11'))
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XStringToKeysym.restype = ctypes.c_ulong
        lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        lib.XKeysymToKeycode.restype = ctypes.c_ubyte
        lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char * 32]
        lib.XkbGetState.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_char * 32]
        self.lib = lib
        self.display = lib.XOpenDisplay(env['DISPLAY'].encode())
        if not self.display:
            raise RuntimeError('cannot open ' + env['DISPLAY'])

    def close(self):
        self.lib.XCloseDisplay(self.display)

    def is_down(self, keysym_name):
        code = self.lib.XKeysymToKeycode(self.display, self.lib.XStringToKeysym(keysym_name.encode()))
        keymap = (ctypes.c_char * 32)()
        self.lib.XQueryKeymap(self.display, keymap)
        return bool(keymap.raw[code // 8] >> (code % 8) & 1)

    def num_lock_on(self):
        state = (ctypes.c_char * 32)()  # room for an XkbStateRec; locked_mods is byte 9
        self.lib.XkbGetState(self.display, 0x100, state)  # XkbUseCoreKbd
        return bool(state.raw[9] & self.NUM_LOCK_MASK)


def xdotool(env, *args):
    subprocess.run(['xdotool'] + [str(a) for a in args], env=env, check=True,
                   timeout=xharness.TIMEOUT)


class KeysTest(unittest.TestCase):
    untouched = None

    def setUp(self):
        # A server each: lock toggles and the full-screen state start off.
        self.server = xharness.XServer()
        self.addCleanup(self.server.stop)
        self.env = self.server.env
        self.keyboard = Keyboard(self.env)
        self.addCleanup(self.keyboard.close)
        if KeysTest.untouched is None:
            run = Run(self, self.env, task=SAMPLE)
            self.assertEqual(run.wait(), 0)
            KeysTest.untouched = run.kml()
        # The document of a run no key touched, on the same fields.
        self.reference = KeysTest.untouched

    def focused_window(self):
        window = xharness.wait_window('^Untitled$', self.env)
        xdotool(self.env, 'windowfocus', '--sync', window)
        return window

    def assert_ended_early(self, kml):
        """What a run ended by a key leaves: the start of the document, cut at
        a line end, short of its last line."""
        self.assertNotEqual(kml, self.reference, 'the run went on to its end')
        self.assertTrue(self.reference.startswith(kml), kml[-200:])
        self.assertTrue(kml == b'' or kml.endswith(b'\r\n'), kml[-200:])

    def test_pause_holds_until_another_key(self):
        run = Run(self, self.env, task=LONG_TASK)
        window = self.focused_window()
        xharness.press_keys(window, 'Pause', self.env)
        run.wait_held()
        self.assertEqual(run.kml(), b'', 'held in the scan, before any line')

        xharness.press_keys(window, 'a', self.env)
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.kml(), self.reference)

    def test_break_ends_the_run(self):
        run = Run(self, self.env, task=LONG_TASK)
        window = self.focused_window()
        xharness.press_keys(window, 'ctrl+Pause', self.env)
        self.assertEqual(run.wait(), 0)
        self.assert_ended_early(run.kml())

    def test_alt_f4_ends_a_held_run(self):
        run = Run(self, self.env, task=LONG_TASK)
        window = self.focused_window()
        xharness.press_keys(window, 'Pause', self.env)
        run.wait_held()
        xharness.press_keys(window, 'alt+F4', self.env)
        self.assertEqual(run.wait(), 0)
        self.assert_ended_early(run.kml())

    def test_ctrl_num_lock_holds(self):
        run = Run(self, self.env, task=LONG_TASK)
        window = self.focused_window()
        # As a hand plays it: Ctrl is down before Num Lock (the window thread
        # reports it, while the lock-key watch sees the toggle on its own) and
        # stays down for many watch periods after.
        xdotool(self.env, 'keydown', 'Control_L', 'sleep', '0.3', 'key', 'Num_Lock', 'sleep', '0.5',
                'keyup', 'Control_L')
        run.wait_held()

        xharness.press_keys(window, 'a', self.env)
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.kml(), self.reference)

    def test_num_lock_on_and_ctrl_held_at_start_starts_held(self):
        xdotool(self.env, 'key', 'Num_Lock')
        self.assertTrue(self.keyboard.num_lock_on())
        holder = subprocess.Popen(['xdotool', 'keydown', 'Control_L', 'sleep', '2', 'keyup',
                                   'Control_L'], env=self.env)
        self.addCleanup(holder.wait)
        xharness.wait_until(lambda: self.keyboard.is_down('Control_L'), xharness.TIMEOUT,
                            'Ctrl to go down')

        run = Run(self, self.env, task=SAMPLE)  # unheld, it ends within moments
        window = self.focused_window()
        run.wait_held()
        holder.wait(timeout=xharness.TIMEOUT)
        run.wait_held()  # Ctrl's release does not end the hold
        self.assertIsNone(run.kml(), 'held after step 1, before the document exists')

        xharness.press_keys(window, 'a', self.env)
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.kml(), self.reference)


class FullScreenTest(unittest.TestCase):
    def test_alt_enter_steps_through_full_screen(self):
        # Full screen is the window manager's to give.
        server = xharness.XServer(window_manager=True)
        self.addCleanup(server.stop)
        env = server.env
        Run(self, env)  # the dialog keeps the run alive
        xharness.wait_window('^Unhandled Error #53 - taskconv$', env)
        window = xharness.wait_window('^Untitled$', env)
        xdotool(env, 'windowactivate', '--sync', window)

        def wait_for(expected, part, what):
            xharness.wait_until(lambda: part(xharness.geometry(window, env)) == expected,
                                xharness.TIMEOUT, what)

        def whole(geometry):
            return geometry

        def size(geometry):
            return geometry[2:]

        wait_for(FRAME_SIZE, size, 'the window at the frame size')
        xharness.press_keys(window, 'alt+Return', env)
        wait_for(SCREEN, whole, 'the window to cover the screen')
        xharness.press_keys(window, ['alt+Return'] * 4, env)
        wait_for(FRAME_SIZE, size, 'the window back at the frame size')

if __name__ == '__main__':
    unittest.main()
