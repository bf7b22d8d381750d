"""The program's error dialog in the hands of other clients, with a window
manager and without one. A dialog that another client destroys (or whose
connection it kills) can never be answered: the run ends as after No, with
exit code 1, the dialog's words on standard error and nothing changed on
disk. A dialog that another client unmaps, or that a window manager iconifies,
shows again at once, still above the program's window, and answers."""

import os
import signal
import unittest

import xharness

OLD = b'<kml>an older document</kml>\r\n'
# What the box leaves on standard error when it is gone before its answer.
TRACE = 'Unhandled Error #53 - taskconv\nLine: 3 (in main module) File not found Continue?\n'


def dialog_53(test, window_manager, kml=None):
    """A run without a task file, waiting in its "File not found" dialog over
    its window; (server, run, dialog, window)."""
    server = xharness.server_for(test, window_manager=window_manager)
    run = xharness.Run(test, server.env, kml=kml)
    dialog = run.wait_dialog(53)
    window = run.wait_window()
    return server, run, dialog, window


class GoneDialogTest(unittest.TestCase):
    def test_gone_dialog_ends_the_run_unanswered(self):
        for window_manager in (False, True):
            for tool in ('windowclose', 'windowkill'):  # destroy it; close its connection
                with self.subTest(window_manager=window_manager, tool=tool):
                    server, run, dialog, _ = dialog_53(self, window_manager, kml=OLD)
                    xharness.run_tool(['xdotool', tool, dialog], server.env)
                    self.assertEqual(run.wait(), 1, run.output())
                    self.assertIn(TRACE, run.output())
                    self.assertNotIn('X error', run.output())
                    self.assertEqual(run.kml(), OLD)
                    self.assertEqual(sorted(os.listdir(run.folder)),
                                     sorted([os.path.basename(run.program), xharness.KML_FILE]))


def hide(tool):
    def hide_with(server, dialog):
        xharness.run_tool(['xdotool', tool, dialog], server.env)
    return hide_with


def unmap_after_openbox_ends(how):
    """openbox comes, frames the dialog and ends: on SIGKILL it leaves its
    WM_STATE on the dialog behind. Then the dialog is unmapped."""
    def hide_with(server, dialog):
        server.start_window_manager()
        xharness.wait_until(lambda: xharness.framed(dialog, server.env), xharness.TIMEOUT,
                            'openbox to frame the dialog')
        server.end_window_manager(how)
        xharness.wait_until(lambda: not xharness.framed(dialog, server.env), xharness.TIMEOUT,
                            'the dialog handed back to the root')
        hide('windowunmap')(server, dialog)
    return hide_with


class HiddenDialogTest(unittest.TestCase):
    def test_hidden_dialog_shows_again(self):
        cases = [
            ('unmapped', False, hide('windowunmap')),
            # openbox withdraws it, and drops what keeps it above.
            ('unmapped under openbox', True, hide('windowunmap')),
            ('iconified by openbox', True, hide('windowminimize')),
            ('unmapped after openbox was killed', False, unmap_after_openbox_ends(signal.SIGKILL)),
            ('unmapped after openbox ended', False, unmap_after_openbox_ends(signal.SIGTERM)),
        ]
        for name, window_manager, hide_dialog in cases:
            with self.subTest(name):
                server, run, dialog, window = dialog_53(self, window_manager, kml=OLD)
                env = server.env
                watch = xharness.UnmapWatch(self, env, dialog)
                hide_dialog(server, dialog)
                watch.wait()
                self.assertEqual(run.wait_dialog(53), dialog)  # shown again

                # Still a system-modal dialog: openbox, which writes the state it
                # keeps before it shows a window, took it as one; without a
                # manager it goes back above the window by itself.
                state = xharness.run_tool(['xprop', '-id', dialog, '_NET_WM_STATE'], env)
                self.assertRegex(state, r'_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_MODAL')
                self.assertRegex(state, r'_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE')
                xharness.run_tool(['xdotool', 'windowraise', window], env)
                xharness.wait_until(lambda: xharness.above(dialog, window, env),
                                    xharness.TIMEOUT, 'the dialog above the raised window')
                if window_manager:  # openbox gives the raised window the keyboard: its choice
                    xharness.run_tool(['xdotool', 'windowactivate', '--sync', dialog], env)
                run.answer(53, 'n')
                self.assertEqual(run.wait(), 0, run.output())
                self.assertEqual(run.kml(), OLD)


if __name__ == '__main__':
    unittest.main()
