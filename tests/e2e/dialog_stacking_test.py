"""System-modal boxes stay above the program's window and other ordinary
windows, with a window manager and without one, and never raise each other in
turn. Stacking is read in a child process of its own: an X error there must not
end the test run."""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import xharness

BINARY = os.environ['TASKCONV_BINARY']
DRIVER = os.path.join(os.path.dirname(BINARY), 'show_message_box')
DIALOG = xharness.exact('Unhandled Error #53 - taskconv')
OK, YES_NO, SYSTEM_MODAL = 0x0, 0x4, 0x1000
ID_OK, ID_YES, ID_NO = 1, 6, 7
FRAME_SIZE = (640, 480)
# Long enough to see restacking that never stops, or a process that never sleeps.
IDLE_SECONDS = 1.0
BUSY_SHARE = 0.1

_XLIB = r'''
import ctypes, ctypes.util
xlib = ctypes.CDLL(ctypes.util.find_library('X11'))
pointer, ulong, integer = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
for name, result, args in [
        ('XOpenDisplay', pointer, [ctypes.c_char_p]),
        ('XDefaultRootWindow', ulong, [pointer]),
        ('XConnectionNumber', integer, [pointer]),
        ('XSelectInput', integer, [pointer, ulong, ctypes.c_long]),
        ('XSync', integer, [pointer, integer]),
        ('XPending', integer, [pointer]),
        ('XNextEvent', integer, [pointer, pointer]),
        ('XQueryTree', integer, [pointer, ulong] + [pointer] * 4),
        ('XFree', integer, [pointer])]:
    function = getattr(xlib, name)
    function.restype, function.argtypes = result, args
display = xlib.XOpenDisplay(None)
root = xlib.XDefaultRootWindow(display)
'''

# Prints, for each window id given, the place of its top-level window (itself,
# or the frame a window manager put it in) among the root's children, counted
# from the bottom.
_STACK_PLACES = _XLIB + r'''
import sys

def query(window):
    root_return, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    xlib.XQueryTree(display, window, ctypes.byref(root_return), ctypes.byref(parent),
                    ctypes.byref(children), ctypes.byref(count))
    ids = [children[i] for i in range(count.value)]
    if children:
        xlib.XFree(children)
    return parent.value, ids

bottom_to_top = query(root)[1]

def top_level(window):
    parent = query(window)[0]
    return window if parent == root else top_level(parent)

print(' '.join(str(bottom_to_top.index(top_level(int(w)))) for w in sys.argv[1:]))
'''

# Counts the ConfigureNotify events of the root's children (every restack,
# move or resize of a top-level window): prints "ready" once it listens, and
# the count once its standard input closes.
_RESTACK_COUNTER = _XLIB + r'''
import os, select
SUBSTRUCTURE_NOTIFY, CONFIGURE_NOTIFY = 1 << 19, 22
xlib.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY)
xlib.XSync(display, 0)
print('ready', flush=True)
event = ctypes.create_string_buffer(256)
count = 0

def take_events():
    global count
    while xlib.XPending(display):
        xlib.XNextEvent(display, event)
        count += ctypes.c_int.from_buffer(event).value == CONFIGURE_NOTIFY

while True:
    take_events()
    readable = select.select([xlib.XConnectionNumber(display), 0], [], [])[0]
    if 0 in readable and not os.read(0, 1):
        break
xlib.XSync(display, 0)
take_events()
print(count)
'''


def stack_places(env, *windows):
    result = subprocess.run([sys.executable, '-c', _STACK_PLACES] + [str(w) for w in windows],
                            env=env, capture_output=True, text=True, timeout=xharness.TIMEOUT)
    if result.returncode != 0:
        raise AssertionError(f'cannot read the stacking order: {result.stderr}')
    return [int(place) for place in result.stdout.split()]


def above(upper, lower, env):
    upper_place, lower_place = stack_places(env, upper, lower)
    return upper_place > lower_place


def overlap(first, second, env):
    x1, y1, w1, h1 = xharness.geometry(first, env)
    x2, y2, w2, h2 = xharness.geometry(second, env)
    return x1 < x2 + w2 and x2 < x1 + w1 and y1 < y2 + h2 and y2 < y1 + h1


def cpu_ticks(pid):
    with open(f'/proc/{pid}/stat') as stat:
        fields = stat.read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])  # user and system time


def raise_window(window, env):
    # xdotool returns once the server has carried the raise out.
    subprocess.run(['xdotool', 'windowraise', str(window)], env=env, check=True,
                   timeout=xharness.TIMEOUT)


class StackingTestCase(unittest.TestCase):
    def server(self, window_manager):
        server = xharness.XServer(window_manager=window_manager)
        self.addCleanup(server.stop)
        return server.env

    def start(self, argv, env, cwd=None, stdin=subprocess.DEVNULL):
        process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)

        def end():
            if process.poll() is None:
                process.kill()
            process.communicate()

        self.addCleanup(end)
        return process

    def wait_above(self, upper, lower, env, what):
        xharness.wait_until(lambda: above(upper, lower, env), xharness.TIMEOUT, what)

    def assert_settled(self, env, processes=()):
        """Over a short idle window no top-level window is restacked (nobody
        raises in turn) and `processes` sleep."""
        counter = self.start([sys.executable, '-c', _RESTACK_COUNTER], env, stdin=subprocess.PIPE)
        ready = select.select([counter.stdout], [], [], xharness.TIMEOUT)[0]
        self.assertTrue(ready and counter.stdout.readline() == b'ready\n',
                        'the restack counter did not start')
        before = [cpu_ticks(process.pid) for process in processes]
        time.sleep(IDLE_SECONDS)  # an idle window: nothing may happen in it
        spent = [cpu_ticks(process.pid) - ticks for process, ticks in zip(processes, before)]
        out, err = counter.communicate(timeout=xharness.TIMEOUT)
        self.assertEqual(counter.returncode, 0, err)
        self.assertEqual(int(out), 0, 'top-level windows restacked while nothing happened')
        most = BUSY_SHARE * IDLE_SECONDS * os.sysconf('SC_CLK_TCK')
        for process, ticks in zip(processes, spent):
            self.assertLessEqual(ticks, most, f'{process.args} kept busy while nothing happened')


class ProgramDialogTest(StackingTestCase):
    def test_not_found_dialog_stays_above_the_window(self):
        for window_manager in (False, True):
            with self.subTest(window_manager=window_manager):
                env = self.server(window_manager)
                folder = tempfile.mkdtemp(prefix='taskconv-stacking-')
                self.addCleanup(shutil.rmtree, folder, True)
                # No task file: the run stops in the "File not found" dialog,
                # shown before the window.
                program = self.start([shutil.copy(BINARY, folder)], env, cwd=folder)
                dialog = xharness.wait_window(DIALOG, env)
                window = xharness.wait_window('^Untitled$', env)
                # It maps at a size of its own first, then takes the frame's.
                xharness.wait_until(lambda: xharness.geometry(window, env)[2:] == FRAME_SIZE,
                                    xharness.TIMEOUT, 'the window at the frame size')
                self.assertTrue(overlap(dialog, window, env), 'the window would hide nothing')
                self.wait_above(dialog, window, env, 'the dialog above the window')
                self.assert_settled(env)

                raise_window(window, env)
                self.wait_above(dialog, window, env, 'the dialog back above the raised window')
                self.assert_settled(env)

                if window_manager:  # openbox gives the newer window the keyboard: its choice
                    subprocess.run(['xdotool', 'windowactivate', '--sync', str(dialog)], env=env,
                                   check=True, timeout=xharness.TIMEOUT)
                xharness.press_keys(dialog, 'n', env)
                self.assertEqual(program.wait(timeout=xharness.TIMEOUT), 0)


class BoxesTest(StackingTestCase):
    """Two system-modal boxes at once over two "Alert" boxes, the ordinary
    windows here: all four centred on the screen, so each covers the others."""

    def show(self, env, style, title):
        process = self.start([DRIVER, hex(style), '0', title, 'Line: 3 (in main module)\n'
                              'File not found\nContinue?'], env)
        return process, xharness.wait_window(xharness.exact(title), env)

    def answer(self, process):
        out, err = process.communicate(timeout=xharness.TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        return int(out)

    def test_two_system_modal_boxes_leave_each_other_alone(self):
        for window_manager in (False, True):
            with self.subTest(window_manager=window_manager):
                env = self.server(window_manager)
                alert_process, alert = self.show(env, OK, 'Alert')
                other_process, other = self.show(env, OK, 'Other alert')
                first_process, first = self.show(env, YES_NO | SYSTEM_MODAL, 'Dialog')
                second_process, second = self.show(env, OK | SYSTEM_MODAL, 'Critical Error #7')
                processes = (alert_process, other_process, first_process, second_process)
                self.wait_above(second, first, env, 'the newer box above the older one')
                self.wait_above(first, other, env, 'the dialog above the Alert boxes')
                self.assert_settled(env, processes)

                raise_window(alert, env)
                self.wait_above(first, alert, env, 'the dialog back above the Alert box')
                self.wait_above(second, alert, env, 'the critical box back above the Alert box')
                self.assert_settled(env, processes)
                self.assertTrue(above(alert, other, env), 'an Alert box raised itself')

                # The keyboard stayed with the box that had it.
                xharness.press_keys(second, 'Return', env)
                self.assertEqual(self.answer(second_process), ID_OK)
                xharness.press_keys(first, 'n', env, synthetic=True)
                self.assertEqual(self.answer(first_process), ID_NO)
                for process, window in [(alert_process, alert), (other_process, other)]:
                    xharness.press_keys(window, 'Return', env, synthetic=True)
                    self.assertEqual(self.answer(process), ID_OK)


if __name__ == '__main__':
    unittest.main()
