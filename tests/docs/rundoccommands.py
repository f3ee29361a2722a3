#!/usr/bin/python3
"""Runs the commands of the README and of docs/ as a reader would.

    rundoccommands.py test ROOT BUILD    run the blocks marked "test" in a
                                         copy of ROOT whose build/ is BUILD
    rundoccommands.py ci ROOT            run the blocks marked "ci" in ROOT
    rundoccommands.py check ROOT         only check that every block is marked

Every fenced block of shell commands (```sh) in README.md and docs/*.md
follows a line that says who runs it:

    <!-- doc-commands: test -->            this test, from the root of a copy of
                                           the repository
    <!-- doc-commands: ci -->              .ci/run, from the repository's root
    <!-- doc-commands: not run: REASON --> nobody, for the reason given

A block without such a line, or with another, fails every mode: a command
nobody runs would go stale unseen. Each block runs on its own in bash with
-e and -o pipefail, its working folder the root; what a block leaves running
in the background is ended when it ends.

In "test" mode the blocks run in a copy, so that the commands' own writes
(a generated reference, say) stay out of the repository, with a private
HOME and XDG folders. Some commands find other managers by multicast and
broadcast, so this mode runs only inside a private network namespace
(tests/network/netns-run.sh) and exits 77 elsewhere.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- doc-commands: (test|ci|not run: .+) -->$")
FENCE = re.compile(r"^```(\S*)\s*$")
BLOCK_TIMEOUT_S = 600


def documents(root):
    paths = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    paths += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    return paths


def blocks(path, root):
    """The shell blocks of one file: (where, who, text), and the faults."""
    found, faults = [], []
    lines = open(path, encoding="utf-8").read().split("\n")
    where_of = lambda number: f"{os.path.relpath(path, root)}:{number}"
    number = 0
    while number < len(lines):
        fence = FENCE.match(lines[number])
        if not fence:
            number += 1
            continue
        start = number
        number += 1
        body = []
        while number < len(lines) and not lines[number].startswith("```"):
            body.append(lines[number])
            number += 1
        number += 1
        if fence.group(1) != "sh":
            continue
        mark = MARK.match(lines[start - 1]) if start > 0 else None
        if not mark:
            faults.append(f"{where_of(start + 1)}: a shell block without a line "
                          "\"<!-- doc-commands: test|ci|not run: REASON -->\" before it")
            continue
        found.append((where_of(start + 1), mark.group(1), "\n".join(body) + "\n"))
    return found, faults


def in_private_network():
    return [name for _, name in socket.if_nameindex()] == ["lo"]


def source_files(root):
    """The files of the repository, relative to it: in a git checkout those
    git tracks or would track (so no build folder is copied), else every file
    outside the build folders."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True)
    if listed.returncode == 0:
        return [name for name in listed.stdout.decode().split("\0") if name]
    names = []
    for folder, subfolders, files in os.walk(root):
        if folder == root:
            subfolders[:] = [name for name in subfolders
                             if name != ".git" and name != "build" and not name.startswith("build-")]
        names += [os.path.relpath(os.path.join(folder, name), root) for name in files]
    return names


def copy_of(root, build, into):
    """The repository's files, with build/ standing for the build folder under
    test."""
    copy = os.path.join(into, "repository")
    for name in source_files(root):
        source = os.path.join(root, name)
        if not os.path.lexists(source):
            continue
        target = os.path.join(copy, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)
    os.symlink(os.path.abspath(build), os.path.join(copy, "build"))
    return copy


def private_environment(into):
    environment = dict(os.environ)
    home = os.path.join(into, "home")
    for name, folder in (("HOME", ""), ("XDG_DATA_HOME", ".local/share"), ("XDG_CONFIG_HOME", ".config"),
                         ("XDG_CACHE_HOME", ".cache"), ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(home, folder)
        os.makedirs(path, mode=0o700, exist_ok=True)
        environment[name] = path
    # The blocks' temporary folders go where this run cleans up.
    environment["TMPDIR"] = os.path.join(into, "tmp")
    os.makedirs(environment["TMPDIR"])
    return environment


def run(where, text, cwd, environment, timeout):
    print(f"==== {where}\n{text}", flush=True)
    process = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", text], cwd=cwd, env=environment,
                               start_new_session=True)
    try:
        status = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        status = f"no end within {timeout} s"
    # Whatever the block started in the background ends with it.
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    process.wait()
    if status != 0:
        print(f"==== {where}: FAILED ({status})", flush=True)
        return False
    return True


def main(args):
    if len(args) < 2 or args[0] not in ("test", "ci", "check") or (args[0] == "test") != (len(args) == 3):
        sys.exit(__doc__)
    mode, root = args[0], os.path.abspath(args[1])

    found, faults = [], []
    for path in documents(root):
        more, wrong = blocks(path, root)
        found += more
        faults += wrong
    for fault in faults:
        print(fault)
    if faults:
        return 1
    for where, who, _ in found:
        if who.startswith("not run"):
            print(f"{where}: {who}")
    if mode == "check":
        return 0
    chosen = [(where, text) for where, who, text in found if who == mode]

    if mode == "ci":
        # The set-up and the whole suite take as long as they take.
        failed = [where for where, text in chosen if not run(where, text, root, dict(os.environ), None)]
    else:
        if not in_private_network():
            print("rundoccommands: SKIP: the commands must run in a private network namespace "
                  "(tests/network/netns-run.sh)")
            return 77
        with tempfile.TemporaryDirectory() as scratch:
            copy = copy_of(root, args[2], scratch)
            environment = private_environment(scratch)
            failed = [where for where, text in chosen
                      if not run(where, text, copy, environment, BLOCK_TIMEOUT_S)]
    print(f"==== {len(chosen) - len(failed)} of {len(chosen)} blocks passed")
    for where in failed:
        print(f"FAILED: {where}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
