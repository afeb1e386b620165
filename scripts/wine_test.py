#!/usr/bin/env python3
"""Runs the Windows test programs under Wine as a Japanese user's machine would run them.

    wine_test.py prepare --check CHECKER.exe [--shared-session | --display] FOLDER
        makes FOLDER's prefix when there is none and checks, with CHECKER.exe, that Windows
        programs there see the Japanese code page and folders; with --shared-session, leaves
        a session up that the suite's programs share
    wine_test.py run [--display WxH] [--own-session] [--no-summary] FOLDER PROGRAM [ARGS...]
        runs one program in FOLDER's prefix, under an Xvfb of its own with --display; with
        --own-session, waits for the program's Wine session to end before its display goes
    wine_test.py end FOLDER
        ends the session that prepare --shared-session left up

FOLDER holds a Wine prefix of the suite's own (FOLDER/prefix) and the home folder its Wine
programs see (FOLDER/home): never the user's ~/.wine, which anything else on the machine that
runs Wine shares, and which a session ended or restarted by someone else takes down with every
test program in it. Wine runs under the Japanese locale (ANSI code page 932) for the account
"ユーザー", so TEMP, TMP and LOCALAPPDATA, and every per-user install, are in folders whose names
have Japanese characters.

A program whose Wine session goes away mid-run ends with status 0 (Wine ends a process whose
server connection closes as if it had returned 0), so status 0 alone proves nothing: a test
program passes only when GoogleTest's closing summary says that at least one test ran and
none failed.
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from virtual_display import VirtualDisplay, end_with_parent

JAPANESE_LOCALE = "ja_JP.UTF-8"
# "ユーザー": the account whose profile folder, C:\users\ユーザー, holds TEMP and LOCALAPPDATA.
JAPANESE_USER = "\u30e6\u30fc\u30b6\u30fc"

_RAN = re.compile(r"^\[==========\] (\d+) tests? from \d+ test suites? ran\.", re.MULTILINE)
_PASSED = re.compile(r"^\[  PASSED  \] (\d+) tests?\.", re.MULTILINE)
_FAILED = re.compile(r"^\[  FAILED  \] ", re.MULTILINE)


def judge(output: str, status: int) -> str | None:
    """Why a GoogleTest program's run does not count as passed, or None when it does."""
    if status != 0:
        return f"the program ended with status {status}"
    ran = _RAN.findall(output)
    if not ran:
        return "the program ended before GoogleTest's closing summary: it did not run to its end"
    if _FAILED.search(output):
        return "GoogleTest reports failed tests"
    passed = _PASSED.findall(output)
    if not passed or int(passed[-1]) == 0:
        return "no test ran"
    return None


def wine_environment(folder: Path) -> dict[str, str]:
    environment = dict(os.environ)
    environment.update(
        WINEPREFIX=str(folder / "prefix"),
        HOME=str(folder / "home"),
        WINEDEBUG="-all",
        # Neither Mono nor Gecko: never offered, never installed.
        WINEDLLOVERRIDES="mscoree,mshtml=",
        LANG=JAPANESE_LOCALE,
        LC_ALL=JAPANESE_LOCALE,
        USER=JAPANESE_USER,
        LOGNAME=JAPANESE_USER,
    )
    environment.pop("DISPLAY", None)
    return environment


def run_wine(arguments: list[str], environment: dict[str, str]) -> subprocess.CompletedProcess:
    return subprocess.run(arguments, env=environment, stdin=subprocess.DEVNULL,
                          preexec_fn=end_with_parent)


def boot(folder: Path, command: list[str], environment: dict[str, str]) -> bool:
    """Runs wineboot. The session's services that it starts keep its output open for as long
    as the session lasts, so it goes to a file, shown when wineboot fails."""
    with open(folder / "wineboot.log", "w+b") as log:
        booted = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, preexec_fn=end_with_parent)
        if booted.returncode != 0:
            log.seek(0)
            sys.stdout.buffer.write(log.read())
            print(f"wine_test: {' '.join(command)} ended with status {booted.returncode}",
                  file=sys.stderr)
    return booted.returncode == 0


def prepare(folder: Path, checker: str, shared_session: bool, display: bool) -> int:
    environment = wine_environment(folder)
    (folder / "home").mkdir(parents=True, exist_ok=True)
    screen = VirtualDisplay("1920x1080") if display else None
    try:
        if screen:
            environment["DISPLAY"] = screen.name
        made = (folder / "prefix" / "system.reg").is_file()
        if not made:
            # A new prefix takes 10 to 30 s. The session that makes it writes its registry to the
            # prefix's files only when it ends, so it ends before anything else runs. wineboot
            # can end with 1 for a part this machine has no use for (the 32-bit programs of a
            # Wine without them) while the prefix is whole: the registry's presence and the
            # conditions check below decide, not its status.
            booted = boot(folder, ["wineboot", "-i"], environment)
            subprocess.run(["wineserver", "-w"], env=environment, stdin=subprocess.DEVNULL)
            if not (folder / "prefix" / "system.reg").is_file():
                return 1
            if not booted:
                print("wine_test: the prefix was made all the same; its check decides",
                      file=sys.stderr)
        if shared_session:
            # One session for the whole suite, ended by `end` when the suite is done, so that it
            # never ends while a program runs in it: a session that ends on its own after an
            # idle spell can end just as the next program joins it. It ends by itself after ten
            # idle minutes should `end` never come (ctest killed). The server keeps whatever
            # output it is given for as long as it runs: never ctest's.
            with open(folder / "wineserver.log", "wb") as log:
                subprocess.run(["wineserver", "-p600"], env=environment, stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log)
        # Starts the session's services.
        if not boot(folder, ["wineboot"], environment):
            return 1
        # Under another code page, or with ASCII-only folders, the suite would prove nothing:
        # checked before any test runs, by a Windows program that reads what programs see.
        checked = run_wine(["wine", checker], environment)
        if not shared_session:
            # The registry reaches the prefix's files when the session ends, and a session
            # made under this display must not outlive it.
            subprocess.run(["wineserver", "-w"], env=environment)
        return 0 if checked.returncode == 0 else 1
    finally:
        if screen:
            screen.close()


def end(folder: Path) -> int:
    """Ends the folder's shared session, and waits for it to write its registry back."""
    environment = wine_environment(folder)
    subprocess.run(["wineserver", "-k"], env=environment, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=environment, stdin=subprocess.DEVNULL)
    return 0


def run(folder: Path, program: list[str], display: str | None, own_session: bool,
        summary: bool) -> int:
    environment = wine_environment(folder)
    screen = VirtualDisplay(display) if display else None
    try:
        if screen:
            environment["DISPLAY"] = screen.name
        with tempfile.TemporaryFile() as captured:
            child = subprocess.Popen(["wine", *program], env=environment,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, preexec_fn=end_with_parent)
            assert child.stdout is not None
            for line in child.stdout:
                sys.stdout.buffer.write(line)
                sys.stdout.buffer.flush()
                captured.write(line)
            status = child.wait()
            if own_session:
                # The session is this program's alone: wait for it before its display goes,
                # so the next program never joins a session whose display is gone.
                subprocess.run(["wineserver", "-w"], env=environment)
            captured.seek(0)
            output = captured.read().decode("utf-8", errors="replace")
    finally:
        if screen:
            screen.close()
    if not summary:
        return status
    reason = judge(output, status)
    if reason:
        print(f"wine_test: {Path(program[0]).name} fails: {reason}", file=sys.stderr)
        return status if status != 0 else 1
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    prepare_command = commands.add_parser("prepare")
    prepare_command.add_argument("folder", type=Path)
    prepare_command.add_argument("--check", required=True, metavar="CHECKER.exe")
    session = prepare_command.add_mutually_exclusive_group()
    session.add_argument("--shared-session", action="store_true")
    session.add_argument("--display", action="store_true")
    end_command = commands.add_parser("end")
    end_command.add_argument("folder", type=Path)
    run_command = commands.add_parser("run")
    run_command.add_argument("folder", type=Path)
    run_command.add_argument("--display", metavar="WxH")
    run_command.add_argument("--own-session", action="store_true")
    run_command.add_argument("--no-summary", action="store_true")
    run_command.add_argument("program", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    folder = options.folder.resolve()
    if options.command == "prepare":
        return prepare(folder, options.check, options.shared_session, options.display)
    if options.command == "end":
        return end(folder)
    if not options.program:
        parser.error("no program to run")
    return run(folder, options.program, options.display, options.own_session,
               not options.no_summary)


if __name__ == "__main__":
    sys.exit(main())
