"""The real program under a private Xvfb: whole conversions, and faults of its
two files answered in the error dialog with the keyboard. Each run has its own
X server and its own folder holding a copy of the binary, since the program
works in the folder that holds it; it is started from / to show that."""

import collections
import os
import shutil
import subprocess
import unittest

import xharness
from xharness import DIRECTORY, FIFO

NOBODY = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups',
          '--pdeathsig=keep']  # a change of user clears the parent-death signal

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
EMPTY_TASK_KML = HEAD + b'<coordinates></coordinates>\r\r\n' + TITLE + TAIL


def run_from_root(test, **kwargs):
    """A run on a server of its own, started from / (the program works in the
    folder that holds it); not started yet."""
    env = xharness.server_for(test).env
    return xharness.Run(test, env, cwd='/', start=False, **kwargs)


class NormalRunTest(unittest.TestCase):
    def test_documents(self):
        two_points = b'12, 3,\r\n46.5, 7.25,\r\n46.75, -7.5\r\n'
        cases = [
            ('worked example 1 over a longer old document', ONE_POINT, b'x' * 5000,
             ONE_POINT_KML),
            ('line ends, blanks and a sign dropped', two_points, None,
             HEAD + b'<coordinates>7.25,46.5,0 7.5,46.75,0 </coordinates>\r\r\n' + TITLE
             + waypoint(b'7.25,46.5,0', b'1') + waypoint(b'7.5,46.75,0', b'2') + TAIL),
            ('empty task file', b'', None, EMPTY_TASK_KML),
        ]
        for name, task, old_kml, expected in cases:
            with self.subTest(name):
                run = run_from_root(self, task=task, kml=old_kml).start()
                self.assertEqual(run.wait(), 0)
                self.assertEqual(run.kml(), expected)


Case = collections.namedtuple('Case', 'name task kml answers kml_after', defaults=[None])
OLD = b'<kml>an older document</kml>\r\n'
DEV_FULL = object()  # the document as a link to /dev/full: every write fails


class FaultTest(unittest.TestCase):
    """Each run answers its dialogs in order, then must end by itself with
    exit code 0 and no further dialog."""

    def check(self, case, read_only_for=None):
        """With `read_only_for` (a command prefix), the program runs through
        it and the document is read-only for that user."""
        run = run_from_root(self, task=case.task, kml=None if case.kml is DEV_FULL else case.kml,
                            kml_link='/dev/full' if case.kml is DEV_FULL else None,
                            prefix=read_only_for or ())
        if read_only_for is not None:
            self.protect(run.kml_path, read_only_for)
        run.start()
        for number, key in case.answers:
            run.answer(number, key)
        self.assertEqual(run.wait(), 0)
        if case.kml is DEV_FULL:
            self.assertEqual(os.readlink(run.kml_path), '/dev/full')
        else:
            self.assertEqual(run.kml(), case.kml_after)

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


class UnansweredDialogTest(unittest.TestCase):
    """An error dialog that cannot be shown asks nobody: it must end the run
    as No does, with exit code 1, leaving its words on standard error."""

    def test_dialog_that_cannot_be_shown_ends_the_run_with_1(self):
        server = xharness.server_for(self, auth=True)
        # The program's own copy of the cookie, taken away while dialog #53
        # waits: its next box cannot connect, its window and tools still can.
        cookie = os.path.join(xharness.temporary_folder(self), 'cookie')
        shutil.copy(server.auth_file, cookie)
        run = xharness.Run(self, server.env, task=None, kml=OLD,
                           program_env=dict(server.env, XAUTHORITY=cookie))
        run.wait_dialog(53)
        os.remove(cookie)
        run.answer(53, 'y')  # the document is emptied; the scan's first check fails
        self.assertEqual(run.wait(), 1)
        self.assertEqual(run.kml(), b'')
        self.assertIn('Unhandled Error #52 - taskconv\n'
                      'Line: 12 (in main module) Bad file name or number Continue?\n',
                      run.output())
        self.assertEqual(run.output().count('Unhandled Error'), 1, 'the run went on asking')


class NamedPipeTest(unittest.TestCase):
    """A named pipe with no one at its other end in place of a file: its open
    must not wait for the other end, or the converter never reaches its next
    step check and a close of the window never ends the run."""

    def test_task_file_no_one_writes_to_is_an_empty_task(self):
        run = run_from_root(self, task=FIFO, kml=OLD).start()
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.kml(), EMPTY_TASK_KML)

    def test_document_no_one_reads(self):
        # A pipe with no reader is refused for writing: 68, "Device unavailable".
        cases = [
            ('No', ONE_POINT, False, 'n'),
            ('window closed, then Yes', ONE_POINT, True, 'y'),
            ('window closed, then No', ONE_POINT, True, 'n'),
            ('task file a pipe too; window closed, then Yes', FIFO, True, 'y'),
        ]
        for name, task, close, key in cases:
            with self.subTest(name):
                run = run_from_root(self, task=task, kml=FIFO).start()
                run.wait_dialog(68)
                if close:
                    window = xharness.wait_window('^Untitled$', run.env)
                    xharness.request_close(window, run.env)
                    xharness.sync_window(window, run.env)  # the close has been read
                run.answer(68, key)
                self.assertEqual(run.wait(), 0)
                self.assertIs(run.kml(), FIFO)


if __name__ == '__main__':
    unittest.main()
