"""The real message box on X11, shown by the show_message_box driver under a
private Xvfb and answered with the keyboard, the mouse and close requests; and
the title of the program's own dialog."""

import os
import subprocess
import tempfile
import unittest

import xharness
from xharness import (ID_NO, ID_OK, ID_YES, MB_OK as OK, MB_SYSTEM_MODAL as SYSTEM_MODAL,
                      MB_YES_NO as YES_NO, MessageBox as Box)


class XServerTestCase(unittest.TestCase):
    window_manager = False

    @classmethod
    def setUpClass(cls):
        cls.server = xharness.XServer(window_manager=cls.window_manager)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def show(self, style, title, **kwargs):
        return Box(self, self.server.env, style, title, **kwargs)


class AnswerTest(XServerTestCase):
    def test_keyboard(self):
        cases = [
            ('y chooses Yes', YES_NO, ['y'], ID_YES),
            ('n chooses No', YES_NO, ['n'], ID_NO),
            ('Return takes the default Yes', YES_NO, ['Return'], ID_YES),
            ('Tab then Return', YES_NO, ['Tab', 'Return'], ID_NO),
            ('shift+Tab wraps to No', YES_NO, ['shift+Tab', 'Return'], ID_NO),
            ('Right then space', YES_NO, ['Right', 'space'], ID_NO),
            ('Right, Left, keypad Enter', YES_NO, ['Right', 'Left', 'KP_Enter'], ID_YES),
            # Alt+Return is the program window's full-screen key: never an answer.
            ('Alt+Return answers nothing', YES_NO, ['alt+Return', 'n'], ID_NO),
            ('Alt+keypad Enter answers nothing', YES_NO, ['alt+KP_Enter', 'Tab', 'Return'],
             ID_NO),
            ('Escape leaves it open for Yes', YES_NO, ['Escape', 'y'], ID_YES),
            ('Escape leaves it open for No', YES_NO, ['Escape', 'n'], ID_NO),
            ('OK on Return', OK, ['Return'], ID_OK),
            ('OK on Escape', OK, ['Escape'], ID_OK),
            ('OK ignores y and n', OK, ['n', 'y', 'space'], ID_OK),
        ]
        for number, (name, style, keys, expected) in enumerate(cases):
            with self.subTest(name):
                box = self.show(style | SYSTEM_MODAL, f'Keys {number}')
                xharness.press_keys(box.window, keys, self.server.env)
                self.assertEqual(box.answer(), expected)

    def test_synthetic_keys_are_accepted(self):
        box = self.show(YES_NO, 'Sent keys')
        xharness.press_keys(box.window, ['Tab', 'n'], self.server.env, synthetic=True)
        self.assertEqual(box.answer(), ID_NO)

    def test_core_font_when_fontconfig_has_none(self):
        with tempfile.NamedTemporaryFile('w', suffix='.conf') as config:
            config.write('<?xml version="1.0"?>\n<fontconfig></fontconfig>\n')
            config.flush()
            env = dict(self.server.env, FONTCONFIG_FILE=config.name)
            box = Box(self, env, YES_NO | SYSTEM_MODAL, 'No fonts')
            xharness.press_keys(box.window, ['Tab', 'Return'], env)
            self.assertEqual(box.answer(), ID_NO)

    def test_close_request(self):
        # A Yes/No box has no cancel: the request is dropped and the box still answers.
        yes_no = self.show(YES_NO | SYSTEM_MODAL, 'Close Yes/No')
        xharness.request_close(yes_no.window, self.server.env)
        xharness.press_keys(yes_no.window, 'y', self.server.env)
        self.assertEqual(yes_no.answer(), ID_YES)
        ok = self.show(OK, 'Close OK')
        xharness.request_close(ok.window, self.server.env)
        self.assertEqual(ok.answer(), ID_OK)

    def test_mouse(self):
        env = self.server.env
        box = self.show(YES_NO, 'Click No')
        xharness.click(xharness.children(box.window, env)['No'], env)
        self.assertEqual(box.answer(), ID_NO)
        # A press dragged off its button before the release chooses nothing.
        for pressed, then_key, expected in [('Yes', 'n', ID_NO), ('No', 'y', ID_YES)]:
            with self.subTest(pressed=pressed):
                box = self.show(YES_NO, f'Drag off {pressed}')
                button = xharness.children(box.window, env)[pressed]
                subprocess.run(['xdotool', 'mousemove', '--sync', '--window', str(button), '5', '5',
                                'mousedown', '1', 'mousemove', '--sync', '--window',
                                str(box.window), '3', '3', 'mouseup', '1'], env=env, check=True)
                xharness.press_keys(box.window, then_key, env)
                self.assertEqual(box.answer(), expected)


def xprop(window, env, *names):
    """The named properties as xprop prints them, bytes of text ones in hex."""
    argv = ['xprop', '-id', str(window), '-f', 'WM_NAME', '8x', ' = $0+\n',
            '-f', '_NET_WM_NAME', '8x', ' = $0+\n'] + list(names)
    return subprocess.run(argv, env=env, capture_output=True, text=True, check=True).stdout


def hex_bytes(data):
    return ', '.join(f'{byte:#04x}' for byte in data)


def centre(window, env):
    x, y, width, height = xharness.geometry(window, env)
    return x + width / 2, y + height / 2


class HintsTest(XServerTestCase):
    def test_owned_system_modal_box(self):
        env = self.server.env
        owner = self.show(OK, 'Owner', text='The owner box\nwith a second line')
        # Latin-1 bytes, quotes and a backslash: the title goes to WM_NAME as it is.
        title_bytes = b'Unhandled Error #53 - t\xe4sk "conv"\\.exe'
        box = Box(self, env, YES_NO | SYSTEM_MODAL, title_bytes, owner=owner.window, wait=False)
        box.window = xharness.wait_window('^Unhandled Error #53 - t', env)
        props = xprop(box.window, env)
        self.assertIn(f'WM_TRANSIENT_FOR(WINDOW): window id # {owner.window:#x}', props)
        self.assertIn(f'WM_NAME(STRING) = {hex_bytes(title_bytes)}\n', props)
        utf8_title = title_bytes.decode('latin-1').encode()
        self.assertIn(f'_NET_WM_NAME(UTF8_STRING) = {hex_bytes(utf8_title)}\n', props)
        self.assertRegex(props, r'_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_MODAL')
        self.assertRegex(props, r'_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE')
        self.assertIn('_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG', props)
        self.assertRegex(props, r'WM_PROTOCOLS\(ATOM\): protocols .*WM_DELETE_WINDOW')
        _, _, width, height = xharness.geometry(box.window, env)
        self.assertIn(f'minimum size: {width} by {height}', props)
        self.assertIn(f'maximum size: {width} by {height}', props)
        for mine, owners in zip(centre(box.window, env), centre(owner.window, env)):
            self.assertAlmostEqual(mine, owners, delta=1)
        xharness.press_keys(box.window, 'n', env)
        self.assertEqual(box.answer(), ID_NO)
        xharness.press_keys(owner.window, 'Return', env, synthetic=True)
        self.assertEqual(owner.answer(), ID_OK)

    def test_utf8_title(self):
        """A title in UTF-8 (a program named in UTF-8) goes to _NET_WM_NAME as
        it is, and WM_NAME, a STRING, gets its Latin-1 form: '?' for each
        character beyond Latin-1."""
        env = self.server.env
        cases = [
            ('within Latin-1', 'UTF-8 #1 - täskconv', 'UTF-8 #1 - täskconv'.encode('latin-1')),
            ('beyond Latin-1', 'UTF-8 #2 - tāsk€конв', b'UTF-8 #2 - t?sk?????'),
        ]
        for number, (name, title, wm_name) in enumerate(cases, 1):
            with self.subTest(name):
                box = Box(self, env, YES_NO | SYSTEM_MODAL, title.encode(), wait=False)
                box.window = xharness.wait_window(f'^UTF-8 #{number} - ', env)
                self.assertEqual(xharness.text_property(box.window, '_NET_WM_NAME', env),
                                 title.encode())
                self.assertEqual(xharness.text_property(box.window, 'WM_NAME', env), wm_name)
                xharness.press_keys(box.window, 'n', env)
                self.assertEqual(box.answer(), ID_NO)

    def test_width_for_the_title_as_shown(self):
        """A long title makes the box wide enough to show it: by its
        characters, the same whether it comes in UTF-8 or in Latin-1."""
        env = self.server.env
        long_title = 'Wide ' + 'ä' * 60
        widths = {}
        for name, title in [('short', 'Wide'), ('Latin-1', long_title.encode('latin-1')),
                            ('UTF-8', long_title.encode())]:
            box = Box(self, env, OK, title, wait=False)
            box.window = xharness.wait_window('^Wide', env)
            widths[name] = xharness.geometry(box.window, env)[2]
            xharness.press_keys(box.window, 'Return', env)
            self.assertEqual(box.answer(), ID_OK)
        self.assertGreater(widths['Latin-1'], widths['short'], 'the title set no width')
        self.assertEqual(widths['UTF-8'], widths['Latin-1'], widths)

    def test_alert_box_has_no_owner(self):
        env = self.server.env
        box = self.show(OK, 'Alert', text='5')
        props = xprop(box.window, env)
        self.assertNotIn('WM_TRANSIENT_FOR', props)
        self.assertNotIn('_NET_WM_STATE_MODAL', props)
        self.assertEqual(list(xharness.children(box.window, env)), ['OK'])
        for mine, screen in zip(centre(box.window, env), (640, 512)):
            self.assertAlmostEqual(mine, screen, delta=1)
        xharness.press_keys(box.window, 'Return', env)
        self.assertEqual(box.answer(), ID_OK)


class ProgramTitleTest(unittest.TestCase):
    def test_program_named_in_utf8_shows_its_name(self):
        env = xharness.server_for(self).env
        run = xharness.Run(self, env, name='täskconv')  # no task file: error 53
        dialog = run.wait_dialog(53)
        title = 'Unhandled Error #53 - täskconv'
        self.assertEqual(xharness.text_property(dialog, '_NET_WM_NAME', env), title.encode())
        self.assertEqual(xharness.text_property(dialog, 'WM_NAME', env), title.encode('latin-1'))
        run.answer(53, 'n')
        self.assertEqual(run.wait(), 0)


class NoServerTest(unittest.TestCase):
    def test_no_display_answers_0(self):
        without = {k: v for k, v in os.environ.items() if k != 'DISPLAY'}
        for name, env in [('DISPLAY unset', without),
                          ('no server there', dict(without, DISPLAY=':65000'))]:
            with self.subTest(name):
                box = Box(self, env, YES_NO | SYSTEM_MODAL, 'Nowhere', wait=False)
                self.assertEqual(box.answer(), 0)

    def test_server_gone_answers_0(self):
        with xharness.XServer() as server:
            box = Box(self, server.env, YES_NO | SYSTEM_MODAL, 'Going away')
            server.stop()
            self.assertEqual(box.answer(), 0)


class WindowManagerTest(XServerTestCase):
    window_manager = True

    def test_keys_reach_the_managed_box(self):
        box = self.show(YES_NO | SYSTEM_MODAL, 'Managed')
        xharness.press_keys(box.window, ['Tab', 'Return'], self.server.env)
        self.assertEqual(box.answer(), ID_NO)

    def test_close_button(self):
        env = self.server.env
        ok = self.show(OK, 'Managed OK')
        subprocess.run(['wmctrl', '-c', 'Managed OK'], env=env, check=True)
        self.assertEqual(ok.answer(), ID_OK)
        box = self.show(YES_NO | SYSTEM_MODAL, 'Managed Yes/No')
        subprocess.run(['wmctrl', '-c', 'Managed Yes/No'], env=env, check=True)
        # The manager handles requests in order: once it has moved the box, it
        # has already sent the close, which the box must have dropped.
        before = xharness.geometry(box.window, env)[:2]
        subprocess.run(['wmctrl', '-r', 'Managed Yes/No', '-e', '0,10,10,-1,-1'], env=env,
                       check=True)
        xharness.wait_until(lambda: xharness.geometry(box.window, env)[:2] != before,
                            xharness.TIMEOUT, 'the manager to move the box')
        xharness.press_keys(box.window, 'y', env)
        self.assertEqual(box.answer(), ID_YES)


if __name__ == '__main__':
    unittest.main()
