"""Hotkey runs end to end under Wine: veltrik.exe, `wine notepad`, the mock API.

One program and one notepad serve every case of the table, one run each. Another program
(clip_tool) puts a copy of text, a registered format and a file list on the clipboard before
each press; what the run leaves there is compared with it byte for byte.
"""
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "mock"))
from mockctl import MockApi  # noqa: E402
from winedesk import (MARKER_FORMATS, ClipboardHold, Notepad, OtherWindow, Veltrik, balloons,  # noqa: E402
                      clip, clipboard_dump, clipboard_text, press_hotkey, wait_until, wineserver_wait)

SELECT_FIRST = "Select text first, then press your hotkey."
PREVIEW_REQUIRED = "Enhanced output looks like a shell command. Saved to clipboard but not pasted."
LEFT_ON_CLIPBOARD = "The enhanced prompt is on the clipboard: the window you started in no longer has the focus."

# name, draft typed (None: notepad keeps its text, nothing selected), reply, what the run does
# with it, the balloon it shows, Ctrl+Alt held after P (ms), the clipboard held by another
# program from before the press (ms), the focus moved away while the reply is held.
CASES = [
    dict(name="the reply replaces the selection", draft="make a parser for nested json",
         reply="Write a parser for nested JSON. Steps: ...", outcome="pasted"),
    dict(name="Ctrl+Alt held 600 ms", draft="summarise the meeting notes",
         reply="Summarise these meeting notes in five bullets.", outcome="pasted", hold_ms=600),
    dict(name="the clipboard held 300 ms by another program", draft="plan a trip to Lisbon",
         reply="Plan a three-day trip to Lisbon.", outcome="pasted", clipboard_held_ms=300),
    dict(name="nothing selected", draft=None, reply=None, outcome="nothing", balloon=SELECT_FIRST),
    dict(name="a reply that looks like a shell command", draft="clean my build folder",
         reply="sudo rm -rf ~/build", outcome="left", balloon=PREVIEW_REQUIRED),
    dict(name="the focus moved during a held reply", draft="write a polite reminder",
         reply="Write a polite payment reminder.", outcome="left", balloon=LEFT_ON_CLIPBOARD, focus_moved=True),
]


def reply_body(text, gate=None):
    reply = {"status": 200, "body": {"content": [{"type": "text", "text": text}]}}
    if gate:
        reply["gate"] = gate
    return reply


class NotepadRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vl-notepad-")
        cls.addClassCleanup(cls.tmp.cleanup)
        wineserver_wait()
        cls.addClassCleanup(wineserver_wait)
        cls.mock = MockApi(cls.tmp.name)
        cls.addClassCleanup(cls.mock.stop)
        cls.notepad = Notepad()
        cls.addClassCleanup(cls.notepad.close)
        cls.app = Veltrik(cls.mock, cls.tmp.name)
        cls.addClassCleanup(cls.app.quit)
        cls.runs = 0

    def test_cases(self):
        for case in CASES:
            with self.subTest(case["name"]):
                self.run_case(case)
        # The hotkey was ours from the start: no conflict was met on the way.
        self.assertNotIn("Failed to register", self.app.output())

    def run_case(self, case):
        notepad = self.notepad
        notepad.focus()
        if case["draft"] is None:
            notepad.caret_at_end()
        else:
            notepad.type_and_select(case["draft"])
        before_text = notepad.text()
        self.assertEqual(clip("set-formats")[0], 0)
        before = clipboard_dump()
        self.assertNotIn("-", before.values())
        requests = len(self.mock.requests())
        gate = None
        if case["reply"] is not None:
            gate = "reply%d" % self.runs if case.get("focus_moved") else None
            self.mock.queue(reply_body(case["reply"], gate))
        hold = ClipboardHold(case["clipboard_held_ms"]) if case.get("clipboard_held_ms") else None

        keys_released = press_hotkey(case.get("hold_ms", 0))
        self.runs += 1
        if gate:
            wait_until(lambda: len(self.mock.requests()) > requests, 30, "the request at the mock")
            other = OtherWindow()
            self.addCleanup(other.close)
            self.mock.open_gate(gate)
        if case.get("balloon"):
            wait_until(lambda: case["balloon"] in balloons(), 60, "the balloon %r" % case["balloon"])
        self.app.wait_run_over(self.runs)

        if keys_released:
            steps = self.run_steps()
            # The copy's keys waited for the user's hand.
            self.assertGreater(steps["UI thread: chord keys sent"], keys_released, steps)
        if hold:
            released = hold.released()
            steps = self.run_steps()
            # The run met the clipboard held, and saved it only once it was let go.
            self.assertLess(steps["run: on a worker"], released, steps)
            self.assertGreater(steps["run: clipboard snapshot taken"], released, steps)
        if case["outcome"] == "pasted":
            wait_until(lambda: notepad.text() == case["reply"], 30, "the reply in notepad")
            self.assertEqual(clipboard_dump(), before)
        else:
            self.assertEqual(notepad.text(), before_text)
        if case["outcome"] == "nothing":
            self.assertEqual(clipboard_dump(), before)
            self.assertIn("enhance flow error: Clipboard didn't change in 900ms.", self.app.output())
        if case["outcome"] == "left":
            self.assertEqual(clipboard_text(), case["reply"])
        if case.get("focus_moved"):
            self.assertEqual(other.text(), "")
            other.close()
        # The marker's formats never stay on the clipboard.
        self.assertEqual(set(clipboard_dump(MARKER_FORMATS).values()), {"-"})
        sent = self.mock.requests()[requests:]
        if case["draft"] is None:
            self.assertEqual(sent, [])
        else:
            self.assertEqual(len(sent), 1)
            self.assertIn(case["draft"], json.dumps(json.loads(sent[0]["body"])))

    def run_steps(self):
        """The last run's timeline steps by name, the first time each was reached."""
        steps = {}
        timeline = self.app.timeline()
        start = max(i for i, (_, s) in enumerate(timeline) if s.startswith("press:"))
        for ms, step in timeline[start:]:
            steps.setdefault(step.split(" (")[0], ms)
        return steps


if __name__ == "__main__":
    unittest.main()
