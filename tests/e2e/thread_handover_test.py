"""One run that passes work between all four threads, under a private Xvfb:
a pause key taken while an error dialog waits, the hold ended by the lock-key
watch, full screen, and Break while a dialog waits. The sanitizer stage runs
it in its ThreadSanitizer build; that each key holds or ends a run is checked
in keys_test."""

import os
import shutil
import subprocess
import tempfile
import unittest

import xharness

BINARY = os.environ['TASKCONV_BINARY']
FRAME_SIZE = (640, 480)
SCREEN_SIZE = (1280, 1024)


def dialog(number):
    return xharness.exact(f'Unhandled Error #{number} - taskconv')


class ThreadHandoverTest(unittest.TestCase):
    def setUp(self):
        server = xharness.XServer()
        self.addCleanup(server.stop)
        self.env = server.env
        folder = tempfile.mkdtemp(prefix='taskconv-handover-')
        self.addCleanup(shutil.rmtree, folder, True)
        self.kml = os.path.join(folder, 'vorlandix.kml')
        program = shutil.copy(BINARY, folder)
        self.errors = tempfile.TemporaryFile()
        self.addCleanup(self.errors.close)
        # No task file: the run stops in "File not found", then in the scan's
        # "Bad file name or number", and waits in each until it is answered.
        self.process = subprocess.Popen([program], cwd=folder, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=self.errors,
                                        stderr=self.errors)
        self.addCleanup(self.end)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def output(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors='replace')

    def keys_at(self, window, keys):
        # With no window manager the focus goes only where it is put: each
        # dialog takes it when it appears, and the program's window may cover
        # a dialog, so keys rather than the pointer.
        self.run_tool('xdotool', 'windowfocus', '--sync', window)
        xharness.press_keys(window, keys, self.env)

    def run_tool(self, *argv):
        # xdotool returns once the server has carried its requests out.
        subprocess.run([str(arg) for arg in argv], env=self.env, check=True,
                       timeout=xharness.TIMEOUT)

    def wait_size(self, window, expected):
        xharness.wait_until(lambda: xharness.geometry(window, self.env)[2:] == expected,
                            xharness.TIMEOUT, f'the window at {expected}')

    def test_pause_across_a_dialog_then_break_while_one_waits(self):
        env = self.env
        not_found = xharness.wait_window(dialog(53), env)
        window = xharness.wait_window('^Untitled$', env)

        # The window thread takes its events in order: once it has set the
        # window back to the frame's size, it has taken the pause before.
        self.keys_at(window, 'Pause')
        self.run_tool('xdotool', 'windowsize', window, 800, 600)
        self.wait_size(window, FRAME_SIZE)
        self.keys_at(not_found, 'y')  # the converter goes on into the hold
        # Turning Num Lock on is a key press that only the housekeeping
        # thread's lock-key watch reports; it ends the hold, and the scan
        # then fails on the file that never opened.
        self.run_tool('xdotool', 'key', 'Num_Lock')
        bad_file = xharness.wait_window(dialog(52), env)

        # Break, then full screen to know it is in: the shutdown has been
        # asked for and waits for the converter, which waits for the answer.
        self.keys_at(window, ['ctrl+Pause', 'alt+Return'])
        self.wait_size(window, SCREEN_SIZE)
        self.assertIsNone(self.process.poll(), self.output())
        self.keys_at(bad_file, 'y')
        try:
            code = self.process.wait(timeout=xharness.TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail('the run did not end after the answer' + self.output())
        self.assertEqual(code, 0, self.output())
        with open(self.kml, 'rb') as f:
            self.assertEqual(f.read(), b'', 'file 2 opened, nothing written')


if __name__ == '__main__':
    unittest.main()
