"""System-modal boxes stay above the program's window and other ordinary
windows, with a window manager and without one, and never raise each other in
turn."""

import time
import unittest

import xharness
from xharness import ID_NO, ID_OK, MB_OK, MB_SYSTEM_MODAL, MB_YES_NO, MessageBox

# Long enough to see restacking that never stops, or a process that never sleeps.
IDLE_SECONDS = 1.0
BUSY_SHARE = 0.1


def overlap(first, second, env):
    x1, y1, w1, h1 = xharness.geometry(first, env)
    x2, y2, w2, h2 = xharness.geometry(second, env)
    return x1 < x2 + w2 and x2 < x1 + w1 and y1 < y2 + h2 and y2 < y1 + h1


def raise_window(window, env):
    # xdotool returns once the server has carried the raise out.
    xharness.run_tool(['xdotool', 'windowraise', window], env)


class StackingTestCase(unittest.TestCase):
    def wait_above(self, upper, lower, env, what):
        xharness.wait_until(lambda: xharness.above(upper, lower, env), xharness.TIMEOUT, what)

    def assert_settled(self, env, processes=()):
        """Over a short idle window no top-level window is restacked (nobody
        raises in turn) and `processes` sleep."""
        counter = xharness.RestackCounter(self, env)
        before = [xharness.cpu_seconds(process.pid) for process in processes]
        time.sleep(IDLE_SECONDS)  # an idle window: nothing may happen in it
        spent = [xharness.cpu_seconds(process.pid) - seconds
                 for process, seconds in zip(processes, before)]
        self.assertEqual(counter.stop(), 0, 'top-level windows restacked while nothing happened')
        most = BUSY_SHARE * IDLE_SECONDS
        for process, seconds in zip(processes, spent):
            self.assertLessEqual(seconds, most, f'{process.args} kept busy while nothing happened')


class ProgramDialogTest(StackingTestCase):
    # More than the times a dialog goes back above a window of another program
    # that covers it again within a second before it gives way to it (three).
    RAISES = 5

    def test_not_found_dialog_stays_above_the_window(self):
        for window_manager in (False, True):
            with self.subTest(window_manager=window_manager):
                env = xharness.server_for(self, window_manager=window_manager).env
                # No task file: the run stops in the "File not found" dialog,
                # shown before the window.
                run = xharness.Run(self, env)
                dialog = run.wait_dialog(53)
                window = xharness.wait_window('^Untitled$', env)
                # It maps at a size of its own first, then takes the frame's.
                xharness.wait_until(
                    lambda: xharness.geometry(window, env)[2:] == xharness.FRAME_SIZE,
                    xharness.TIMEOUT, 'the window at the frame size')
                self.assertTrue(overlap(dialog, window, env), 'the window would hide nothing')
                self.wait_above(dialog, window, env, 'the dialog above the window')
                self.assert_settled(env)

                raise_window(window, env)
                self.wait_above(dialog, window, env, 'the dialog back above the raised window')
                self.assert_settled(env)

                if window_manager:  # openbox gives the newer window the keyboard: its choice
                    xharness.run_tool(['xdotool', 'windowactivate', '--sync', dialog], env)
                run.answer(53, 'n')
                self.assertEqual(run.wait(), 0)

    def test_dialog_goes_back_above_the_window_however_often_it_is_raised(self):
        """Raised again and again within a second, as a user, a taskbar or a
        tool may raise it, the program's window never keeps its dialog under
        it: the dialog gives way to other programs' windows that keep raising
        themselves, never to its own program's."""
        env = xharness.server_for(self).env
        run = xharness.Run(self, env)  # no task file: waits in the "File not found" dialog
        dialog = run.wait_dialog(53)
        window = run.wait_window()
        xharness.wait_until(lambda: xharness.geometry(window, env)[2:] == xharness.FRAME_SIZE,
                            xharness.TIMEOUT, 'the window at the frame size')
        self.wait_above(dialog, window, env, 'the dialog above the window')
        for raised in range(1, self.RAISES + 1):
            raise_window(window, env)
            self.wait_above(dialog, window, env,
                            f'the dialog back above the window raised {raised} times')
        self.assert_settled(env)
        run.answer(53, 'n')
        self.assertEqual(run.wait(), 0)


class SelfRaisingWindowTest(StackingTestCase):
    """An ordinary window that raises itself whenever it is covered, over the
    program's dialog: without a window manager the dialog gives way to it
    after a few rounds; with one, openbox keeps the dialog above it."""

    # One raise for each time the dialog goes back above the window before it
    # gives way (three), with room to spare; a fight makes thousands a second.
    MOST_RAISES = 10

    def wait_settled(self, env, run):
        """Waits for an idle second in which no top-level window is restacked,
        and checks that the thread showing the dialog slept through it. That
        thread, not the whole program: while the dialog waits the program
        draws its window (about a third of a core), but not while the window
        is wholly covered, so its total is no measure of a fight with a
        covering window; the dialog's thread sleeps while the dialog waits."""
        last = {}

        def quiet():
            counter = xharness.RestackCounter(self, env)
            before = run.converter_cpu_seconds()
            time.sleep(IDLE_SECONDS)  # an idle window: nothing may happen in it
            last['cpu'] = run.converter_cpu_seconds() - before
            last['restacks'] = counter.stop()
            return last['restacks'] == 0

        try:
            xharness.wait_until(quiet, xharness.TIMEOUT, 'an idle second without restacks')
        except TimeoutError as error:
            raise AssertionError(f'{error}: the last had {last["restacks"]} restacks, and the '
                                 f'dialog\'s thread used {last["cpu"]:.2f} s of CPU') from None
        self.assertLessEqual(last['cpu'], BUSY_SHARE * IDLE_SECONDS,
                             'the dialog\'s thread kept busy while nothing happened')

    def test_dialog_and_a_window_that_keeps_raising_itself_settle(self):
        for window_manager in (False, True):
            with self.subTest(window_manager=window_manager):
                env = xharness.server_for(self, window_manager=window_manager).env
                run = xharness.Run(self, env)  # no task file: waits in the "File not found" dialog
                dialog = run.wait_dialog(53)
                window = xharness.wait_window('^Untitled$', env)
                xharness.wait_until(
                    lambda: xharness.geometry(window, env)[2:] == xharness.FRAME_SIZE,
                    xharness.TIMEOUT, 'the window at the frame size')
                self.wait_above(dialog, window, env, 'the dialog above the window')
                if not window_manager:  # openbox gives the newer window the keyboard: its choice
                    xharness.wait_focus(dialog, env)

                fighter = xharness.SelfRaisingWindow(self, env)
                self.wait_settled(env, run)
                self.assertTrue(xharness.above(dialog, window, env),
                                'the dialog fell below the window')
                if window_manager:  # openbox keeps the dialog above
                    self.assertTrue(xharness.above(dialog, fighter.window, env),
                                    'openbox let the window over the dialog')
                    xharness.run_tool(['xdotool', 'windowactivate', '--sync', dialog], env)
                else:  # the dialog gave way, and kept the focus
                    self.assertTrue(xharness.above(fighter.window, dialog, env),
                                    'the dialog kept the top')
                    self.assertEqual(xharness.focused_window(env), dialog, 'the focus moved')

                run.answer(53, 'n')
                self.assertEqual(run.wait(), 0)
                self.assertLessEqual(fighter.stop(), self.MOST_RAISES, 'the window raised itself')


class BoxesTest(StackingTestCase):
    """Two system-modal boxes at once over two "Alert" boxes, the ordinary
    windows here: all four centred on the screen, so each covers the others."""

    def test_two_system_modal_boxes_leave_each_other_alone(self):
        for window_manager in (False, True):
            with self.subTest(window_manager=window_manager):
                env = xharness.server_for(self, window_manager=window_manager).env
                alert = MessageBox(self, env, MB_OK, 'Alert')
                other = MessageBox(self, env, MB_OK, 'Other alert')
                first = MessageBox(self, env, MB_YES_NO | MB_SYSTEM_MODAL, 'Dialog')
                second = MessageBox(self, env, MB_OK | MB_SYSTEM_MODAL, 'Critical Error #7')
                processes = [box.process for box in (alert, other, first, second)]
                self.wait_above(second.window, first.window, env,
                                'the newer box above the older one')
                self.wait_above(first.window, other.window, env,
                                'the dialog above the Alert boxes')
                self.assert_settled(env, processes)

                raise_window(alert.window, env)
                self.wait_above(first.window, alert.window, env,
                                'the dialog back above the Alert box')
                self.wait_above(second.window, alert.window, env,
                                'the critical box back above the Alert box')
                self.assert_settled(env, processes)
                self.assertTrue(xharness.above(alert.window, other.window, env),
                                'an Alert box raised itself')

                # The keyboard stayed with the box that had it.
                xharness.press_keys(second.window, 'Return', env)
                self.assertEqual(second.answer(), ID_OK)
                xharness.press_keys(first.window, 'n', env, synthetic=True)
                self.assertEqual(first.answer(), ID_NO)
                for box in (alert, other):
                    xharness.press_keys(box.window, 'Return', env, synthetic=True)
                    self.assertEqual(box.answer(), ID_OK)


if __name__ == '__main__':
    unittest.main()
