#!/usr/bin/env python3
"""The layer check passes on the tree and catches each kind of wrong include in a small tree."""
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check_layers.py"


def run(src: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True, text=True)


def tree(files: dict[str, str]) -> pathlib.Path:
    root = pathlib.Path(tempfile.mkdtemp())
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text, encoding="utf-8")
    return root


BASE = {
    "core/json.hpp": "#pragma once\n",
    "catalog/catalog.hpp": '#include "core/json.hpp"\n',
    "manager/manager.hpp": '#include "catalog/catalog.hpp"\n',
    "page/bindings.hpp": '#include "manager/manager.hpp"\n',
    "shell/shell_platform.hpp": '#include "page/bindings.hpp"\n',
    "platform/linux/curl_transport.hpp": '#include "core/json.hpp"\n#include <curl/curl.h>\n',
    "platform/linux/wine/wine_bridge.cpp":
        '#include "platform/windows/winsys/command_text.hpp"\n#include "shell/shell_platform.hpp"\n',
    "platform/windows/winsys/command_text.hpp": "#pragma once\n",
    "platform/windows/win32_window.hpp": "#include <windows.h>\n",
    "main.cpp": '#include "platform/linux/curl_transport.hpp"\n',
}

WRONG = {
    "upward": ("core/url.cpp", '#include "manager/manager.hpp"\n', "core includes manager"),
    "page from catalog": ("catalog/feed.cpp", '#include "page/bindings.hpp"\n', "catalog includes page"),
    "program from shell": ("shell/exit.cpp", '#include "headless/world.hpp"\n', "shell includes programs"),
    "across platforms": ("platform/windows/x.cpp", '#include "platform/linux/curl_transport.hpp"\n',
                         "windows includes platform/linux/curl_transport.hpp"),
    "platform header in the core": ("manager/install.cpp", "#include <windows.h>\n",
                                    "manager includes a platform header"),
    "unknown folder": ("extras/x.cpp", "\n", "folder 'extras' is in no layer"),
}


def main() -> int:
    failures = []
    result = run(ROOT / "src")
    if result.returncode != 0:
        failures.append("the source tree:\n" + result.stdout)
    if run(tree(BASE)).returncode != 0:
        failures.append("a tree whose includes all point down was refused")
    for name, (path, text, expected) in WRONG.items():
        files = dict(BASE)
        files["headless/world.hpp"] = "#pragma once\n"
        files[path] = text
        result = run(tree(files))
        if result.returncode != 1 or expected not in result.stdout:
            failures.append(f"{name}: exit {result.returncode}, output:\n{result.stdout}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
