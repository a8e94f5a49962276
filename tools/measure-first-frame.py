#!/usr/bin/env python3
"""Measures the time from starting the updater to its first frame on screen.

    tools/measure-first-frame.py [--demo] [--runs N] [--build FOLDER] [--display :N]

Starts Xvfb, then for each run starts the program and polls the X server every 2 ms: first for
a mapped top-level window titled "Halvorn Firmware Updater", then for the window's pixels on the
blue rule under the top band (row 141, middle row FF00AFEC) at its left end, middle and right
end. Prints both times per run, then their median and range. Needs only Python 3, libX11 and
Xvfb; the X server is reached through ctypes.
"""

import argparse
import ctypes
import ctypes.util
import os
import statistics
import subprocess
import sys
import time

TITLE = b"Halvorn Firmware Updater"
RULE_ROW = 141
RULE_COLOUR = 0x00AFEC
RULE_COLUMNS = (0, 250, 499)
POLL_SECONDS = 0.002
TIMEOUT_SECONDS = 30


class XWindowAttributes (ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XTextProperty (ctypes.Structure):
    _fields_ = [("value", ctypes.c_void_p), ("encoding", ctypes.c_ulong), ("format", ctypes.c_int),
                ("nitems", ctypes.c_ulong)]


IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong (~0 & 0xFFFFFFFFFFFFFFFF)

x11 = ctypes.cdll.LoadLibrary (ctypes.util.find_library ("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER (ctypes.c_ulong),
                           ctypes.POINTER (ctypes.c_ulong), ctypes.POINTER (ctypes.POINTER (ctypes.c_ulong)),
                           ctypes.POINTER (ctypes.c_uint)]
x11.XGetWMName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER (XTextProperty)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER (XWindowAttributes)]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]

# A window may go between listing it and asking about it: ignore X errors instead of exiting.
ERROR_HANDLER = ctypes.CFUNCTYPE (ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p) (lambda d, e: 0)


def find_mapped_window (display, root):
    """The mapped top-level window with the updater's title, or None."""
    root_return, parent_return = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER (ctypes.c_ulong)(), ctypes.c_uint()

    if not x11.XQueryTree (display, root, ctypes.byref (root_return), ctypes.byref (parent_return),
                           ctypes.byref (children), ctypes.byref (count)):
        return None

    found = None

    for i in range (count.value):
        window = children[i]
        name = XTextProperty()

        # The title is a UTF-8 text property, which XFetchName does not return.
        if x11.XGetWMName (display, window, ctypes.byref (name)) and name.value:
            matches = ctypes.string_at (name.value, name.nitems) == TITLE
            x11.XFree (name.value)

            attributes = XWindowAttributes()
            if matches and x11.XGetWindowAttributes (display, window, ctypes.byref (attributes)) \
                    and attributes.map_state == IS_VIEWABLE:
                found = window
                break

    if children:
        x11.XFree (children)

    return found


def rule_shown (display, window):
    image = x11.XGetImage (display, window, 0, RULE_ROW, 500, 1, ALL_PLANES, Z_PIXMAP)

    if not image:
        return False

    try:
        return all ((x11.XGetPixel (image, column, 0) & 0xFFFFFF) == RULE_COLOUR for column in RULE_COLUMNS)
    finally:
        x11.XDestroyImage (image)


def wait_until (condition):
    end = time.monotonic() + TIMEOUT_SECONDS

    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep (POLL_SECONDS)

    raise TimeoutError


def main():
    parser = argparse.ArgumentParser (description = __doc__.split ("\n")[0])
    parser.add_argument ("--demo", action = "store_true", help = "measure the demo instead of the updater")
    parser.add_argument ("--runs", type = int, default = 10)
    parser.add_argument ("--build", default = "build")
    parser.add_argument ("--display", default = os.environ.get ("XVFB_DISPLAY", ":96"))
    args = parser.parse_args()

    root_folder = os.path.dirname (os.path.dirname (os.path.abspath (__file__)))
    target, name = ("HalvornFirmwareUpdaterDemo", "Halvorn Firmware Updater Demo") if args.demo \
                   else ("HalvornFirmwareUpdater", "Halvorn Firmware Updater")
    program = os.path.join (root_folder, args.build, target + "_artefacts", "RelWithDebInfo", name)

    if not os.access (program, os.X_OK):
        sys.exit ("No program at %s: build it first with ./scripts/build.sh" % program)

    if os.path.exists ("/tmp/.X%s-lock" % args.display.lstrip (":")):
        sys.exit ("Display %s is in use; choose another with --display :N" % args.display)

    xvfb = subprocess.Popen (["Xvfb", args.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                             stdout = subprocess.DEVNULL, stderr = subprocess.DEVNULL)
    environment = dict (os.environ, DISPLAY = args.display)

    try:
        display = wait_until (lambda: x11.XOpenDisplay (args.display.encode()))
        x11.XSetErrorHandler (ctypes.cast (ERROR_HANDLER, ctypes.c_void_p))
        root = x11.XDefaultRootWindow (display)

        print ("%-4s %12s %15s" % ("run", "mapped ms", "first frame ms"))
        mapped_times, frame_times = [], []

        for run in range (1, args.runs + 1):
            start = time.monotonic()
            process = subprocess.Popen ([program], env = environment,
                                        stdout = subprocess.DEVNULL, stderr = subprocess.DEVNULL)
            try:
                window = wait_until (lambda: find_mapped_window (display, root))
                mapped = (time.monotonic() - start) * 1000.0
                wait_until (lambda: rule_shown (display, window))
                frame = (time.monotonic() - start) * 1000.0
            finally:
                process.terminate()
                process.wait()

            print ("%-4d %12.1f %15.1f" % (run, mapped, frame), flush = True)
            mapped_times.append (mapped)
            frame_times.append (frame)

            wait_until (lambda: find_mapped_window (display, root) is None)
            time.sleep (0.5)

        for label, values in (("mapped:", mapped_times), ("first frame:", frame_times)):
            print ("%-13s median %.1f ms, range %.1f to %.1f ms over %d runs"
                   % (label, statistics.median (values), min (values), max (values), len (values)))
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
