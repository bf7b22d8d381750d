"""The real program under a private Xvfb: whole conversions, and faults of its
two files answered in the error dialog with the keyboard. Each run has its own
X server and its own folder holding a copy of the binary, since the program
works in the folder that holds it; it is started from / to show that."""

import collections
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import xharness

BINARY = os.environ['TASKCONV_BINARY']
TASK, KML = 'vorlandix.xctsk', 'vorlandix.kml'
DIALOG = 'Unhandled Error #'
# Set on a dialog before it is answered. The next dialog usually gets the
# very same window id (the server hands the closed connection's ids out
# again), so only a mark on the window tells an answered box from a new one.
ANSWERED = '_TASKCONV_E2E_ANSWERED'
NOBODY = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups']

HEAD = (b'<?xml version="1.0" encoding="UTF-8"?>\r\r\n'
        b'<kml xmlns="http://www.opengis.net/kml/2.2"><Document><Placemark><LineString>\r\r\n')
TITLE = (b'<tessellate>1</tessellate></LineString><name>quelvarine XC task converter by Tamrovel'
         b'</name></Placemark><Folder><name>Waypoints</name>\r\n')
TAIL = b'</Folder></Document></kml>\r\n'


def waypoint(coordinates, number):
    return (b'<Placemark><Point><coordinates>' + coordinates + b'</coordinates></Point><name>KWF '
            + number + b'</name></Placemark>\r\r\n')


ONE_POINT = b'1.5,2.5,3.5,4.5'
ONE_POINT_KML = (HEAD + b'<coordinates>4.5,3.5,0 </coordinates>\r\r\n' + TITLE
                 + waypoint(b'4.5,3.5,0', b'1') + TAIL)
ONE_POINT_WRITES = 6  # declaration, root, track, title, one waypoint, closing line


class Run:
    """One run of the program: its server, its folder, its process and the
    dialogs it shows."""

    def __init__(self, test, task=None, kml=None, kml_link=None, prefix=()):
        self.test = test
        self.server = xharness.XServer()
        test.addCleanup(self.server.stop)
        self.folder = tempfile.mkdtemp(prefix='taskconv-e2e-')
        test.addCleanup(shutil.rmtree, self.folder)
        os.chmod(self.folder, 0o755)  # reachable when run as another user
        self.binary = shutil.copy(BINARY, self.folder)
        self.kml = os.path.join(self.folder, KML)
        if isinstance(task, bytes):
            self.write(TASK, task)
        elif task is not None:
            os.mkdir(os.path.join(self.folder, TASK))
        if kml is not None:
            self.write(KML, kml)
        if kml_link is not None:
            os.symlink(kml_link, self.kml)
        self.prefix = list(prefix)
        self.process = None

    def write(self, name, data):
        with open(os.path.join(self.folder, name), 'wb') as file:
            file.write(data)

    def start(self):
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(self.prefix + [self.binary], cwd='/', env=self.server.env,
                                        stdin=subprocess.DEVNULL, stdout=self.errors,
                                        stderr=self.errors)
        self.test.addCleanup(self._end)

    def answer(self, number, key):
        """Waits for the dialog of error `number` and answers it with `key`."""
        window = self._wait(f'{DIALOG}{number} - taskconv')
        subprocess.run(['xprop', '-id', str(window), '-f', ANSWERED, '8s', '-set', ANSWERED, '1'],
                       env=self.server.env, check=True, timeout=xharness.TIMEOUT)
        xharness.press_keys(window, key, self.server.env)

    def wait_exit(self):
        """Waits for the process to end by itself, failing on any dialog
        shown meanwhile; returns its exit code."""
        self._wait(None)
        return self.process.returncode

    def kml_bytes(self):
        if not os.path.exists(self.kml):
            return None
        with open(self.kml, 'rb') as file:
            return file.read()

    def _wait(self, title):
        # Polls for either outcome so that a wrong dialog or an early exit
        # fails at once, naming what happened instead.
        found = []

        def ready():
            if self.process.poll() is not None:
                if title is None:
                    return True
                self.test.fail(f'exit {self.process.returncode} while waiting for {title!r}'
                               f'{self._output()}')
            for window, name in self._open_dialogs():
                if name != title:
                    self.test.fail(f'dialog {name!r} while waiting for {title or "the exit"!r}'
                                   f'{self._output()}')
                found.append(window)
                return True
            return False

        xharness.wait_until(ready, xharness.TIMEOUT, title or 'the program to end')
        return found[0] if found else None

    def _open_dialogs(self):
        """(id, title) of every mapped dialog not yet answered."""
        env = self.server.env
        search = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', f'^{DIALOG}'],
                                env=env, capture_output=True, text=True, timeout=xharness.TIMEOUT)
        dialogs = []
        for window in map(int, search.stdout.split()):
            props = subprocess.run(['xprop', '-id', str(window), 'WM_NAME', ANSWERED], env=env,
                                   capture_output=True, text=True, timeout=xharness.TIMEOUT)
            name = re.search(r'^WM_NAME\(STRING\) = "(.*)"$', props.stdout, re.M)
            if props.returncode == 0 and name and f'{ANSWERED}(' not in props.stdout:
                dialogs.append((window, name.group(1)))
        return dialogs

    def _output(self):
        self.errors.seek(0)
        text = self.errors.read().decode(errors='replace').strip()
        return f'; program output: {text}' if text else ''

    def _end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.errors.close()


class NormalRunTest(unittest.TestCase):
    def test_documents(self):
        two_points = b'12, 3,\r\n46.5, 7.25,\r\n46.75, -7.5\r\n'
        cases = [
            ('worked example 1 over a longer old document', ONE_POINT, b'x' * 5000,
             ONE_POINT_KML),
            ('line ends, blanks and a sign dropped', two_points, None,
             HEAD + b'<coordinates>7.25,46.5,0 7.5,46.75,0 </coordinates>\r\r\n' + TITLE
             + waypoint(b'7.25,46.5,0', b'1') + waypoint(b'7.5,46.75,0', b'2') + TAIL),
            ('empty task file', b'', None,
             HEAD + b'<coordinates></coordinates>\r\r\n' + TITLE + TAIL),
        ]
        for name, task, old_kml, expected in cases:
            with self.subTest(name):
                run = Run(self, task=task, kml=old_kml)
                run.start()
                self.assertEqual(run.wait_exit(), 0)
                self.assertEqual(run.kml_bytes(), expected)


Case = collections.namedtuple('Case', 'name task kml answers kml_after', defaults=[None])
OLD = b'<kml>an older document</kml>\r\n'
DIRECTORY = object()
DEV_FULL = object()  # the document as a link to /dev/full: every write fails


class FaultTest(unittest.TestCase):
    """Each run answers its dialogs in order, then must end by itself with
    exit code 0 and no further dialog."""

    def check(self, case, read_only_for=None):
        """With `read_only_for` (a command prefix), the program runs through
        it and the document is read-only for that user."""
        run = Run(self, task=case.task, kml=None if case.kml is DEV_FULL else case.kml,
                  kml_link='/dev/full' if case.kml is DEV_FULL else None,
                  prefix=read_only_for or ())
        if read_only_for is not None:
            self.protect(run.kml, read_only_for)
        run.start()
        for number, key in case.answers:
            run.answer(number, key)
        self.assertEqual(run.wait_exit(), 0)
        if case.kml is DEV_FULL:
            self.assertEqual(os.readlink(run.kml), '/dev/full')
        else:
            self.assertEqual(run.kml_bytes(), case.kml_after)

    def test_missing_or_unreadable_task_file(self):
        # After Yes at the open, file 1 is free: every scan pass fails twice.
        scan_without_file = [(52, 'y'), (52, 'y'), (52, 'n')]
        cases = [
            Case('missing, No: no document made', None, None, [(53, 'n')]),
            Case('missing, No: the document untouched', None, OLD, [(53, 'n')], OLD),
            Case('missing, Yes: the document emptied', None, OLD,
                 [(53, 'y')] + scan_without_file, b''),
            Case('missing, Yes: the document made', None, None,
                 [(53, 'y')] + scan_without_file, b''),
            Case('a directory, No', DIRECTORY, OLD, [(70, 'n')], OLD),
            Case('a directory, Yes: not bound as file 1', DIRECTORY, OLD,
                 [(70, 'y')] + scan_without_file, b''),
        ]
        for case in cases:
            with self.subTest(case.name):
                self.check(case)

    def test_disk_full(self):
        # Every write step fails on its own, one dialog each.
        cases = [
            Case('Yes to each write', ONE_POINT, DEV_FULL, [(75, 'y')] * ONE_POINT_WRITES),
            Case('No at the third write', ONE_POINT, DEV_FULL, [(75, 'y'), (75, 'y'), (75, 'n')]),
        ]
        for case in cases:
            with self.subTest(case.name):
                self.check(case)

    def test_read_only_document(self):
        prefix = self.unprivileged_prefix()
        cases = [
            Case('No', ONE_POINT, OLD, [(70, 'n')], OLD),
            # With file 2 never opened, each write step fails instead.
            Case('Yes', ONE_POINT, OLD, [(70, 'y')] + [(52, 'y')] * ONE_POINT_WRITES, OLD),
        ]
        for case in cases:
            with self.subTest(case.name):
                self.check(case, read_only_for=prefix)

    def unprivileged_prefix(self):
        """The command prefix that runs the program as a user bound by file
        modes: none when this user already is one."""
        if os.geteuid() != 0:
            return []
        probe = subprocess.run(NOBODY + ['true'], capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest(f'running as root and cannot drop privileges: {probe.stderr.strip()}')
        return NOBODY

    def protect(self, kml, prefix):
        """Makes the document read-only for the user `prefix` runs as."""
        os.chmod(kml, 0o444)
        for path, flag in [(os.path.dirname(kml), '-x'), (kml, '-r')]:
            if subprocess.run(prefix + ['test', flag, path]).returncode != 0:
                self.skipTest(f'{path} is out of reach of the unprivileged user')
        if subprocess.run(prefix + ['test', '-w', kml]).returncode == 0:
            self.skipTest('this user may write a read-only file')


if __name__ == '__main__':
    unittest.main()
