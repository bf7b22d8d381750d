"""The one harness of the end-to-end tests: a private X server, the program run
in a folder of its own, and its windows and dialogs driven with xdotool.

    class ExampleTest(unittest.TestCase):
        def test_close_during_the_scan(self):
            env = xharness.server_for(self).env
            run = xharness.Run(self, env, task=xharness.SAMPLE, endless=True)
            window = xharness.wait_window('^Untitled$', env)
            run.wait_scanning()
            xharness.request_close(window, env)
            self.assertEqual(run.wait(), 0)
            self.assertEqual(run.kml(), b'')

Servers and processes
  XServer(window_manager=False, auth=False)
      A private Xvfb (1280x1024x24, no key auto-repeat, no reset when its
      last client leaves); .display, .env (os.environ with its DISPLAY),
      .stop(); a context manager. With window_manager=True an openbox runs on
      it, managing windows once the constructor returns.
      .start_window_manager() starts one later; .end_window_manager(how)
      ends it with the signal `how` (SIGTERM: it hands its windows back).
      With auth=True it admits only clients that present the cookie in
      .auth_file (.env points XAUTHORITY to it).
  server_for(test, **kwargs)  an XServer stopped at the end of `test`.
  start_process(argv, env, death_signal=SIGKILL, **popen_args), stop_process(p)
      Popen for a process that must not outlive the tests: it gets a
      parent-death signal, and whatever still runs when the test process ends
      (a failure, SIGTERM, SIGHUP) is ended then.
  temporary_folder(test)  a fresh folder, removed at the end of `test`. All of
      them live in one folder per test process, removed at its exit, or by
      the next test process if this one was killed outright.

The program (BINARY, from $TASKCONV_BINARY; SAMPLE: the sample task file;
under_address_sanitizer(): whether BINARY is an AddressSanitizer build;
cpu_seconds(pid): the processor time a process has used)
  Run(test, env, task=None, kml=None, kml_link=None, endless=False, prefix=(),
      cwd=None, start=True, name='taskconv', program_env=None)
      A copy of the program, named `name`, in a fresh folder (its dialogs are
      found by their UTF-8 titles); `task` is the task file (bytes,
      DIRECTORY for a folder of that name, FIFO for a named pipe no one writes
      to, None for none: the run then waits in the "File not found" dialog),
      `kml` an old document (FIFO: a named pipe no one reads), `kml_link` a
      link in its place. endless=True makes the task file never end by
      itself: after `task` come 64 GiB of a hole (zero bytes, which the scan
      drops), so the run is still scanning whenever the test acts, on any
      machine. `prefix` goes before the program (e.g. setpriv), `cwd` is where
      it starts (default its folder), `program_env` its environment (default
      `env`, which the tools that drive it use). The process and the folder go
      at the end of `test`.
    .start()           starts it (done by the constructor unless start=False)
    .wait(timeout)     its exit code, failing at once on any dialog shown meanwhile
    .kml()             the document's bytes, None while it does not exist, FIFO
                       while it is a named pipe
    .output()          what it wrote to stdout and stderr
    .wait_window()     the id of its window, once mapped; fails at once on its exit
    .wait_dialog(n)    the id of the unanswered dialog of error n; fails at once
                       on another dialog or the program's exit
    .answer(n, key=None, button=None, focus=False)
                       answers that dialog with keys or a click on a button
    .wait_scanning()   until the document is made (empty) and the converter works
    .wait_held()       until the converter thread sleeps and idles (held)
    .wait_not_held()   until the converter thread is mostly awake (not held)
    .wait_ending()     until the shutdown has begun (the timer thread is gone)
                       while the run still waits for something
    .end_task_file()   lets an endless task file end, so that a held scan ends
                       with the document of `task` once it is let go
    .converter_cpu_seconds()
    .resident_bytes()  the process's resident memory
    .wait_window_thread_on_server()  until the window thread waits for a reply
                       from the X server (which one held by a ServerGrab never
                       gives); x86-64 only (SERVER_WAITS_SEEN)

The message box alone (DRIVER: the show_message_box driver beside BINARY)
  MessageBox(test, env, style, title, text=BOX_TEXT, owner=0, wait=True)
      One driver process showing one real box (styles MB_OK, MB_YES_NO,
      MB_SYSTEM_MODAL); .window once it is on screen (wait=True); .answer(),
      the button code it returned (ID_OK, ID_YES, ID_NO).

Windows (ids are ints)
  wait_window, exact, focused_window, give_focus, wait_focus, press_keys, click, geometry,
  children, request_close, destroy_window, resize, move,
  sync_window (every event before it handled),
  colour_pixels, key_is_down, num_lock_on, run_tool, wait_until
  stack_places(env, *windows)  where the top-level window holding each one
                     stands among the screen's top-level windows, 0 the lowest
  above(upper, lower, env)     whether `upper` is stacked over `lower`
  RestackCounter(test, env)    counts restacks, moves and resizes of top-level
                     windows from its start; .stop() gives the count
  UnmapWatch(test, env, window)  watches the window from its start; .wait()
                     returns once it has been unmapped since (even if mapped
                     again at once)
  text_property(window, name, env)  the bytes of an 8-bit property (WM_NAME...)
  framed(window, env)          whether a window manager holds it in a frame
  SelfRaisingWindow(test, env) a full-screen ordinary window that raises
                     itself whenever it is covered, mapped when this returns;
                     .window its id; .stop() closes it and gives how many
                     times it raised itself
  KeyFlood(test, env, key)     taps a key from the keyboard (XTEST) as fast as
                     the server takes them, from its start; .stop() gives
                     the number of taps
  key_burst(key, taps, env)    that many taps, back to back; returns once the
                     server has taken them
  tap_keys(keys, gap_ms, env)  taps each key, `gap_ms` ms after the one before
  ServerGrab(test, env, window, keys, size)  grabs the server, then taps `keys`
                     (XTEST) and resizes `window` to `size` in the grab, the
                     program getting their events at once; every other
                     client's requests wait until .stop() lets go
  move_keysym(keysym, replacement, env)  in the server's keyboard map, the
                     key of `keysym` gives `replacement` and a key that gave
                     nothing gives `keysym`
  move_modifier(key, modifier, env)  the key of keysym `key` leaves its
                     modifiers for `modifier` ('mod3', ...)
  keyboard_map_changes(count, env)  changes the keyboard map `count` times
                     (one key's keysym, to and fro); returns once all are made
  (The server keeps a changed map only while a client is connected: change
  it while the program runs.)

Every wait is bounded (TIMEOUT, in seconds) and fails with TimeoutError, so a
hang fails the test instead of stalling the run. The Xlib work that no
command-line tool does runs in a helper process (this file run as a script): an
X error ends only the helper, and the test fails with the error's text.
"""

import atexit
import ctypes
import ctypes.util
import os
import platform
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

TIMEOUT = 20.0
# A whole run once the test lets it go, on a slow or loaded machine.
RUN_TIMEOUT = 60.0
_POLL_INTERVAL = 0.02

BINARY = os.environ.get('TASKCONV_BINARY', '')
TASK_FILE, KML_FILE = 'vorlandix.xctsk', 'vorlandix.kml'
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'examples',
                       TASK_FILE), 'rb') as _sample:
    SAMPLE = _sample.read()
DRIVER = os.path.join(os.path.dirname(BINARY), 'show_message_box')
DIRECTORY = object()  # Run(task=DIRECTORY): a folder where the task file would be
FIFO = object()  # Run(task=FIFO) or Run(kml=FIFO): a named pipe in place of the file
ENDLESS_SIZE = 64 << 30
FRAME_SIZE = (640, 480)
DIALOG = 'Unhandled Error #'
# Set on a dialog before it is answered. The next dialog usually gets the very
# same window id (the server hands a closed connection's ids out again), so
# only a mark on the window tells an answered box from a new one.
ANSWERED = '_TASKCONV_E2E_ANSWERED'

# A held converter sleeps between its looks at the flags; a scanning one never
# sleeps and keeps a CPU busy whenever it gets one.
IDLE_WINDOW = 0.3
IDLE_CPU = 0.05
_CLOCK_TICKS = os.sysconf('SC_CLK_TCK')
# What /proc/PID/task/TID/syscall shows for a thread in poll() with no time
# limit (x86-64: call 7, its int timeout -1), as xcb waits for the server.
_SYS_POLL = '7'
_NO_TIME_LIMIT = 0xFFFFFFFF
# Where those numbers hold: elsewhere wait_window_thread_on_server() cannot tell.
SERVER_WAITS_SEEN = platform.machine() == 'x86_64'

# The message box's styles and answers.
MB_OK, MB_YES_NO, MB_SYSTEM_MODAL = 0x0, 0x4, 0x1000
ID_OK, ID_YES, ID_NO = 1, 6, 7
BOX_TEXT = 'Line: 3 (in main module)\nFile not found\nContinue?'


# ---- Processes that end with the tests -------------------------------------

_live = []  # processes of start_process() not yet ended, oldest first
_PR_SET_PDEATHSIG = 1


class Terminated(KeyboardInterrupt):
    """SIGTERM or SIGHUP reached the test process. A KeyboardInterrupt, so that
    unittest stops the whole run instead of going on with the next test; the
    processes and folders still there are ended at the interpreter's exit."""


def _die_with_parent(death_signal):
    libc = ctypes.CDLL(None)
    parent = os.getpid()

    def preexec():
        libc.prctl(_PR_SET_PDEATHSIG, int(death_signal), 0, 0, 0)
        if os.getppid() != parent:  # the parent died before the signal was set
            os._exit(1)

    return preexec


def start_process(argv, env=None, death_signal=signal.SIGKILL, **popen_args):
    """Popen(argv, env=env, **popen_args) for a process that must not outlive
    the test process: it gets `death_signal` when the test process dies, and is
    ended at its exit if still running. End it with stop_process()."""
    popen_args.setdefault('stdin', subprocess.DEVNULL)
    process = subprocess.Popen([_arg(arg) for arg in argv], env=env,
                               preexec_fn=_die_with_parent(death_signal), **popen_args)
    process.stop_signal = death_signal
    _live.append(process)
    return process


def _arg(arg):
    """A command-line argument: bytes and text as they are, numbers as text."""
    return arg if isinstance(arg, (str, bytes)) else str(arg)


def stop_process(process):
    """Ends a process of start_process() with its signal (SIGKILL after 10 s);
    harmless on one that has ended."""
    if process.poll() is None:
        process.send_signal(process.stop_signal)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    if process in _live:
        _live.remove(process)


def _raise_terminated(signum, _frame):
    raise Terminated(f'signal {signal.Signals(signum).name}')


def _end_everything():
    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, signal.SIG_IGN)
    for process in reversed(list(_live)):
        stop_process(process)
    if _session_folder is not None:
        shutil.rmtree(_session_folder, ignore_errors=True)


# ---- Temporary folders -----------------------------------------------------

# One folder per test process holds every folder the tests make, so that one
# removal at the exit catches what a test could not remove itself.
_SESSION_PREFIX = 'taskconv-e2e.'
_session_folder = None


def _session():
    global _session_folder
    if _session_folder is None:
        _remove_stale_sessions()
        _session_folder = tempfile.mkdtemp(prefix=f'{_SESSION_PREFIX}{os.getpid()}.')
        os.chmod(_session_folder, 0o755)  # reachable when the program runs as another user
    return _session_folder


def _remove_stale_sessions():
    """Removes the session folders of test processes that were killed outright."""
    pattern = re.compile(re.escape(_SESSION_PREFIX) + r'(\d+)\.')
    root = tempfile.gettempdir()
    for name in os.listdir(root):
        found = pattern.match(name)
        if found and not _alive(int(found.group(1))):
            shutil.rmtree(os.path.join(root, name), ignore_errors=True)


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def temporary_folder(test, prefix='taskconv-'):
    """A fresh folder (mode 755), removed at the end of `test` or else at the
    exit of the test process."""
    folder = tempfile.mkdtemp(prefix=prefix, dir=_session())
    os.chmod(folder, 0o755)
    test.addCleanup(shutil.rmtree, folder, True)
    return folder


# ---- The X server ----------------------------------------------------------

class XServer:
    """A private Xvfb (1280x1024, 24 bits) on a display number it picks itself;
    see the top of this file."""

    def __init__(self, window_manager=False, auth=False, timeout=TIMEOUT):
        self._processes = []
        self._auth_folder = None
        self._window_manager = None
        read_end, write_end = os.pipe()
        try:
            # No auto-repeat: how long a key stays down between xdotool's press
            # and release depends on the machine's load, and a repeat would
            # land on whatever window has the focus next. No reset: one when a
            # helper such as xdotool leaves just as the program starts makes
            # the program's first connection fail, and a reset forgets keys
            # held down and lock toggles.
            argv = ['Xvfb', '-displayfd', write_end, '-screen', '0', '1280x1024x24',
                    '-nolisten', 'tcp', '-r', '-noreset']
            if auth:
                self._auth_folder = tempfile.mkdtemp(prefix='xauth-', dir=_session())
                self.auth_file = os.path.join(self._auth_folder, 'cookie')
                _write_cookie_file(self.auth_file)
                argv += ['-auth', self.auth_file]
            # SIGTERM, not SIGKILL: Xvfb then removes its lock file and socket.
            self._processes.append(start_process(
                argv, death_signal=signal.SIGTERM, pass_fds=(write_end,),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        finally:
            os.close(write_end)
        try:
            self.display = ':' + _read_line(read_end, timeout, 'Xvfb to report its display')
            self.env = dict(os.environ, DISPLAY=self.display)
            if auth:
                self.env['XAUTHORITY'] = self.auth_file
            if window_manager:
                self._start_window_manager(timeout)
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)

    def _start_window_manager(self, timeout):
        self._window_manager = start_process(
            ['openbox', '--sm-disable'], env=self.env, death_signal=signal.SIGTERM,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._processes.append(self._window_manager)
        # openbox announces itself before it has finished starting, and a window
        # mapped in between is never managed: wait until a probe window is.
        _xlib_helper(self.env, 'wait-managed', timeout, timeout=timeout + TIMEOUT)

    def start_window_manager(self, timeout=TIMEOUT):
        """Starts openbox on a server that runs none; once this returns it
        manages new windows, and has framed those mapped before."""
        self._start_window_manager(timeout)

    def end_window_manager(self, how=signal.SIGTERM):
        """Ends the openbox of this server with the signal `how` and waits for
        its exit: on SIGTERM it hands its windows back itself, on SIGKILL the
        X server does (once it sees the connection close, after this returns)."""
        manager = self._window_manager
        manager.stop_signal = how
        stop_process(manager)
        self._processes.remove(manager)
        self._window_manager = None

    def stop(self):
        for process in reversed(self._processes):
            stop_process(process)
        self._processes = []
        if self._auth_folder is not None:
            shutil.rmtree(self._auth_folder, ignore_errors=True)
            self._auth_folder = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def _write_cookie_file(path):
    """An authority file of one cookie for every address and display (the
    wildcard family): Xvfb takes its cookie from it, and a client given it
    connects."""
    def field(data):
        return struct.pack('>H', len(data)) + data

    with open(path, 'wb') as file:
        file.write(struct.pack('>H', 0xFFFF) + field(b'') + field(b'')
                   + field(b'MIT-MAGIC-COOKIE-1') + field(os.urandom(16)))


def server_for(test, **kwargs):
    """An XServer(**kwargs) stopped at the end of `test`."""
    server = XServer(**kwargs)
    test.addCleanup(server.stop)
    return server


# ---- The program -----------------------------------------------------------

class Run:
    """One run of the program in a folder of its own; see the top of this file."""

    def __init__(self, test, env, task=None, kml=None, kml_link=None, endless=False,
                 prefix=(), cwd=None, start=True, name='taskconv', program_env=None):
        self.test = test
        self.env = env
        self.program_env = program_env or env
        self.folder = temporary_folder(test, 'run-')
        self.name = name
        self.program = shutil.copy(BINARY, os.path.join(self.folder, name))
        self.task_path = os.path.join(self.folder, TASK_FILE)
        self.kml_path = os.path.join(self.folder, KML_FILE)
        self.task = task
        if task is DIRECTORY:
            os.mkdir(self.task_path)
        elif task is FIFO:
            os.mkfifo(self.task_path)
        elif task is not None:
            with open(self.task_path, 'wb') as file:
                file.write(task)
            if endless:
                os.truncate(self.task_path, ENDLESS_SIZE)
        if kml is FIFO:
            os.mkfifo(self.kml_path)
        elif kml is not None:
            with open(self.kml_path, 'wb') as file:
                file.write(kml)
        if kml_link is not None:
            os.symlink(kml_link, self.kml_path)
        self.prefix = list(prefix)
        self.cwd = cwd or self.folder
        self.process = None
        self._converter = None
        if start:
            self.start()

    def start(self):
        self._output = tempfile.TemporaryFile()
        self.test.addCleanup(self._output.close)
        self.process = start_process(self.prefix + [self.program], env=self.program_env,
                                     cwd=self.cwd, stdout=self._output, stderr=self._output)
        self.test.addCleanup(stop_process, self.process)
        return self

    def kml(self):
        try:
            if stat.S_ISFIFO(os.lstat(self.kml_path).st_mode):
                return FIFO  # reading it would wait for a writer
            with open(self.kml_path, 'rb') as file:
                return file.read()
        except FileNotFoundError:
            return None

    def output(self):
        self._output.seek(0)
        return self._output.read().decode(errors='replace')

    def wait(self, timeout=RUN_TIMEOUT):
        """Waits for the program to end by itself; returns its exit code. Fails
        at once on a dialog that shows meanwhile."""
        self._wait_for(None, timeout)
        return self.process.returncode

    def wait_window(self, timeout=TIMEOUT):
        """The program's window "Untitled", once it is mapped; fails at once
        on the program's exit."""
        found = []

        def mapped():
            self._running_check('the run ended before its window showed')
            search = run_tool(['xdotool', 'search', '--onlyvisible', '--name', '^Untitled$'],
                              self.env, check=False)
            found.extend(map(int, search.split()))
            return bool(found)

        wait_until(mapped, timeout, 'the window "Untitled"')
        return found[0]

    def wait_dialog(self, number, timeout=TIMEOUT):
        """The unanswered dialog of error `number`, once it shows; fails at once
        on another dialog or the program's exit."""
        return self._wait_for(f'{DIALOG}{number} - {self.name}', timeout)

    def answer(self, number, key=None, button=None, focus=False):
        """Answers the dialog of error `number`: with `key` (press_keys; focus
        puts the keyboard focus on it first) or by a click on its button
        named `button`."""
        window = self.wait_dialog(number)
        run_tool(['xprop', '-id', window, '-f', ANSWERED, '8s', '-set', ANSWERED, '1'], self.env)
        if button is not None:
            click(children(window, self.env)[button], self.env)
            return
        if focus:
            give_focus(window, self.env)
        press_keys(window, key, self.env)

    def _wait_for(self, title, timeout):
        # Either outcome ends the wait, so that a wrong dialog or an early exit
        # fails at once, naming what happened.
        found = []

        def ready():
            if self.process.poll() is not None:
                if title is None:
                    return True
                raise AssertionError(f'exit {self.process.returncode} while waiting for '
                                     f'{title!r}{self._described_output()}')
            for window, name in self._open_dialogs():
                if name != title:
                    raise AssertionError(f'dialog {name!r} while waiting for '
                                         f'{title or "the exit"!r}{self._described_output()}')
                found.append(window)
                return True
            return False

        try:
            wait_until(ready, timeout, title or 'the program to end')
        except TimeoutError as error:
            raise TimeoutError(f'{error}{self._described_output()}') from None
        return found[0] if found else None

    def _open_dialogs(self):
        """(id, title) of every mapped dialog not yet answered."""
        if not self.env.get('DISPLAY'):
            return []
        search = run_tool(['xdotool', 'search', '--onlyvisible', '--name', f'^{DIALOG}'],
                          self.env, check=False)
        dialogs = []
        for window in map(int, search.split()):
            props = subprocess.run(_xprop_bytes_argv(window, '_NET_WM_NAME', ANSWERED),
                                   env=self.env, capture_output=True, text=True, timeout=TIMEOUT)
            name = _property_bytes(props.stdout, '_NET_WM_NAME')
            if props.returncode == 0 and name is not None and f'{ANSWERED}(' not in props.stdout:
                dialogs.append((window, name.decode(errors='replace')))
        return dialogs

    def _described_output(self):
        text = self.output().strip()
        return f'; program output: {text}' if text else ''

    # -- The converter thread, found by its name --

    def _converter_file(self, name):
        if self._converter is None:
            def find():
                self._converter = _thread_named(self.process.pid, 'converter')
                if self._converter is None and self.process.poll() is not None:
                    raise AssertionError('the run ended before its converter thread was found'
                                         + self._described_output())
                return self._converter is not None

            wait_until(find, TIMEOUT, 'the converter thread')
        try:
            with open(f'{self._converter}/{name}') as file:
                return file.read()
        except (FileNotFoundError, ProcessLookupError):
            raise AssertionError('no converter thread: the run has ended'
                                 + self._described_output()) from None

    def _converter_stat(self):
        return _stat_fields(self._converter_file('stat'))

    def converter_cpu_seconds(self):
        return _cpu_seconds(self._converter_stat())

    def resident_bytes(self):
        self._running_check()
        with open(f'/proc/{self.process.pid}/status') as file:
            return int(re.search(r'^VmRSS:\s+(\d+) kB$', file.read(), re.M).group(1)) * 1024

    def wait_scanning(self):
        """Waits until the document is there and empty (the run is past making
        it) and the converter thread uses CPU time: with an endless task file,
        the scan is under way and stays so."""
        wait_until(lambda: self._running_check() and self.kml() == b'', TIMEOUT,
                   'the document to be made')
        floor = self.converter_cpu_seconds() + 2 / _CLOCK_TICKS
        wait_until(lambda: self._running_check() and self.converter_cpu_seconds() >= floor,
                   TIMEOUT, 'the converter thread to work')

    def wait_held(self):
        """Waits until the converter thread is held: over a window of IDLE_WINDOW
        s it is mostly asleep and uses less than IDLE_CPU s. A scanning thread
        is never asleep, however little CPU a busy machine leaves it. Fails if
        the run ends instead."""
        def held():
            before = self.converter_cpu_seconds()
            asleep, awake = self._converter_sleeps('the run ended instead of being held')
            return asleep > awake and self.converter_cpu_seconds() - before < IDLE_CPU

        wait_until(held, TIMEOUT, 'the run to be held')

    def wait_not_held(self):
        """Waits until the converter thread is mostly awake over a window of
        IDLE_WINDOW s, as a scanning one always is and a held one never:
        unlike wait_scanning, which a held thread's few looks at its flags
        satisfy in time. Fails if the run ends instead."""
        def going():
            asleep, awake = self._converter_sleeps('the run ended instead of going on')
            return awake > asleep

        wait_until(going, TIMEOUT, 'the run to go on, not held')

    def wait_window_thread_on_server(self):
        """Waits until the window thread (the process's first) waits without
        a time limit for the X server to answer, as Xlib does in a round
        trip: with the server held by a ServerGrab, it stays so until the
        grab ends. Its other waits for events have a time limit."""
        def waiting():
            self._running_check()
            with open(f'/proc/{self.process.pid}/task/{self.process.pid}/syscall') as file:
                fields = file.read().split()
            # poll(fds, nfds, -1)
            return fields[0] == _SYS_POLL and int(fields[3], 16) & 0xFFFFFFFF == _NO_TIME_LIMIT

        wait_until(waiting, TIMEOUT, 'the window thread to wait for the X server')

    def _converter_sleeps(self, ended_message):
        """(asleep, awake): how often the converter thread was seen asleep and
        not, over IDLE_WINDOW s."""
        asleep = awake = 0
        deadline = time.monotonic() + IDLE_WINDOW
        while time.monotonic() < deadline:
            if self._converter_stat()[0] == 'S':
                asleep += 1
            else:
                awake += 1
            time.sleep(_POLL_INTERVAL)
        self._running_check(ended_message)
        return asleep, awake

    def wait_ending(self):
        """Waits until the shutdown has begun while the run goes on: the timer
        thread, which returns once the end of the run is under way, is gone.
        For a run past its start (its window shown), whose timer thread has
        long had its name. Fails if the run ends first."""
        wait_until(lambda: (self._running_check('the run ended before its shutdown was seen')
                            and _thread_named(self.process.pid, 'timer') is None),
                   TIMEOUT, 'the shutdown to begin (the timer thread to end)')

    def end_task_file(self):
        """For a held run on an endless task file: cuts the file just past every
        byte the converter has read. The scan, once let go, meets the end of
        the file there, and the document is that of `task` alone (the hole is
        zero bytes). Not at the length of `task`: the hold may sit between the
        test for the end and the read, which would then read past it."""
        read = int(re.search(r'^rchar: (\d+)$', self._converter_file('io'), re.M).group(1))
        os.truncate(self.task_path, max(len(self.task), read + 1))

    def _running_check(self, message='the run ended'):
        if self.process.poll() is not None:
            raise AssertionError(f'{message} (exit {self.process.returncode})'
                                 + self._described_output())
        return True


def _stat_fields(stat):
    """The fields of a /proc stat line after the name, which may hold blanks
    and parentheses."""
    return stat.rsplit(')', 1)[1].split()


def _cpu_seconds(fields):
    return (int(fields[11]) + int(fields[12])) / _CLOCK_TICKS  # utime + stime


def cpu_seconds(pid):
    """The processor time the process `pid` has used, all its threads."""
    with open(f'/proc/{pid}/stat') as stat:
        return _cpu_seconds(_stat_fields(stat.read()))


def under_address_sanitizer():
    """Whether the program under test is built with AddressSanitizer, whose
    allocator reserves huge address space and keeps freed memory back."""
    if 'ASAN_OPTIONS' in os.environ:
        return True
    with open(BINARY, 'rb') as binary:
        return b'__asan_init' in binary.read()


def _thread_named(pid, name):
    """/proc path of the thread of `pid` named `name`; None if there is none."""
    tasks = f'/proc/{pid}/task'
    try:
        tids = os.listdir(tasks)
    except FileNotFoundError:
        return None
    for tid in tids:
        try:
            with open(f'{tasks}/{tid}/comm') as file:
                if file.read().strip() == name:
                    return f'{tasks}/{tid}'
        except FileNotFoundError:
            continue
    return None


# ---- The message box alone ------------------------------------------------

class MessageBox:
    """One show_message_box driver process showing one real box; see the top
    of this file."""

    def __init__(self, test, env, style, title, text=BOX_TEXT, owner=0, wait=True):
        self.process = start_process([DRIVER, hex(style), hex(owner), title, text], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        test.addCleanup(self._end)
        self.window = wait_window(exact(_text(title)), env) if wait else None

    def answer(self):
        out, err = self.process.communicate(timeout=TIMEOUT)
        if self.process.returncode != 0:
            raise AssertionError(f'driver exited {self.process.returncode}: {err!r}')
        return int(out)

    def _end(self):
        stop_process(self.process)
        self.process.communicate()


def _text(title):
    return title.decode('latin-1') if isinstance(title, bytes) else title


# ---- Windows ---------------------------------------------------------------

def wait_window(name, env, timeout=TIMEOUT):
    """Waits until a mapped window whose name matches `name` exists; returns its id.

    `name` is an xdotool pattern: a POSIX extended regular expression, matched
    case-insensitively against the window's name; anchor it ('^Alert$') for an
    exact title.
    """
    deadline = time.monotonic() + timeout
    while True:
        remaining = deadline - time.monotonic()
        try:
            result = subprocess.run(
                ['xdotool', 'search', '--sync', '--onlyvisible', '--name', name], env=env,
                capture_output=True, text=True, timeout=max(remaining, 0.1))
        except subprocess.TimeoutExpired:
            raise TimeoutError(f'no window named {name!r} within {timeout} s') from None
        if result.returncode == 0:
            return int(result.stdout.split()[0])
        # The search walks the whole window tree and gives up when a window in it
        # vanishes under it (another box closing): search again.
        if remaining <= 0:
            raise TimeoutError(f'no window named {name!r} within {timeout} s: {result.stderr}')


def exact(name):
    """The wait_window pattern for the name `name` as a whole (case aside)."""
    return '^' + re.sub(r'([.\[\]()*+?{}|^$\\])', r'\\\1', name) + '$'


def focused_window(env):
    """The window that has the keyboard focus (as set, not its top-level); 0 for none."""
    text = run_tool(['xdotool', 'getwindowfocus', '-f'], env, check=False).strip()
    return int(text) if text.isdigit() else 0


def press_keys(window, keys, env, synthetic=False, timeout=TIMEOUT):
    """Types `keys` (xdotool key names: 'y', 'Return', 'shift+Tab', ... or a
    list of them) at `window`.

    By default the keys come from the keyboard (XTEST) once the window has the
    focus, which is waited for; synthetic=True sends them to the window with
    XSendEvent instead, focus or not. A window that closes on a key's press
    makes xdotool fail on its release: that is not reported, so check the
    outcome you expect instead.
    """
    keys = [keys] if isinstance(keys, str) else list(keys)
    if synthetic:
        run_tool(['xdotool', 'key', '--window', window] + keys, env, check=False)
        return
    wait_focus(window, env, timeout)
    run_tool(['xdotool', 'key'] + keys, env)


def give_focus(window, env):
    """Puts the keyboard focus on `window`; done at the server when this returns."""
    run_tool(['xdotool', 'windowfocus', '--sync', window], env)


def wait_focus(window, env, timeout=TIMEOUT):
    """Waits until `window` has the keyboard focus. A dialog takes it when it
    shows: wait for that before the focus goes elsewhere, or the dialog could
    take it back from under the keys meant for the other window."""
    wait_until(lambda: focused_window(env) == window, timeout,
               f'window {window:#x} to get the keyboard focus')


def click(window, env, x=None, y=None, button=1):
    """Moves the pointer to (x, y) inside `window` (its centre by default) and
    clicks there with the real pointer."""
    if x is None or y is None:
        _, _, width, height = geometry(window, env)
        x, y = width // 2, height // 2
    run_tool(['xdotool', 'mousemove', '--sync', '--window', window, x, y, 'click', button], env)



def geometry(window, env):
    """(x, y, width, height) of `window`, x and y on the root window."""
    text = run_tool(['xwininfo', '-id', window], env)

    def field(label):
        return int(re.search(rf'^\s*{label}:\s*(-?\d+)', text, re.M).group(1))

    return (field('Absolute upper-left X'), field('Absolute upper-left Y'), field('Width'),
            field('Height'))


def children(window, env):
    """The direct children of `window` as {name: id}; unnamed ones are left out."""
    text = run_tool(['xwininfo', '-children', '-id', window], env)
    return {name: int(wid, 16) for wid, name in re.findall(r'^\s+(0x[0-9a-f]+) "(.*)":', text, re.M)}


def text_property(window, name, env):
    """The bytes of the 8-bit property `name` of `window` (WM_NAME,
    _NET_WM_NAME, ...), as they are on the server; None when it has none."""
    return _property_bytes(run_tool(_xprop_bytes_argv(window, name), env), name)


def framed(window, env):
    """Whether a window manager holds `window` in a frame of its own."""
    text = run_tool(['xwininfo', '-tree', '-id', window], env)
    return not re.search(r'^\s*Parent window id: 0x[0-9a-f]+ \(the root window\)', text, re.M)


def _xprop_bytes_argv(window, *names):
    """xprop printing each of the properties `names` as hexadecimal bytes."""
    argv = ['xprop', '-id', str(window)]
    for name in names:
        argv += ['-f', name, '8x', ' = $0+\n']
    return argv + list(names)


def _property_bytes(xprop_output, name):
    found = re.search(rf'^{re.escape(name)}\([A-Z0-9_]+\) = (.*)$', xprop_output, re.M)
    if found is None:
        return None
    return bytes(int(byte, 16) for byte in found.group(1).split(', ') if byte)


def request_close(window, env):
    """Asks `window` to close as a window manager's close button does: a
    WM_DELETE_WINDOW message, delivered before anything sent after this returns."""
    _xlib_helper(env, 'delete-window', window)


def destroy_window(window, env):
    """Destroys `window` from another client (XDestroyWindow), as `xdotool
    windowclose` does."""
    run_tool(['xdotool', 'windowclose', window], env)


def resize(window, width, height, env):
    """Resizes `window` from outside; done at the server when this returns."""
    run_tool(['xdotool', 'windowsize', window, width, height], env)


def move(window, x, y, env):
    """Moves `window` from outside; done at the server when this returns."""
    run_tool(['xdotool', 'windowmove', window, x, y], env)


def sync_window(window, env, size=FRAME_SIZE):
    """Returns once the program has handled every event sent to its `window`
    before this call, keys included. Without a window manager only.

    The window thread takes its events in order, and sets a window resized from
    outside back to its frame's `size` at its next draw: back at `size` after a
    resize, it has handled whatever came before the resize.
    """
    def at_size():
        return geometry(window, env)[2:] == size

    wait_until(at_size, TIMEOUT, f'the window at {size}')
    resize(window, size[0] + 160, size[1] + 120, env)
    wait_until(at_size, TIMEOUT, f'the window back at {size} after a resize')


def colour_pixels(window, env):
    """How many pixels of `window` that show on the screen are not black."""
    return int(_xlib_helper(env, 'colour-pixels', *geometry(window, env)))


def key_is_down(keysym_name, env):
    return _xlib_helper(env, 'key-down', keysym_name) == '1'


def num_lock_on(env):
    return _xlib_helper(env, 'num-lock') == '1'


def stack_places(env, *windows):
    """For each of `windows`, the place of its top-level window (itself, or
    the frame a window manager put it in) among the root's children, counted
    from the bottom."""
    return [int(place) for place in _xlib_helper(env, 'stack-places', *windows).split()]


def above(upper, lower, env):
    upper_place, lower_place = stack_places(env, upper, lower)
    return upper_place > lower_place


class _CountingHelper:
    """A helper command that runs until its standard input closes: it prints
    one line once it is ready, and a count when it ends."""

    def __init__(self, test, env, what, command, *args):
        argv = [sys.executable, os.path.abspath(__file__), command] + [str(arg) for arg in args]
        self._what = what
        self._process = start_process(argv, env=env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        test.addCleanup(self._end)
        try:
            self.ready_line = _read_line(self._process.stdout.fileno(), TIMEOUT, what)
        except RuntimeError:  # the pipe closed: the helper failed
            self._process.wait(timeout=TIMEOUT)
            raise AssertionError(f'{what}: {self._process.stderr.read()!r}') from None

    def _expect_ready(self, line):
        if self.ready_line != line:
            raise AssertionError(f'{self._what}: {self.ready_line!r} '
                                 f'{self._process.stderr.read()!r}')

    def stop(self):
        out, err = self._process.communicate(timeout=TIMEOUT)  # closes its input
        if self._process.returncode != 0:
            raise AssertionError(f'{self._what}: exit {self._process.returncode}: {err!r}')
        return int(out)

    def _end(self):
        stop_process(self._process)
        self._process.communicate()  # closes its pipes


class RestackCounter(_CountingHelper):
    """Counts the restacks, moves and resizes of top-level windows (the
    root's ConfigureNotify events) from the moment it is made until stop()."""

    def __init__(self, test, env):
        super().__init__(test, env, 'the restack counter', 'count-restacks')
        self._expect_ready('listening')


class SelfRaisingWindow(_CountingHelper):
    """A full-screen ordinary window (not override-redirect, not kept above)
    that raises itself on every VisibilityNotify that says it is covered, as
    some programs do; mapped by the time this returns. stop() closes it and
    gives how many times it raised itself."""

    def __init__(self, test, env):
        super().__init__(test, env, 'the self-raising window', 'raise-when-covered')
        self.window = int(self.ready_line)


class UnmapWatch(_CountingHelper):
    """Watches `window` from the moment it is made: wait() returns once the
    window has been unmapped since, even if it was mapped again at once."""

    def __init__(self, test, env, window):
        super().__init__(test, env, f'the unmap watch on {window:#x}', 'wait-unmapped', window)
        self._expect_ready('listening')

    def wait(self):
        try:
            self._process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f'{self._what}: no unmap within {TIMEOUT} s') from None
        self.stop()  # fails on the helper's failure


class KeyFlood(_CountingHelper):
    """Taps `key` (a keysym name) from the keyboard (XTEST) as fast as the
    server takes them, from the moment it is made until stop(), which gives
    the number of taps. The keys go wherever the keyboard focus sends them."""

    def __init__(self, test, env, key):
        super().__init__(test, env, 'the key flood', 'key-flood', key)
        self._expect_ready('flooding')


class ServerGrab(_CountingHelper):
    """A client that grabs the server and, in the grab, taps `keys` (keysym
    names, through XTEST) and resizes `window` to `size`, in one batch: the
    program gets their events together. From then on the server carries out
    no other client's requests, so the program can read events but any round
    trip of its waits, until stop() ends the grab (and gives the number of
    keys tapped)."""

    def __init__(self, test, env, window, keys, size):
        super().__init__(test, env, 'the server grab', 'grab-and-tap', window, *size, *keys)
        self._expect_ready('grabbed')


def tap_keys(keys, gap_ms, env):
    """Taps `keys` (keysym names) from the keyboard (XTEST), the server taking
    each `gap_ms` milliseconds after the one before."""
    _xlib_helper(env, 'tap-keys', gap_ms, *keys)


def key_burst(key, taps, env):
    """Taps `key` (a keysym name) `taps` times from the keyboard (XTEST), back
    to back; returns once the server has taken them all."""
    _xlib_helper(env, 'key-flood', key, taps, timeout=RUN_TIMEOUT)


def move_keysym(keysym, replacement, env):
    """The key that gives `keysym` gives `replacement` from now on, and a key
    that gave nothing gives `keysym`, each as `xmodmap -e 'keycode N = F13'`
    sets one key; done at the server when this returns."""
    _xlib_helper(env, 'move-keysym', keysym, replacement)


def move_modifier(key, modifier, env):
    """Takes the key that gives keysym `key` out of every modifier and adds it
    to `modifier` (shift, lock, control, mod1 ... mod5), as `xmodmap -e
    'clear mod2' -e 'add mod3 = Num_Lock'` would for Num Lock on mod2; done at
    the server when this returns."""
    _xlib_helper(env, 'move-modifier', key, modifier)


def keyboard_map_changes(count, env):
    """Changes the keyboard map `count` times: a key that gave nothing gives
    F14, then F13, F14 again and so on. Returns once the server has made them
    all."""
    _xlib_helper(env, 'change-map', count, timeout=RUN_TIMEOUT)


def run_tool(argv, env, check=True):
    """Runs a command-line tool; returns its stdout. With check, a failure
    fails the test with the tool's own message."""
    argv = [_arg(arg) for arg in argv]
    try:
        result = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise TimeoutError(f'{" ".join(argv)}: no end within {TIMEOUT} s') from None
    if check and result.returncode != 0:
        raise AssertionError(f'{" ".join(argv)}: exit {result.returncode}: '
                             f'{result.stderr.strip()}')
    return result.stdout


def wait_until(condition, timeout, what):
    """Polls `condition` until it is true; TimeoutError naming `what` after `timeout` s."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f'waited {timeout} s for {what}')
        time.sleep(_POLL_INTERVAL)


def _read_line(fd, timeout, what):
    data = b''
    deadline = time.monotonic() + timeout
    while not data.endswith(b'\n'):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
            raise TimeoutError(f'waited {timeout} s for {what}')
        chunk = os.read(fd, 64)
        if not chunk:
            raise RuntimeError(f'{what}: the pipe closed first')
        data += chunk
    return data.decode().strip()


# ---- Xlib in a helper process ------------------------------------------------

def _xlib_helper(env, command, *args, timeout=TIMEOUT):
    """Runs `command` of this file's helper on env's display; returns what it
    printed. Xlib's default error handler ends the process that meets an X
    error (a window gone, the server gone): here the helper, and its message
    fails the test."""
    argv = [sys.executable, os.path.abspath(__file__), command] + [str(arg) for arg in args]
    try:
        result = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout,
                                preexec_fn=_die_with_parent(signal.SIGKILL))
    except subprocess.TimeoutExpired:
        raise TimeoutError(f'X helper {command}: no end within {timeout} s') from None
    if result.returncode != 0:
        raise AssertionError(f'X helper {command} {" ".join(argv[3:])} on {env.get("DISPLAY")}: '
                             f'exit {result.returncode}: {result.stderr.strip()}')
    return result.stdout.strip()


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong),
                ('message_type', ctypes.c_ulong), ('format', ctypes.c_int),
                ('data', ctypes.c_long * 5)]


class _XVisibilityEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('state', ctypes.c_int)]


class _XUnmapEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('event', ctypes.c_ulong),
                ('window', ctypes.c_ulong), ('from_configure', ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [('xclient', _XClientMessageEvent), ('xvisibility', _XVisibilityEvent),
                ('xunmap', _XUnmapEvent), ('pad', ctypes.c_long * 24)]


class _XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p),
                ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int),
                ('bits_per_pixel', ctypes.c_int), ('red_mask', ctypes.c_ulong),
                ('green_mask', ctypes.c_ulong), ('blue_mask', ctypes.c_ulong)]


class _XModifierKeymap(ctypes.Structure):
    _fields_ = [('max_keypermod', ctypes.c_int), ('modifiermap', ctypes.POINTER(ctypes.c_ubyte))]


class _Helper:
    """The helper's side: a connection to $DISPLAY and one method per command."""

    _CLIENT_MESSAGE = 33
    _NUM_LOCK_MASK = 1 << 4  # Mod2, where Xvfb's keymap puts Num Lock

    def __init__(self):
        xlib = ctypes.CDLL(ctypes.util.find_library('X11'))
        pointer, ulong, integer, uint = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
        for name, result, args in [
                ('XOpenDisplay', pointer, [ctypes.c_char_p]),
                ('XCloseDisplay', integer, [pointer]),
                ('XDefaultRootWindow', ulong, [pointer]),
                ('XDisplayWidth', integer, [pointer, integer]),
                ('XDisplayHeight', integer, [pointer, integer]),
                ('XInternAtom', ulong, [pointer, ctypes.c_char_p, integer]),
                ('XSendEvent', integer, [pointer, ulong, integer, ctypes.c_long, pointer]),
                ('XSync', integer, [pointer, integer]),
                ('XCreateSimpleWindow', ulong, [pointer, ulong, integer, integer] + [uint] * 3
                 + [ulong] * 2),
                ('XMapWindow', integer, [pointer, ulong]),
                ('XRaiseWindow', integer, [pointer, ulong]),
                ('XUnmapWindow', integer, [pointer, ulong]),
                ('XQueryTree', integer, [pointer, ulong] + [pointer] * 4),
                ('XFree', integer, [pointer]),
                ('XSelectInput', integer, [pointer, ulong, ctypes.c_long]),
                ('XConnectionNumber', integer, [pointer]),
                ('XPending', integer, [pointer]),
                ('XNextEvent', integer, [pointer, pointer]),
                ('XGetImage', ctypes.POINTER(_XImage),
                 [pointer, ulong, integer, integer, uint, uint, ulong, integer]),
                ('XDestroyImage', integer, [ctypes.POINTER(_XImage)]),
                ('XStringToKeysym', ulong, [ctypes.c_char_p]),
                ('XKeysymToKeycode', ctypes.c_ubyte, [pointer, ulong]),
                ('XQueryKeymap', integer, [pointer, ctypes.c_char * 32]),
                ('XkbGetState', integer, [pointer, uint, ctypes.c_char * 32]),
                ('XGrabServer', integer, [pointer]),
                ('XUngrabServer', integer, [pointer]),
                ('XResizeWindow', integer, [pointer, ulong, uint, uint]),
                ('XDisplayKeycodes', integer, [pointer] + [ctypes.POINTER(integer)] * 2),
                ('XGetKeyboardMapping', ctypes.POINTER(ulong),
                 [pointer, ctypes.c_ubyte, integer, ctypes.POINTER(integer)]),
                ('XChangeKeyboardMapping', integer,
                 [pointer, integer, integer, ctypes.POINTER(ulong), integer]),
                ('XGetModifierMapping', ctypes.POINTER(_XModifierKeymap), [pointer]),
                ('XSetModifierMapping', integer, [pointer, ctypes.POINTER(_XModifierKeymap)]),
                ('XFreeModifiermap', integer, [ctypes.POINTER(_XModifierKeymap)])]:
            function = getattr(xlib, name)
            function.restype, function.argtypes = result, args
        self.xlib = xlib
        self.display = xlib.XOpenDisplay(None)
        if not self.display:
            sys.exit(f'cannot open display {os.environ.get("DISPLAY")!r}')

    def close(self):
        self.xlib.XCloseDisplay(self.display)  # waits for the server to carry everything out

    def delete_window(self, window):
        xlib, display = self.xlib, self.display
        event = _XEvent()
        event.xclient.type = self._CLIENT_MESSAGE
        event.xclient.window = int(window)
        event.xclient.message_type = xlib.XInternAtom(display, b'WM_PROTOCOLS', 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
        event.xclient.data[1] = 0  # CurrentTime
        xlib.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        xlib.XSync(display, 0)

    def wait_managed(self, timeout):
        """Maps a probe window, anew every half second, until a manager frames it."""
        xlib, display = self.xlib, self.display
        root = xlib.XDefaultRootWindow(display)
        probe = xlib.XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0)
        deadline = time.monotonic() + float(timeout)
        while time.monotonic() < deadline:
            xlib.XUnmapWindow(display, probe)
            xlib.XMapWindow(display, probe)
            xlib.XSync(display, 0)
            attempt_end = min(deadline, time.monotonic() + 0.5)
            while time.monotonic() < attempt_end:
                if self._parent(probe) != root:  # framed
                    return 'managed'
                time.sleep(_POLL_INTERVAL)
        sys.exit(f'no window manager took a window within {timeout} s')

    def _parent(self, window):
        return self._query_tree(window)[0]

    def _query_tree(self, window):
        """(parent, children from the bottom to the top) of `window`."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        found, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        self.xlib.XQueryTree(self.display, int(window), ctypes.byref(root),
                             ctypes.byref(parent), ctypes.byref(found), ctypes.byref(count))
        ids = [found[i] for i in range(count.value)]
        if found:
            self.xlib.XFree(found)
        return parent.value, ids

    def stack_places(self, *windows):
        root = self.xlib.XDefaultRootWindow(self.display)
        bottom_to_top = self._query_tree(root)[1]

        def top_level(window):
            parent = self._parent(window)
            return window if parent == root else top_level(parent)

        return ' '.join(str(bottom_to_top.index(top_level(int(w)))) for w in windows)

    def count_restacks(self):
        """Prints "listening" once it listens, then counts the ConfigureNotify
        events of the root's children until its standard input closes."""
        xlib, display = self.xlib, self.display
        substructure_notify, configure_notify = 1 << 19, 22
        xlib.XSelectInput(display, xlib.XDefaultRootWindow(display), substructure_notify)
        xlib.XSync(display, 0)
        print('listening', flush=True)
        return self._count_events_until_input_closes(
            lambda event: event.xclient.type == configure_notify)

    def raise_when_covered(self):
        """Maps a full-screen ordinary window and prints its id once it is
        mapped; then raises it on every VisibilityNotify that says it is
        covered, until its standard input closes; returns how many times."""
        xlib, display = self.xlib, self.display
        visibility_change, structure_notify = 1 << 16, 1 << 17
        map_notify, visibility_notify, unobscured = 19, 15, 0
        window = xlib.XCreateSimpleWindow(
            display, xlib.XDefaultRootWindow(display), 0, 0, xlib.XDisplayWidth(display, 0),
            xlib.XDisplayHeight(display, 0), 0, 0, 0)
        xlib.XSelectInput(display, window, visibility_change | structure_notify)
        xlib.XMapWindow(display, window)
        event = _XEvent()
        # The first VisibilityNotify comes with the map: it is handled below.
        while event.xclient.type != map_notify:
            xlib.XNextEvent(display, ctypes.byref(event))
        print(window, flush=True)

        def raise_if_covered(event):
            covered = (event.xvisibility.type == visibility_notify
                       and event.xvisibility.state != unobscured)
            if covered:
                xlib.XRaiseWindow(display, window)
            return covered

        return self._count_events_until_input_closes(raise_if_covered)

    def wait_unmapped(self, window):
        """Prints "listening" once it watches `window`; returns at the
        window's first UnmapNotify after that."""
        xlib, display, window = self.xlib, self.display, int(window)
        structure_notify, unmap_notify = 1 << 17, 18
        xlib.XSelectInput(display, window, structure_notify)
        xlib.XSync(display, 0)
        print('listening', flush=True)
        event = _XEvent()
        while not (event.xunmap.type == unmap_notify and event.xunmap.window == window):
            xlib.XNextEvent(display, ctypes.byref(event))
        return 1

    def _count_events_until_input_closes(self, handle):
        """Hands every event to `handle` until standard input closes; returns
        for how many it returned true."""
        xlib, display = self.xlib, self.display
        event = _XEvent()
        count = 0

        def take_events():
            nonlocal count
            while xlib.XPending(display):  # which also sends what `handle` asked for
                xlib.XNextEvent(display, ctypes.byref(event))
                count += bool(handle(event))

        while True:
            take_events()
            readable = select.select([xlib.XConnectionNumber(display), 0], [], [])[0]
            if 0 in readable and not os.read(0, 1):
                break
        xlib.XSync(display, 0)
        take_events()
        return count

    def _key_tapper(self, keysym_name):
        """A function that taps the key (press and release) through XTEST."""
        xlib, display = self.xlib, self.display
        xtst = ctypes.CDLL(ctypes.util.find_library('Xtst'))
        xtst.XTestFakeKeyEvent.restype = ctypes.c_int
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                           ctypes.c_ulong]
        code = xlib.XKeysymToKeycode(display, xlib.XStringToKeysym(keysym_name.encode()))
        if code == 0:
            sys.exit(f'no key for {keysym_name!r}')

        def tap():
            xtst.XTestFakeKeyEvent(display, code, 1, 0)
            xtst.XTestFakeKeyEvent(display, code, 0, 0)

        return tap

    def tap_keys(self, gap_ms, *keysym_names):
        """Taps each key through XTEST, each taken by the server `gap_ms`
        milliseconds after the one before."""
        taps = [self._key_tapper(name) for name in keysym_names]
        for number, tap in enumerate(taps):
            if number > 0:
                time.sleep(float(gap_ms) / 1000)
            tap()
            self.xlib.XSync(self.display, 0)

    def grab_and_tap(self, window, width, height, *keysym_names):
        """Prints "grabbed" once the server is grabbed and the taps and the
        resize are done in the grab, then holds the grab until standard
        input closes; returns the number of keys tapped."""
        xlib, display = self.xlib, self.display
        taps = [self._key_tapper(name) for name in keysym_names]
        xlib.XGrabServer(display)
        for tap in taps:
            tap()
        xlib.XResizeWindow(display, int(window), int(width), int(height))
        xlib.XSync(display, 0)
        print('grabbed', flush=True)
        while os.read(0, 1):
            pass
        xlib.XUngrabServer(display)
        xlib.XSync(display, 0)
        return len(taps)

    def key_flood(self, keysym_name, taps=None):
        """Taps a key through XTEST, a batch at a time, each batch taken by the
        server before the next: `taps` times, or until standard input closes
        (after printing "flooding"), then prints how many taps it sent."""
        tap = self._key_tapper(keysym_name)
        limit = None if taps is None else int(taps)
        if limit is None:
            print('flooding', flush=True)
        sent, batch = 0, 100
        while limit is None or sent < limit:
            for _ in range(batch if limit is None else min(batch, limit - sent)):
                tap()
                sent += 1
            self.xlib.XSync(self.display, 0)
            if limit is None and select.select([0], [], [], 0)[0] and not os.read(0, 1):
                break
        return sent

    def colour_pixels(self, x, y, width, height):
        """Non-black pixels of the root window's rectangle, clipped to the screen."""
        xlib, display = self.xlib, self.display
        x, y, width, height = int(x), int(y), int(width), int(height)
        left, top = max(x, 0), max(y, 0)
        right = min(x + width, xlib.XDisplayWidth(display, 0))
        bottom = min(y + height, xlib.XDisplayHeight(display, 0))
        image = xlib.XGetImage(display, xlib.XDefaultRootWindow(display), left, top,
                               right - left, bottom - top, 0xFFFFFFFF, 2)  # all planes, ZPixmap
        if not image:
            sys.exit(f'cannot read the screen at {left},{top}')
        try:
            i = image.contents
            if i.bits_per_pixel != 32:
                sys.exit(f'{i.bits_per_pixel} bits a pixel')
            mask = i.red_mask | i.green_mask | i.blue_mask
            words = memoryview(ctypes.string_at(i.data, i.bytes_per_line * i.height)).cast('I')
            per_row = i.bytes_per_line // 4
            return sum(1 for row in range(i.height) for column in range(i.width)
                       if words[row * per_row + column] & mask)
        finally:
            xlib.XDestroyImage(image)

    def key_down(self, keysym_name):
        xlib = self.xlib
        code = xlib.XKeysymToKeycode(self.display, xlib.XStringToKeysym(keysym_name.encode()))
        keymap = (ctypes.c_char * 32)()
        xlib.XQueryKeymap(self.display, keymap)
        return int(keymap.raw[code // 8] >> (code % 8) & 1)

    def _keycode(self, keysym_name):
        code = self.xlib.XKeysymToKeycode(self.display,
                                          self.xlib.XStringToKeysym(keysym_name.encode()))
        if code == 0:
            sys.exit(f'no key for {keysym_name!r}')
        return code

    def _set_keysym(self, code, keysym_name):
        keysym = ctypes.c_ulong(self.xlib.XStringToKeysym(keysym_name.encode()))
        self.xlib.XChangeKeyboardMapping(self.display, code, 1, ctypes.byref(keysym), 1)

    def _spare_keycode(self):
        xlib, display = self.xlib, self.display
        first, last, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        xlib.XDisplayKeycodes(display, ctypes.byref(first), ctypes.byref(last))
        count = last.value - first.value + 1
        keysyms = xlib.XGetKeyboardMapping(display, first.value, count, ctypes.byref(per))
        try:
            for index in range(count):
                row = keysyms[index * per.value:(index + 1) * per.value]
                if not any(row):
                    return first.value + index
        finally:
            xlib.XFree(keysyms)
        sys.exit('no key gives nothing')

    def move_keysym(self, keysym_name, replacement):
        code, spare = self._keycode(keysym_name), self._spare_keycode()
        self._set_keysym(code, replacement)
        self._set_keysym(spare, keysym_name)
        self.xlib.XSync(self.display, 0)

    _MODIFIERS = ('shift', 'lock', 'control', 'mod1', 'mod2', 'mod3', 'mod4', 'mod5')

    def move_modifier(self, keysym_name, modifier):
        code = self._keycode(keysym_name)
        keymap = self.xlib.XGetModifierMapping(self.display)
        try:
            per = keymap.contents.max_keypermod
            codes = keymap.contents.modifiermap
            for slot in range(8 * per):
                if codes[slot] == code:
                    codes[slot] = 0
            row = self._MODIFIERS.index(modifier) * per
            free = [slot for slot in range(row, row + per) if codes[slot] == 0]
            if not free:
                sys.exit(f'{modifier} has no room for {keysym_name}')
            codes[free[0]] = code
            # Busy while a key of a changed modifier is down: nothing here is.
            status = self.xlib.XSetModifierMapping(self.display, keymap)
            if status != 0:
                sys.exit(f'XSetModifierMapping: status {status}')
        finally:
            self.xlib.XFreeModifiermap(keymap)

    def change_map(self, count):
        code = self._spare_keycode()
        for number in range(int(count)):
            self._set_keysym(code, 'F14' if number % 2 == 0 else 'F13')
            if number % 100 == 99:
                self.xlib.XSync(self.display, 0)
        self.xlib.XSync(self.display, 0)

    def num_lock(self):
        state = (ctypes.c_char * 32)()  # room for an XkbStateRec; locked_mods is byte 9
        self.xlib.XkbGetState(self.display, 0x100, state)  # XkbUseCoreKbd
        return int(bool(state.raw[9] & self._NUM_LOCK_MASK))


def _helper_main(argv):
    command, args = argv[0], argv[1:]
    helper = _Helper()
    try:
        result = getattr(helper, command.replace('-', '_'))(*args)
    finally:
        helper.close()
    if result is not None:
        print(result)


if __name__ == '__main__':
    _helper_main(sys.argv[1:])
else:
    atexit.register(_end_everything)
    for _signum in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(_signum) == signal.SIG_DFL:
            signal.signal(_signum, _raise_terminated)
