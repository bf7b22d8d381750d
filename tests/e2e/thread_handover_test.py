"""One run that passes work between all four threads, under a private Xvfb:
a pause key taken while an error dialog waits, the hold ended by the lock-key
watch, full screen, and Break while a dialog waits. The sanitizer stage runs
it in its ThreadSanitizer build; that each key holds or ends a run is checked
in keys_test."""

import unittest

import xharness

SCREEN_SIZE = (1280, 1024)


class ThreadHandoverTest(unittest.TestCase):
    def keys_at(self, window, keys):
        # With no window manager the focus goes only where it is put: each
        # dialog takes it when it appears, and the program's window may cover
        # a dialog, so keys rather than the pointer.
        xharness.give_focus(window, self.env)
        xharness.press_keys(window, keys, self.env)

    def wait_size(self, window, expected):
        xharness.wait_until(lambda: xharness.geometry(window, self.env)[2:] == expected,
                            xharness.TIMEOUT, f'the window at {expected}')

    def test_pause_across_a_dialog_then_break_while_one_waits(self):
        env = self.env = xharness.server_for(self).env
        # No task file: the run stops in "File not found", then in the scan's
        # "Bad file name or number", and waits in each until it is answered.
        run = xharness.Run(self, env)
        xharness.wait_focus(run.wait_dialog(53), env)
        window = xharness.wait_window('^Untitled$', env)

        self.keys_at(window, 'Pause')
        xharness.sync_window(window, env)  # the pause has been taken
        run.answer(53, 'y', focus=True)  # the converter goes on into the hold
        # Turning Num Lock on is a key press that only the housekeeping
        # thread's lock-key watch reports; it ends the hold, and the scan
        # then fails on the file that never opened.
        xharness.run_tool(['xdotool', 'key', 'Num_Lock'], env)
        xharness.wait_focus(run.wait_dialog(52), env)

        # Break, then full screen to know it is in: the shutdown has been
        # asked for and waits for the converter, which waits for the answer.
        self.keys_at(window, ['ctrl+Pause', 'alt+Return'])
        self.wait_size(window, SCREEN_SIZE)
        self.assertIsNone(run.process.poll(), run.output())
        run.answer(52, 'y', focus=True)
        self.assertEqual(run.wait(), 0, run.output())
        self.assertEqual(run.kml(), b'', 'file 2 opened, nothing written')


if __name__ == '__main__':
    unittest.main()
