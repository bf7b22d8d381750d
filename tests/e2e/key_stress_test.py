"""Keys under stress on the real program under a private Xvfb: a flood from
before the window exists until after, a long burst, a Pause read just before
the window thread must wait for the server, and many changes of the keyboard
map.

Every run scans an endless task file (the sample, then a hole), so it is still
scanning whenever the keys land, however fast the machine."""

import time
import unittest

import xharness
from xharness import SAMPLE

FLOOD_RUNS = 5
# Enough taps that handling them at a cost that grows with the backlog (the
# whole queue looked at again for each key) takes minutes even on a fast
# machine, while handling each tap once keeps pace with the taps anywhere.
BURST_TAPS = 200_000
BURST_BOUND = 20.0
POINTER = 20  # x and y: inside the window wherever it is placed
PAUSE_BEFORE_A_WAIT_TRIES = 3
MAP_CHANGES = 40_000
# What a run may keep of a change of the keyboard map, in resident memory:
# well under the server's notes of it, which a connection that never reads
# them keeps (some 0.87 KB a change, four notes), and over what freeglut's own
# connection comes to keep of them now and then.
MAP_CHANGE_BYTES = 600


def end_with_break(test, run, window, env):
    """Break ends a scanning run at once: exit code 0 and the document empty,
    as made before the scan."""
    xharness.give_focus(window, env)
    xharness.press_keys(window, 'ctrl+Pause', env)
    test.assertEqual(run.wait(), 0)
    test.assertEqual(run.kml(), b'')


class KeyStressTest(unittest.TestCase):
    def scanning_run(self, env):
        run = xharness.Run(self, env, task=SAMPLE, endless=True)
        window = run.wait_window()
        run.wait_scanning()
        xharness.give_focus(window, env)
        return run, window

    def test_a_flood_from_before_the_window_until_after_breaks_nothing(self):
        for attempt in range(FLOOD_RUNS):
            with self.subTest(run=attempt):
                env = xharness.server_for(self).env
                # No window manager: the keyboard goes to the window under the
                # pointer, so keys reach the window the moment it is mapped.
                xharness.run_tool(['xdotool', 'mousemove', '--sync', POINTER, POINTER], env)
                flood = xharness.KeyFlood(self, env, 'a')
                run = xharness.Run(self, env, task=SAMPLE, endless=True)
                window = run.wait_window()
                x, y, width, height = xharness.geometry(window, env)
                self.assertTrue(x <= POINTER < x + width and y <= POINTER < y + height,
                                'the window is not under the pointer')
                # Handled up to here: the window thread is in its loop with the
                # flood still coming.
                try:
                    xharness.sync_window(window, env)
                except TimeoutError:
                    run.wait_scanning()  # names the program's end, if that is why
                    raise
                self.assertGreater(flood.stop(), 0)
                run.wait_scanning()
                end_with_break(self, run, window, env)

    def test_break_after_a_long_burst_of_taps(self):
        env = xharness.server_for(self).env
        run, window = self.scanning_run(env)
        xharness.key_burst('a', BURST_TAPS, env)
        sent = time.monotonic()
        end_with_break(self, run, window, env)
        self.assertLess(time.monotonic() - sent, BURST_BOUND)

    @unittest.skipUnless(xharness.SERVER_WAITS_SEEN, 'no way to see the window thread wait here')
    def test_a_pause_takes_effect_before_the_window_thread_waits_again(self):
        for attempt in range(PAUSE_BEFORE_A_WAIT_TRIES):
            with self.subTest(run=attempt):
                env = xharness.server_for(self).env
                run, window = self.scanning_run(env)
                # Held, the window thread draws nothing on screen and asks
                # the server nothing: it waits for events or its timers.
                xharness.press_keys(window, 'Pause', env)
                run.wait_held()
                # Read together: a key that ends the hold, Pause again, and a
                # resize, whose redraw asks the server (the window's size
                # hints) and so waits for as long as the grab lasts. The Pause
                # must take effect before that, in the pass that reads it.
                grab = xharness.ServerGrab(self, env, window, ['a', 'Pause'],
                                           (xharness.FRAME_SIZE[0] + 160,
                                            xharness.FRAME_SIZE[1] + 120))
                run.wait_window_thread_on_server()
                run.wait_held()
                self.assertEqual(grab.stop(), 2)
                end_with_break(self, run, window, env)

    @unittest.skipIf(xharness.under_address_sanitizer(),
                     'AddressSanitizer keeps freed memory back: resident memory is no measure')
    def test_changes_of_the_keyboard_map_leave_no_memory_behind(self):
        env = xharness.server_for(self).env
        run, window = self.scanning_run(env)

        def changes_while_held(lock_key):
            """MAP_CHANGES changes of the map while the run is held (the
            converter allocates nothing then), let go by a lock key turning
            on; the run's resident memory after them."""
            xharness.press_keys(window, 'Pause', env)
            run.wait_held()
            xharness.keyboard_map_changes(MAP_CHANGES, env)
            # The lock-key watch sees the toggle only in a reply that comes
            # after the notes of every change: its connection has read them
            # all by then. The window thread's is past them once it has
            # handled what came after.
            xharness.tap_keys([lock_key], 0, env)
            run.wait_not_held()
            xharness.sync_window(window, env)
            return run.resident_bytes()

        # The first round settles what reading as many notes at once takes:
        # that memory stays with the process, for the next round to use again.
        first = changes_while_held('Caps_Lock')
        growth = changes_while_held('Num_Lock') - first
        self.assertLess(growth, MAP_CHANGES * MAP_CHANGE_BYTES,
                        f'{growth / MAP_CHANGES:.0f} bytes kept for each change of the map')
        end_with_break(self, run, window, env)


if __name__ == '__main__':
    unittest.main()
