#!/usr/bin/env python3
"""Runs the QML linter over Main/ and content/ and compares what it reports
with tests/qmllint-baseline.txt: the warnings the screens' contract forces,
such as the context properties "core" and "appList" and the root window's id
read from inside the panel. A warning that is not in the baseline fails.

    scripts/lint-qml.py BUILD_DIR                    check
    scripts/lint-qml.py BUILD_DIR --update-baseline  write the baseline anew

BUILD_DIR is a built tree: the content module's qmldir and type information
are read from it. A baseline line names the file, the warning and the text it
points at, without a line number, so edits elsewhere in a file leave it be.
"""

import argparse
import collections
import json
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
BASELINE = ROOT / "tests" / "qmllint-baseline.txt"
FOLDERS = ("Main", "content")
HEADER = """\
# Warnings of the QML linter that the screens' contract forces (see
# scripts/lint-qml.py). One line a warning: file, message, the text it
# points at. Regenerate after a build with:
#     scripts/lint-qml.py BUILD_DIR --update-baseline
"""


def qt_path(name):
    return subprocess.run(["qtpaths6", "--query", name], check=True, capture_output=True,
                          text=True).stdout.strip()


def qml_files():
    files = []
    for folder in FOLDERS:
        for pattern in ("*.qml", "*.js"):
            files.extend((ROOT / folder).rglob(pattern))
    return sorted(files)


def lint(build_dir):
    """The linter's findings as baseline lines, every one kept (a count matters)."""
    qmllint = pathlib.Path(qt_path("QT_INSTALL_BINS")) / "qmllint"
    with tempfile.TemporaryDirectory() as scratch:
        report = pathlib.Path(scratch) / "qmllint.json"
        command = [str(qmllint), "--bare", "-I", str(build_dir), "-I", qt_path("QT_INSTALL_QML"),
                   "--json", str(report)] + [str(f) for f in qml_files()]
        # Findings make the linter exit non-zero; only a missing report is its own failure.
        subprocess.run(command, cwd=ROOT, stdout=subprocess.DEVNULL)
        if not report.exists():
            sys.exit("lint-qml: qmllint wrote no report")
        files = json.loads(report.read_text(encoding="utf-8"))["files"]

    lines = []
    for entry in files:
        path = pathlib.Path(entry["filename"])
        source = path.read_text(encoding="utf-8").split("\n")
        for warning in entry["warnings"]:
            if warning["type"] == "info":
                continue
            text = ""
            if "line" in warning:
                start = warning["column"] - 1
                text = source[warning["line"] - 1].rstrip("\r")[start:start + warning["length"]]
            lines.append(f"{path.relative_to(ROOT)}: {warning['message']}: {text}")
    return sorted(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir", type=pathlib.Path)
    parser.add_argument("--update-baseline", action="store_true")
    arguments = parser.parse_args()
    if not (arguments.build_dir / "content" / "qmldir").exists():
        sys.exit(f"lint-qml: {arguments.build_dir} holds no built content module")

    found = lint(arguments.build_dir.resolve())
    if arguments.update_baseline:
        BASELINE.write_text(HEADER + "".join(line + "\n" for line in found), encoding="utf-8")
        print(f"lint-qml: wrote {len(found)} warnings to {BASELINE.relative_to(ROOT)}")
        return 0

    baseline = [line for line in BASELINE.read_text(encoding="utf-8").splitlines()
                if line and not line.startswith("#")]
    new = collections.Counter(found) - collections.Counter(baseline)
    gone = collections.Counter(baseline) - collections.Counter(found)
    for line in sorted(gone.elements()):
        print(f"lint-qml: no longer reported (drop it with --update-baseline): {line}")
    for line in sorted(new.elements()):
        print(f"lint-qml: new warning: {line}")
    if new:
        print(f"lint-qml: {sum(new.values())} warnings beyond {BASELINE.relative_to(ROOT)}",
              file=sys.stderr)
        return 1
    print(f"lint-qml: {len(found)} warnings, all in the baseline")
    return 0


if __name__ == "__main__":
    sys.exit(main())
