"""The end and pause keys on the real program under a private Xvfb: Pause and
Ctrl+Num Lock hold the run until another key, Break and Alt+F4 end it,
Alt+Enter steps the window through full screen, and keys held at the start
count.

The runs that keys act on scan an endless task file (the sample, then a hole),
so they are still scanning whenever a key lands, however fast the machine."""

import unittest

import xharness
from xharness import SAMPLE

SCREEN = (0, 0, 1280, 1024)


def xdotool(env, *args):
    xharness.run_tool(['xdotool'] + list(args), env)


class KeysTest(unittest.TestCase):
    untouched = None

    def setUp(self):
        # A server each: lock toggles and the full-screen state start off.
        self.env = xharness.server_for(self).env
        if KeysTest.untouched is None:
            run = xharness.Run(self, self.env, task=SAMPLE)
            self.assertEqual(run.wait(), 0)
            KeysTest.untouched = run.kml()
        # The document of a run no key touched, on the same fields.
        self.reference = KeysTest.untouched

    def scanning_run(self):
        """A run in the middle of its endless scan, and its window, focused."""
        run = xharness.Run(self, self.env, task=SAMPLE, endless=True)
        window = self.focused_window()
        run.wait_scanning()
        return run, window

    def focused_window(self):
        window = xharness.wait_window('^Untitled$', self.env)
        xharness.give_focus(window, self.env)
        return window

    def let_go(self, run, window):
        """Ends the endless file of a held run, then releases the hold with a
        key: the run must finish with the document of an untouched run."""
        run.end_task_file()
        xharness.press_keys(window, 'a', self.env)
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.kml(), self.reference)

    def assert_ended_in_the_scan(self, run):
        """The document is made before the scan and its lines are written only
        after it: a run ended during the scan leaves it empty."""
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.kml(), b'')

    def test_pause_holds_until_another_key(self):
        run, window = self.scanning_run()
        xharness.press_keys(window, 'Pause', self.env)
        run.wait_held()
        self.assertEqual(run.kml(), b'', 'held in the scan, before any line')
        self.let_go(run, window)

    def test_break_ends_the_run(self):
        run, window = self.scanning_run()
        xharness.press_keys(window, 'ctrl+Pause', self.env)
        self.assert_ended_in_the_scan(run)

    def test_alt_f4_ends_a_held_run(self):
        run, window = self.scanning_run()
        xharness.press_keys(window, 'Pause', self.env)
        run.wait_held()
        xharness.press_keys(window, 'alt+F4', self.env)
        self.assert_ended_in_the_scan(run)

    def test_keys_take_effect_in_the_order_pressed(self):
        run, window = self.scanning_run()
        for _ in range(3):
            # Back to back, as fast as the server takes them: the last key wins.
            self.keys_back_to_back(window, 'a', 'Pause')
            run.wait_held()
            self.keys_back_to_back(window, 'Pause', 'a')
            run.wait_not_held()
        self.keys_back_to_back(window, 'a', 'Pause')
        run.wait_held()
        self.let_go(run, window)

    def keys_back_to_back(self, window, *keys):
        xharness.wait_focus(window, self.env)
        xdotool(self.env, 'key', '--delay', '0', *keys)

    def test_ctrl_num_lock_holds(self):
        run, window = self.scanning_run()
        self.ctrl_num_lock(run, window)

    def test_pause_and_break_follow_the_keyboard_map(self):
        run, window = self.scanning_run()
        # While the program runs: the Pause key gives F13 now, and a key that
        # gave nothing gives Pause.
        xharness.move_keysym('Pause', 'F13', self.env)
        xharness.press_keys(window, 'F13', self.env)
        xharness.sync_window(window, self.env)
        run.wait_not_held()
        xharness.press_keys(window, 'Pause', self.env)
        run.wait_held()
        xharness.press_keys(window, 'ctrl+Pause', self.env)  # Break, on the new key too
        self.assert_ended_in_the_scan(run)

    def test_ctrl_num_lock_follows_num_lock_to_another_modifier(self):
        run, window = self.scanning_run()
        # While the program runs, as `xmodmap -e 'clear mod2' -e 'add mod3 =
        # Num_Lock'` does on this server's map.
        xharness.move_modifier('Num_Lock', 'mod3', self.env)
        self.ctrl_num_lock(run, window)

    def ctrl_num_lock(self, run, window):
        """Ctrl+Num Lock as a hand plays it, and the hold it must bring: Ctrl
        is down before Num Lock (the window thread reports it, while the
        lock-key watch sees the toggle on its own) and stays down until the
        hold is in force. The run is let go at the end."""
        xdotool(self.env, 'keydown', 'Control_L')
        xharness.sync_window(window, self.env)
        xdotool(self.env, 'key', 'Num_Lock')
        run.wait_held()
        xdotool(self.env, 'keyup', 'Control_L')
        xharness.sync_window(window, self.env)
        run.wait_held()  # Ctrl's release does not end the hold
        self.assertEqual(run.kml(), b'', 'held in the scan, before any line')
        self.let_go(run, window)

    def test_pause_pressed_before_the_keys_are_handled_holds(self):
        # glewInit fails on this GL version: the window thread shows its
        # "Alert" box once the window is mapped, before it handles keys, and
        # a key pressed at the window meanwhile waits unread.
        env = dict(self.env, MESA_GL_VERSION_OVERRIDE='1.0')
        run = xharness.Run(self, env, task=SAMPLE, endless=True)
        alert = xharness.wait_window('^Alert$', env)
        window = xharness.wait_window('^Untitled$', env)
        xharness.wait_focus(alert, env)  # taken by the box: now it may go elsewhere
        xharness.give_focus(window, env)
        xharness.press_keys(window, 'Pause', env)
        xharness.give_focus(alert, env)
        xharness.press_keys(alert, 'Return', env)
        run.wait_held()
        self.assertEqual(run.kml(), b'', 'held in the scan, before any line')
        xharness.give_focus(window, self.env)  # gone with the box
        self.let_go(run, window)

    def test_num_lock_on_and_ctrl_held_at_start_starts_held(self):
        xdotool(self.env, 'key', 'Num_Lock')
        self.assertTrue(xharness.num_lock_on(self.env))
        xdotool(self.env, 'keydown', 'Control_L')
        self.assertTrue(xharness.key_is_down('Control_L', self.env))

        run = xharness.Run(self, self.env, task=SAMPLE)  # unheld, it ends within moments
        window = self.focused_window()
        run.wait_held()
        xdotool(self.env, 'keyup', 'Control_L')
        xharness.sync_window(window, self.env)
        run.wait_held()  # Ctrl's release does not end the hold
        self.assertIsNone(run.kml(), 'held after step 1, before the document exists')

        xharness.press_keys(window, 'a', self.env)
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.kml(), self.reference)


class FullScreenTest(unittest.TestCase):
    def test_alt_enter_steps_through_full_screen(self):
        # Full screen is the window manager's to give.
        env = xharness.server_for(self, window_manager=True).env
        # An endless scan keeps the run alive, with no dialog to take the keyboard.
        xharness.Run(self, env, task=SAMPLE, endless=True)
        window = xharness.wait_window('^Untitled$', env)
        xdotool(env, 'windowactivate', '--sync', window)

        def wait_for(expected, part, what):
            xharness.wait_until(lambda: part(xharness.geometry(window, env)) == expected,
                                xharness.TIMEOUT, what)

        def whole(geometry):
            return geometry

        def size(geometry):
            return geometry[2:]

        wait_for(xharness.FRAME_SIZE, size, 'the window at the frame size')
        xharness.press_keys(window, 'alt+Return', env)
        wait_for(SCREEN, whole, 'the window to cover the screen')
        xharness.press_keys(window, ['alt+Return'] * 4, env)
        wait_for(xharness.FRAME_SIZE, size, 'the window back at the frame size')


if __name__ == '__main__':
    unittest.main()
