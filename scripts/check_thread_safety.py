#!/usr/bin/env python3
"""The lock rules of src/ checked by clang's thread-safety analysis, for a build made with another
compiler: every source of src/ in the build's compile_commands.json is compiled again with
clang++ for syntax only, with the build's own defines and include paths.

    check_thread_safety.py BUILD_DIR [SOURCE_DIR]

Exits 77 (skipped) when clang++ is not installed, 1 when a rule is broken."""
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile


def main() -> int:
    build = sys.argv[1]
    here = os.path.join(os.path.dirname(__file__), "..")
    source = os.path.realpath(sys.argv[2] if len(sys.argv) > 2 else here)
    clang = shutil.which(os.environ.get("CLANGXX", "clang++"))
    if clang is None:
        print("clang++ not found: lock rules not checked")
        return 77
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    src = os.path.join(source, "src") + os.sep
    jobs = []
    for e in entries:
        path = os.path.realpath(e["file"])
        if not path.startswith(src):
            continue
        args = e.get("arguments") or shlex.split(e["command"])
        keep = [a for a in args if a.startswith(("-D", "-I"))]
        jobs.append([clang, *keep, "-std=c++20", "-fsyntax-only", "-Wthread-safety",
                     "-Werror=thread-safety", path])
    if not jobs:
        print("no source of src/ in " + build + "/compile_commands.json")
        return 1

    def run(cmd):
        r = subprocess.run(cmd, capture_output=True, text=True)
        return r.returncode, r.stderr

    # The analysis must be on: a text of the status record written without the lock fails.
    with tempfile.NamedTemporaryFile("w", suffix=".cpp") as breach:
        breach.write('#include "device/dev_parser.h"\n'
                     'void breach(quorvane::StatusDevice& s) { s.sim = "x"; }\n')
        breach.flush()
        code, err = run(jobs[0][:-1] + [breach.name])
        if code == 0 or "requires holding mutex" not in err:
            sys.stderr.write(err)
            print("the lock rules are not checked: a write without the lock compiled")
            return 1

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for code, err in pool.map(run, jobs):
            if code != 0:
                failed += 1
                sys.stderr.write(err)
    print(f"{len(jobs)} sources checked, {failed} breaking a lock rule")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
