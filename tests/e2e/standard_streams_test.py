"""The program started with standard streams closed. Its own first opens would
take the free ones of descriptors 0 to 2, and a library's message to standard
error (fontconfig's, for a config file that is missing) would then go into
whatever holds 2: if that is an X connection, the thread that waits for its
next reply waits for ever. Every run must show its dialog, and No must end it."""

import unittest

import xharness

TOO_MANY_FIELDS = b'1,' * 1200  # dialog 9, "Subscript out of range"
MISSING_CONFIG = '/nonexistent/fonts.conf'
CLOSINGS = [
    # Which of the program's first opens gets 2 depends on how its threads
    # meet: a race that an X connection wins now and then.
    ('0, 1 and 2', 'exec 0<&- 1>&- 2>&-'),
    # The first X connection gets 2, in every run.
    ('2 alone', 'exec 2>&-'),
]
RUNS = 5


class ClosedStandardStreamsTest(unittest.TestCase):
    def test_each_run_shows_its_dialog_and_ends_on_no(self):
        for name, closing in CLOSINGS:
            with self.subTest(name):
                env = dict(xharness.server_for(self).env, FONTCONFIG_FILE=MISSING_CONFIG)
                for _ in range(RUNS):
                    run = xharness.Run(self, env, task=TOO_MANY_FIELDS,
                                       prefix=['sh', '-c', closing + '; exec "$0"'])
                    run.answer(9, 'n')
                    self.assertEqual(run.wait(), 0)


if __name__ == '__main__':
    unittest.main()
