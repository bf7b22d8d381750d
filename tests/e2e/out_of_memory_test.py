"""The real program when memory runs out: under an address-space limit a little
above what it needs once started, the scan of a large task file runs out, the
"Out of memory" box shows, and the program ends with exit code 1 once it is
answered, not by a signal."""

import re
import unittest

import xharness

MIB = 1 << 20
# Room above the program's measured peak: far more than its start-up varies
# by (a few kB from run to run), far less than the scan of TASK needs.
MARGIN = 8 * MIB
# 1000 fields of 32 KiB of digits, each kept whole by the scan in a string of
# nearly twice its length: 32 MiB of fields, run out of long before their end.
TASK = (b'7' * (32 * 1024 - 1) + b',') * 1000
# The scan up to where it runs out, on a slow or loaded machine: a bound
# against hangs, not a measure.
SCAN_TIMEOUT = 4 * xharness.RUN_TIMEOUT


def _peak_address_space(pid):
    with open(f'/proc/{pid}/status') as status:
        return int(re.search(r'^VmPeak:\s+(\d+) kB$', status.read(), re.M).group(1)) * 1024


@unittest.skipIf(xharness.under_address_sanitizer(),
                 'AddressSanitizer reserves far more address space than the limit allows')
class OutOfMemoryTest(unittest.TestCase):
    def peak_once_started(self, env):
        """The peak address space of a run that has drawn its window and scans
        a task file that needs no memory (the sample, then zero bytes)."""
        run = xharness.Run(self, env, task=xharness.SAMPLE, endless=True)
        xharness.sync_window(xharness.wait_window('^Untitled$', env), env)
        run.wait_scanning()
        peak = _peak_address_space(run.process.pid)
        xharness.stop_process(run.process)
        return peak

    def test_scan_that_runs_out_shows_the_box_and_ends_1(self):
        env = xharness.server_for(self).env
        limit_kib = (self.peak_once_started(env) + MARGIN) // 1024
        run = xharness.Run(self, env, task=TASK, endless=True,
                           prefix=['sh', '-c', f'ulimit -v {limit_kib}; exec "$0"'])
        try:
            box = xharness.wait_window('^Critical Error #12$', env, timeout=SCAN_TIMEOUT)
        except TimeoutError as error:
            raise AssertionError(f'{error}; exit {run.process.poll()}, program output: '
                                 f'{run.output()!r}') from None
        xharness.press_keys(box, 'Return', env)
        self.assertEqual(run.wait(), 1, run.output())
        self.assertEqual(run.kml(), b'', 'the run failed in the scan, not at its start')
        self.assertNotIn('Out of memory', run.output(), 'the box was shown: no trace')


if __name__ == '__main__':
    unittest.main()
