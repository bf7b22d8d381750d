"""The program's window under a private Xvfb: how it looks, the size it is held
at, what closing or destroying it does, and the exit code without a usable
display."""

import os
import re
import unittest

import xharness
from xharness import FRAME_SIZE, SAMPLE

# _MOTIF_WM_HINTS bits.
FUNC_RESIZE, FUNC_MAXIMIZE, FUNC_CLOSE = 1 << 1, 1 << 4, 1 << 5
DECOR_RESIZE_HANDLES, DECOR_MAXIMIZE = 1 << 2, 1 << 6


def xprop(window, env, *names):
    return xharness.run_tool(['xprop', '-id', window] + list(names), env)


def size(window, env):
    return xharness.geometry(window, env)[2:]


def viewable(window, env):
    return 'Map State: IsViewable' in xharness.run_tool(['xwininfo', '-id', window], env)


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = xharness.XServer()
        cls.env = cls.server.env

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def wait_for_frame_size(self, window):
        xharness.wait_until(lambda: size(window, self.env) == FRAME_SIZE, xharness.TIMEOUT,
                            'the window to take the 640x480 frame\'s size')

    def test_black_window_held_at_the_frame_size(self):
        xharness.Run(self, self.env)  # the dialog keeps the run alive
        dialog = xharness.wait_window('^Unhandled Error #53 - taskconv$', self.env)
        window = xharness.wait_window('^Untitled$', self.env)
        self.wait_for_frame_size(window)
        xharness.move(dialog, 700, 600, self.env)  # off the window, which then draws itself again
        xharness.wait_until(lambda: xharness.colour_pixels(window, self.env) == 0,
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
        xharness.resize(window, 800, 600, self.env)
        self.wait_for_frame_size(window)

    def test_close_while_a_dialog_waits_keeps_the_window_until_the_end(self):
        run = xharness.Run(self, self.env)
        window = xharness.wait_window('^Untitled$', self.env)
        # With the pointer: a key whose window closes on its press is never
        # released, and its repeats would answer the next dialog too.
        run.answer(53, button='Yes')
        # Reading the file that never opened: a dialog made once the window exists.
        dialog = run.wait_dialog(52)
        self.assertIn(f'window id # {window:#x}', xprop(dialog, self.env, 'WM_TRANSIENT_FOR'))

        xharness.request_close(window, self.env)
        # Once the window has taken the events sent after the close request, it
        # has read the close request too.
        xharness.sync_window(window, self.env)
        self.assertTrue(viewable(window, self.env))
        self.assertIsNone(run.process.poll(), 'the shutdown waits for the dialog')

        run.answer(52, button='Yes')
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.kml(), b'')

    def test_close_during_a_long_scan_ends_the_run(self):
        run = xharness.Run(self, self.env, task=SAMPLE, endless=True)
        window = xharness.wait_window('^Untitled$', self.env)
        run.wait_scanning()
        xharness.request_close(window, self.env)
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.kml(), b'', 'the converter stops during the scan')


class WindowManagerTest(unittest.TestCase):
    def test_manager_offers_no_maximize_and_its_close_ends_the_run(self):
        env = xharness.server_for(self, window_manager=True).env
        run = xharness.Run(self, env, task=SAMPLE, endless=True)
        window = xharness.wait_window('^Untitled$', env)

        def actions():
            return xprop(window, env, '_NET_WM_ALLOWED_ACTIONS')

        xharness.wait_until(lambda: '_NET_WM_ACTION_MAXIMIZE' not in actions(),
                            xharness.TIMEOUT, 'openbox to take the hints')
        self.assertIn('_NET_WM_ACTION_CLOSE', actions())
        self.assertNotIn('_NET_WM_ACTION_RESIZE', actions())
        run.wait_scanning()
        xharness.run_tool(['wmctrl', '-i', '-c', window], env)
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.kml(), b'', 'the converter stops during the scan')


class DestroyedWindowTest(unittest.TestCase):
    """Another client destroys the window (XDestroyWindow): the run ends as a
    close does, with exit code 0. Which X errors come back, if any, depends on
    what the window thread had just sent to the window (a swap, a resize, its
    size hints), so each case runs several times, without and with a window
    manager."""

    RUNS = 4

    def in_each_set_up(self, destroy_in_a_run):
        """Calls destroy_in_a_run(env) RUNS times on a bare server, then on one
        with openbox; the first failing run ends its set-up (a run that goes on
        without its window would disturb the next)."""
        for window_manager in (False, True):
            with self.subTest(window_manager=window_manager):
                env = xharness.server_for(self, window_manager=window_manager).env
                for number in range(1, self.RUNS + 1):
                    try:
                        destroy_in_a_run(env)
                    except (AssertionError, TimeoutError) as error:
                        raise AssertionError(f'run {number} of {self.RUNS}: {error}') from None

    def assert_ended_during_the_scan(self, run):
        self.assertEqual(run.wait(), 0, run.output())
        self.assertEqual(run.kml(), b'', 'the converter stops during the scan')

    def test_destroyed_during_the_scan(self):
        def destroy_in_a_run(env):
            run = xharness.Run(self, env, task=SAMPLE, endless=True)
            window = run.wait_window()
            run.wait_scanning()
            xharness.destroy_window(window, env)
            self.assert_ended_during_the_scan(run)

        self.in_each_set_up(destroy_in_a_run)

    def test_destroyed_while_held(self):
        def destroy_in_a_run(env):
            run = xharness.Run(self, env, task=SAMPLE, endless=True)
            window = run.wait_window()
            xharness.give_focus(window, env)
            run.wait_scanning()
            xharness.press_keys(window, 'Pause', env)
            run.wait_held()
            xharness.destroy_window(window, env)
            self.assert_ended_during_the_scan(run)

        self.in_each_set_up(destroy_in_a_run)

    def test_destroyed_under_a_dialog_then_no(self):
        def destroy_in_a_run(env):
            run = xharness.Run(self, env)
            window = run.wait_window()
            run.answer(53, button='Yes')
            # Reading the file that never opened: a dialog made once the window exists.
            run.wait_dialog(52)
            xharness.destroy_window(window, env)
            # The shutdown has begun and waits for the dialog's answer.
            run.wait_ending()
            run.answer(52, button='No')
            self.assertEqual(run.wait(), 0, run.output())
            self.assertEqual(run.kml(), b'')

        self.in_each_set_up(destroy_in_a_run)


class NoDisplayTest(unittest.TestCase):
    def test_no_display_at_all_exits_1_with_freeglut_text(self):
        env = {k: v for k, v in os.environ.items() if k != 'DISPLAY'}
        # The scan never ends, so no end of the run can come before the failure.
        run = xharness.Run(self, env, task=SAMPLE, endless=True)
        self.assertEqual(run.wait(), 1)
        self.assertIn('failed to open display', run.output())


if __name__ == '__main__':
    unittest.main()
