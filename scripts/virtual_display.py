#!/usr/bin/env python3
"""Runs a command under an X server of its own (Xvfb) and ends the server with it.

    virtual_display.py [--size WxH] COMMAND [ARGS...]

Xvfb picks a free display number itself (-displayfd): `xvfb-run -a` looks for a free number
first and starts the server after, so two of them started at the same moment on a busy machine
take the same number and one fails. The server ends when the command ends, and also when this
runner is killed.
"""

from __future__ import annotations

import argparse
import os
import signal
import subprocess
import sys


def end_with_parent() -> None:
    """In a child, before it runs: ends it with SIGKILL when its parent ends, however the
    parent ends."""
    import ctypes

    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class VirtualDisplay:
    def __init__(self, size: str = "1920x1080"):
        read_end, write_end = os.pipe()
        self._server = subprocess.Popen(
            # -noreset: the server would otherwise reset when its last client leaves, refusing
            # the connections of that moment.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-noreset",
             "-nolisten", "tcp"],
            pass_fds=(write_end,),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            preexec_fn=end_with_parent,
        )
        os.close(write_end)
        # The server writes its number once it accepts connections; nothing if it failed.
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number:
            self._server.wait()
            raise RuntimeError(f"Xvfb did not start (status {self._server.returncode})")
        self.name = f":{number}"

    def close(self) -> None:
        if self._server.poll() is None:
            self._server.terminate()
        self._server.wait()

    def __enter__(self) -> "VirtualDisplay":
        return self

    def __exit__(self, *_exception) -> None:
        self.close()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="1920x1080", metavar="WxH")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    if not options.command:
        parser.error("no command to run")
    with VirtualDisplay(options.size) as display:
        environment = dict(os.environ, DISPLAY=display.name)
        environment.pop("XAUTHORITY", None)
        child = subprocess.Popen(options.command, env=environment, preexec_fn=end_with_parent)
        # A signal to the runner (ctest's time-out) reaches the command too.
        for forwarded in (signal.SIGTERM, signal.SIGINT):
            signal.signal(forwarded, lambda number, _frame: child.send_signal(number))
        return child.wait()


if __name__ == "__main__":
    sys.exit(main())
