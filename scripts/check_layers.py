#!/usr/bin/env python3
"""Checks that every #include under src/ points down the layers (README, "Layout").

    scripts/check_layers.py [SRC]     SRC defaults to the repository's src/

Prints each include that points up or across platforms and exits 1 if there is one.
"""
import pathlib
import re
import sys

# Lower layers first; a file may include its own layer and those before it.
LAYERS = ["core", "catalog", "manager", "page", "shell", "platform", "programs"]
PROGRAM_FOLDERS = {"headless", "options"}
# System headers that only a platform folder may include.
PLATFORM_HEADERS = re.compile(r"#include <(windows\.h|winhttp\.h|shlobj\.h|webkit2/|gtk/|gdk/|"
                              r"curl/|WebView2)")
INCLUDE = re.compile(r'#include "([^"]+)"')


def layer_of(relative: pathlib.PurePosixPath) -> str:
    top = relative.parts[0]
    if len(relative.parts) == 1 or top in PROGRAM_FOLDERS:
        return "programs"
    return top


def platform_of(relative: pathlib.PurePosixPath) -> str | None:
    if relative.parts[0] == "platform" and len(relative.parts) > 2:
        return relative.parts[1]
    return None


# Portable pieces of the Windows platform that the Linux one shares: the Windows adapter's
# quoting rules (the Linux host starts its programs under Wine), the web view's rule of which
# document is the launcher's own, and the window's placement on the screen.
PORTABLE_WINDOWS_HEADERS = {
    "platform/windows/winsys/command_text.hpp",
    "platform/windows/webview2_rules.hpp",
    "platform/windows/window_placement.hpp",
}


def crosses_platforms(source: pathlib.PurePosixPath, target: pathlib.PurePosixPath) -> bool:
    mine, theirs = platform_of(source), platform_of(target)
    if mine is None or theirs is None or mine == theirs:
        return False
    return str(target) not in PORTABLE_WINDOWS_HEADERS


def violations(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".in"} or not path.is_file():
            continue
        source = pathlib.PurePosixPath(path.relative_to(src).as_posix())
        layer = layer_of(source)
        if layer not in LAYERS:
            yield f"{source}: folder '{source.parts[0]}' is in no layer"
            continue
        text = path.read_text(encoding="utf-8")
        for number, line in enumerate(text.splitlines(), 1):
            if layer not in {"platform", "programs"} and PLATFORM_HEADERS.match(line.strip()):
                yield f"{source}:{number}: {layer} includes a platform header: {line.strip()}"
            match = INCLUDE.match(line.strip())
            if not match or not (src / match.group(1)).is_file():
                continue
            target = pathlib.PurePosixPath(match.group(1))
            target_layer = layer_of(target)
            if target_layer not in LAYERS or LAYERS.index(target_layer) > LAYERS.index(layer):
                yield f"{source}:{number}: {layer} includes {target_layer}: {target}"
            elif crosses_platforms(source, target):
                yield f"{source}:{number}: {platform_of(source)} includes {target}"


def main() -> int:
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src"
    found = list(violations(src))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) point the wrong way")
        return 1
    print(f"every include under {src} points down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
