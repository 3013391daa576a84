#!/usr/bin/env python3
"""A window with one text field holding a draft, all of it selected; prints the field's text
on every change, so a paste into it shows on standard output."""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title="draft field")
field = Gtk.Entry()
field.set_text(sys.argv[1])
field.connect("changed", lambda e: print(e.get_text(), flush=True))
window.add(field)
window.connect("destroy", Gtk.main_quit)
window.show_all()
field.grab_focus()  # takes the focus with the whole text selected
Gtk.main()
