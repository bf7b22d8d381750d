"""The real program under the system's limits, signals and odd paths that once
killed it, made it spin or made it work in another folder. One table: each
row starts a run under one condition and checks that it ends by the run's
own rules.

  condition                              the run
  file-size limit below the document     dialog 75 at the writing step; No: exit 0,
                                         the bytes that fitted stay
  no display, standard error a pipe      exit 1, not the signal of the failed
  whose reader has gone                  write of freeglut's message
  1,100 descriptors inherited            window and dialog on descriptors that
                                         select() takes; No: exit 0
  stack limit of 112 KiB                 dialog 53 shows (fontconfig on the
                                         converter thread); No: exit 0
  a lease on the document, on the        each open waits for the holder to give
  task file                              it up; exit 0, the whole document
  program folder deeper than 4,096       its own folder's task file converted;
  bytes, started by a relative path      the folder above gets nothing
  the same started through a link        a message, exit 1, nothing written anywhere
  a user with no process to spare for    "Critical Error #12"; the process idles
  the housekeeping thread                meanwhile; Return: exit 1

Run as a script, this file is the starter of some rows (see _launch)."""

import errno
import fcntl
import os
import resource
import signal
import subprocess
import sys
import time
import unittest

import xharness

SELF = [sys.executable, os.path.abspath(__file__)]

# 400 waypoints: a document of about 48 kB, far above the file-size limit.
FOUR_HUNDRED_POINTS = b''.join(b'%.4f, %.4f,\n' % (46 + i / 1000, 7 + i / 1000)
                               for i in range(400))
FILE_SIZE_LIMIT = 4096

# More than select() can watch (FD_SETSIZE, 1024), so that the first
# descriptor the program opens would lie beyond it.
INHERITED_DESCRIPTORS = 1100
SELECT_LIMIT = 1024
# Room for them and for what the starter and the program open besides.
DESCRIPTOR_LIMIT = INHERITED_DESCRIPTORS + 64

# Under this limit a worker thread on the default stack overflowed inside
# fontconfig as it showed a box. (Below about 64 KiB the GL driver fails on the
# first thread, whose stack the limit sets.)
STACK_LIMIT_KIB = 112

# The longest path execve() takes (PATH_MAX less its terminating zero).
PATH_LIMIT = 4095
OTHER_TASK = b'9.5, 9.5,\n'

# The first thread, the converter and the timer; the housekeeping thread is
# one too many.
THREADS_ALLOWED = 3
# A process that waits uses next to no processor; the wait that spun took a
# whole core.
IDLE_SPAN = 1.0
IDLE_SHARE = 0.1

F_SETLEASE = getattr(fcntl, 'F_SETLEASE', 1024)


class SystemLimitsTest(unittest.TestCase):
    def test_each_condition_ends_the_run_by_its_rules(self):
        self.documents = {}
        conditions = [
            ('file-size limit', self.file_size_limit),
            ('standard error nobody reads, no display', self.unread_standard_error),
            ('many inherited descriptors', self.many_inherited_descriptors),
            ('small stack limit', self.small_stack_limit),
            ('lease on the document', lambda: self.lease('kml', 'read')),
            ('lease on the task file', lambda: self.lease('task', 'write')),
            ('program folder too long to read', lambda: self.deep_folder(through_link=False)),
            ('deep program started through a link', lambda: self.deep_folder(through_link=True)),
            ('no process left for a worker thread', self.no_process_left),
        ]
        for name, condition in conditions:
            # A server of its own, so that what a failed row leaves on screen
            # cannot fail the next.
            with self.subTest(name), xharness.XServer() as server:
                self.env = server.env
                condition()

    # -- The rows --

    def file_size_limit(self):
        run = xharness.Run(self, self.env, task=FOUR_HUNDRED_POINTS,
                           prefix=['prlimit', f'--fsize={FILE_SIZE_LIMIT}'])
        run.answer(75, 'n')
        self.assertEqual(run.wait(), 0, run.output())
        self.assertEqual(run.kml(), self.document(FOUR_HUNDRED_POINTS)[:FILE_SIZE_LIMIT])

    def unread_standard_error(self):
        env = {name: value for name, value in self.env.items() if name != 'DISPLAY'}
        run = xharness.Run(self, env, prefix=SELF + ['unread-stderr'])
        self.assertEqual(run.wait(), 1)

    def many_inherited_descriptors(self):
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        if hard < DESCRIPTOR_LIMIT and os.geteuid() != 0:
            self.skipTest(f'the descriptor limit ({hard}) is below {DESCRIPTOR_LIMIT}')
        run = xharness.Run(self, self.env, prefix=SELF + ['inherit', INHERITED_DESCRIPTORS])
        run.wait_window()
        run.wait_dialog(53)
        descriptors = [int(name) for name in os.listdir(f'/proc/{run.process.pid}/fd')]
        self.assertLess(max(descriptors), SELECT_LIMIT, 'a descriptor select() cannot take')
        run.answer(53, 'n')
        self.assertEqual(run.wait(), 0, run.output())

    def small_stack_limit(self):
        run = xharness.Run(self, self.env,
                           prefix=['sh', '-c', f'ulimit -s {STACK_LIMIT_KIB}; exec "$0"'])
        run.answer(53, 'n')
        self.assertEqual(run.wait(), 0, run.output())

    def lease(self, which, kind):
        """A lease on one of the two files, held by another process that gives
        it up when the open breaks it."""
        run = xharness.Run(self, self.env, task=xharness.SAMPLE, kml=b'old', start=False)
        path = run.kml_path if which == 'kml' else run.task_path
        report = os.path.join(xharness.temporary_folder(self), 'lease')
        holder = xharness.start_process(SELF + ['hold-lease', path, kind, report])
        self.addCleanup(xharness.stop_process, holder)
        xharness.wait_until(lambda: _read(report), xharness.TIMEOUT, 'the lease holder')
        if _read(report) != 'held':
            self.skipTest(f'no lease on this file system: {_read(report)}')
        run.start()
        self.assertEqual(run.wait(), 0, run.output())
        self.assertEqual(run.kml(), self.document(xharness.SAMPLE))
        self.assertEqual(holder.wait(timeout=xharness.TIMEOUT), 0)
        self.assertEqual(_read(report), 'held, broken')

    def deep_folder(self, through_link):
        """The program and a task file in a folder whose full path is longer
        than the system reports; the folder above holds a task file of its
        own. The run starts there, by a relative path or a link."""
        program = _deep_program_path()
        started_as = './link' if through_link else program
        run = xharness.Run(self, self.env, task=OTHER_TASK,
                           prefix=['sh', '-c', f'exec {started_as}'], start=False)
        self.assertGreater(len(os.path.join(run.folder, program)), PATH_LIMIT)
        _make_deep_folder(run.folder, program, run.program, xharness.SAMPLE)
        if through_link:
            os.symlink(program, os.path.join(run.folder, 'link'))
        run.start()
        deep = os.path.dirname(program)
        if through_link:
            self.assertEqual(run.wait(), 1)
            self.assertIn('cannot find the folder that holds the program', run.output())
            self.assertIsNone(_read_below(run.folder, deep, xharness.KML_FILE))
        else:
            self.assertEqual(run.wait(), 0, run.output())
            self.assertEqual(_read_below(run.folder, deep, xharness.KML_FILE),
                             self.document(xharness.SAMPLE))
        self.assertIsNone(run.kml(), 'the folder above got a document')

    def no_process_left(self):
        """As a user with no other processes, allowed only THREADS_ALLOWED: the
        housekeeping thread cannot start."""
        as_other_user = _other_user_prefix(self)
        run = xharness.Run(self, self.env, prefix=['prlimit', f'--nproc={THREADS_ALLOWED}']
                           + as_other_user)
        box = xharness.wait_window('^Critical Error #12$', self.env)
        before = xharness.cpu_seconds(run.process.pid)
        start = time.monotonic()
        time.sleep(IDLE_SPAN)
        used = xharness.cpu_seconds(run.process.pid) - before
        share = used / (time.monotonic() - start)
        self.assertLess(share, IDLE_SHARE, f'the waiting process used {share:.0%} of a core')
        xharness.press_keys(box, 'Return', self.env)
        self.assertEqual(run.wait(), 1, run.output())

    # -- Helpers --

    def document(self, task):
        """The document of `task` from a run under no condition (on the row's
        server: the first row that needs it makes it)."""
        if task not in self.documents:
            run = xharness.Run(self, self.env, task=task)
            self.assertEqual(run.wait(), 0, run.output())
            self.documents[task] = run.kml()
        return self.documents[task]


def _read(path):
    try:
        with open(path) as file:
            return file.read().strip()
    except FileNotFoundError:
        return ''


def _deep_program_path():
    """A relative path of the program as long as execve() takes, through
    folders whose names each keep within the file system's limit."""
    name = 'taskconv'
    room = PATH_LIMIT - len(name) - 1
    names = []
    while room > 0:
        length = min(99, room)
        names.append('d' * length)
        room -= length + 1
    return '/'.join(names + [name])


def _make_deep_folder(top, path, program, task):
    """Makes the folders of `path` under `top`, one name at a time, and puts
    a copy of `program` at `path` and the task file `task` beside it."""
    *names, name = path.split('/')
    folder = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for step in names:
            os.mkdir(step, dir_fd=folder)
            inner = os.open(step, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = inner
        with open(program, 'rb') as source:
            _write_at(folder, name, source.read(), 0o755)
        _write_at(folder, xharness.TASK_FILE, task, 0o644)
    finally:
        os.close(folder)


def _write_at(folder, name, data, mode):
    file = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode, dir_fd=folder)
    with os.fdopen(file, 'wb') as out:
        out.write(data)


def _read_below(top, relative, name):
    """The bytes of `name` in the folder `relative` under `top`, reached one
    name at a time; None when there is no such file."""
    folder = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for step in relative.split('/'):
            inner = os.open(step, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = inner
        try:
            file = os.open(name, os.O_RDONLY, dir_fd=folder)
        except FileNotFoundError:
            return None
        with os.fdopen(file, 'rb') as source:
            return source.read()
    finally:
        os.close(folder)


def _other_user_prefix(test):
    """setpriv as a user that no process has, so that the user's process count
    is the program's alone. Skips where that cannot be had."""
    if os.geteuid() != 0:
        test.skipTest('only root can start the program as a user with no other processes')
    used = set()
    for entry in os.listdir('/proc'):
        try:
            with open(f'/proc/{entry}/status') as status:
                used.update(int(uid) for line in status if line.startswith('Uid:')
                            for uid in line.split()[1:])
        except (FileNotFoundError, NotADirectoryError, ProcessLookupError, PermissionError):
            continue
    with open('/etc/passwd') as passwd:
        used.update(int(line.split(':')[2]) for line in passwd if line.count(':') >= 3)
    uid = 200000 + os.getpid() % 100000
    while uid in used:
        uid += 1
    # A change of user clears the parent-death signal: keep it.
    prefix = ['setpriv', f'--reuid={uid}', f'--regid={uid}', '--clear-groups',
              '--pdeathsig=keep']
    probe = subprocess.run(prefix + ['true'], capture_output=True, text=True)
    if probe.returncode != 0:
        test.skipTest(f'cannot change user: {probe.stderr.strip()}')
    return prefix


# ---- The starter of some rows, run as a script ---------------------------------

def _exec(argv):
    # As an ordinary starter would: Python itself ignores both.
    for signum in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(signum, signal.SIG_DFL)
    os.execv(argv[0], argv)


def _unread_standard_error(argv):
    """Starts argv with standard error a pipe whose reader has gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    os.dup2(write_end, 2)
    os.close(write_end)
    _exec(argv)


def _inherit(count, argv):
    """Starts argv with `count` more descriptors open and inheritable."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < DESCRIPTOR_LIMIT:
        resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTOR_LIMIT, max(hard, DESCRIPTOR_LIMIT)))
    for _ in range(count):
        os.set_inheritable(os.open(os.devnull, os.O_RDONLY), True)
    _exec(argv)


def _hold_lease(path, kind, report):
    """Takes a lease on `path` and gives it up at the first break; reports to
    the file `report`: "held", then "held, broken"; or why there is none."""
    lease = fcntl.F_RDLCK if kind == 'read' else fcntl.F_WRLCK
    file = os.open(path, os.O_RDONLY)
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGIO})
    try:
        fcntl.fcntl(file, F_SETLEASE, lease)
    except OSError as error:
        _report(report, f'refused: {errno.errorcode.get(error.errno, error.errno)}')
        return 1
    _report(report, 'held')
    if signal.sigtimedwait({signal.SIGIO}, xharness.RUN_TIMEOUT) is None:
        return 1
    fcntl.fcntl(file, F_SETLEASE, fcntl.F_UNLCK)
    _report(report, 'held, broken')
    return 0


def _report(path, text):
    with open(path + '.new', 'w') as file:
        file.write(text)
    os.replace(path + '.new', path)


def _launch(argv):
    command, args = argv[0], argv[1:]
    if command == 'unread-stderr':
        _unread_standard_error(args)
    elif command == 'inherit':
        _inherit(int(args[0]), args[1:])
    elif command == 'hold-lease':
        return _hold_lease(*args)
    raise SystemExit(f'unknown command {command!r}')


if __name__ == '__main__':
    if len(sys.argv) > 1 and not sys.argv[1].startswith('-'):
        sys.exit(_launch(sys.argv[1:]))
    unittest.main()
