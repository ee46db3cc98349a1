#!/usr/bin/env python3
"""Runs the command blocks of the README files and the manual pages that are marked as checked.

Marking: in Markdown, a line `<!-- checked -->` (or `<!-- checked slow -->` for a block that takes a fax
call's time) directly before a ```sh fence; in a manual page, a comment `.\\" checked` (or `.\\" checked slow`)
before an `.EX` block (the `.RS`/`.PP` requests between them are allowed). A block runs as one bash script
(`set -euo pipefail`) with a time limit, with its roff escapes decoded for a manual page.

Each block runs in a scratch copy of the source tree (the files git knows, else the tree without build
folders) whose `build` is a link to the build folder under test, with HOME, the XDG folders and TMPDIR
private to it, so nothing of the user's or the machine's is touched. README blocks find the build's programs
first on PATH. Manual pages describe the installed package: their blocks run against a staged install of the
build (DESTDIR, prefix /usr), whose bin folder leads PATH and whose files stand for the package's absolute
paths (/usr/share/orva/..., /usr/share/doc/orva/...).

  run_blocks.py --source DIR --list                       the checked blocks: ID LABEL NAME, one a line
  run_blocks.py --source DIR --build DIR [ID ...]         run those blocks (all without IDs)

An ID is FILE:N, the N-th checked block of FILE (a path relative to the source tree). Every process a block
leaves behind is ended after it, and counts as a failure: a recipe ends what it starts.
"""
import argparse
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

QUICK_LIMIT = 120
SLOW_LIMIT = 360
MARK = "ORVA_DOC_BLOCK"
GRACE = 15  # seconds a block's programs may take to end after its last line


class Block:
    def __init__(self, doc, ordinal, line, heading, slow, text):
        self.doc, self.ordinal, self.line, self.heading, self.slow, self.text = doc, ordinal, line, heading, slow, text

    @property
    def ident(self):
        return f"{self.doc}:{self.ordinal}"

    @property
    def name(self):
        slug = re.sub(r"[^A-Za-z0-9]+", "_", self.heading).strip("_") or "top"
        return f"{self.doc.removeprefix('docs/man/').replace('/', '.')}.{slug}"

    @property
    def limit(self):
        return SLOW_LIMIT if self.slow else QUICK_LIMIT


def documents(source):
    docs = [source / "README.md"]
    docs += sorted(source.glob("tools/*/README.md"))
    docs += sorted(p for p in source.glob("docs/man/*") if re.search(r"\.[18]$", p.name))
    return [d for d in docs if d.is_file()]


def fail_parse(doc, line, why):
    raise SystemExit(f"{doc}:{line}: {why}")


def markdown_blocks(rel, lines):
    blocks, heading, i = [], "", 0
    while i < len(lines):
        text = lines[i]
        if text.startswith("#"):
            heading = text.lstrip("#").strip()
        m = re.fullmatch(r"<!-- checked( slow)? -->", text.strip())
        if m:
            j = i + 1
            if j >= len(lines) or lines[j].strip() != "```sh":
                fail_parse(rel, i + 1, "a checked mark must stand directly before a ```sh block")
            k = j + 1
            while k < len(lines) and lines[k].strip() != "```":
                k += 1
            if k >= len(lines):
                fail_parse(rel, j + 1, "the block has no closing fence")
            blocks.append(Block(rel, len(blocks) + 1, j + 2, heading, bool(m.group(1)), "\n".join(lines[j + 1:k])))
            i = k
        i += 1
    return blocks


ROFF_ESCAPES = [("\\-", "-"), ("\\e", "\\"), ("\\(rs", "\\"), ("\\(dq", '"'), ("\\(aq", "'"), ("\\~", " "),
                ("\\ ", " "), ("\\&", ""), ("\\|", ""), ("\\fB", ""), ("\\fI", ""), ("\\fR", ""), ("\\fP", "")]


def roff_text(line):
    out, i = [], 0
    while i < len(line):
        for esc, plain in ROFF_ESCAPES:
            if line.startswith(esc, i):
                out.append(plain)
                i += len(esc)
                break
        else:
            if line[i] == "\\":
                raise ValueError(f"unknown escape {line[i:i + 3]!r}")
            out.append(line[i])
            i += 1
    return "".join(out)


def man_blocks(rel, lines):
    blocks, heading, i = [], "", 0
    while i < len(lines):
        text = lines[i]
        if text.startswith(".SH") or text.startswith(".SS"):
            heading = text[3:].strip().strip('"')
        m = re.fullmatch(r'\.\\" checked( slow)?', text.strip())
        if m:
            j = i + 1
            while j < len(lines) and lines[j].strip() in (".RS", ".PP", ".RS 4"):
                j += 1
            if j >= len(lines) or lines[j].strip() != ".EX":
                fail_parse(rel, i + 1, "a checked mark must stand before an .EX block")
            k = j + 1
            while k < len(lines) and lines[k].strip() != ".EE":
                k += 1
            if k >= len(lines):
                fail_parse(rel, j + 1, "the block has no .EE")
            body = []
            for n in range(j + 1, k):
                if lines[n].startswith("."):
                    fail_parse(rel, n + 1, "a request inside a checked block")
                try:
                    body.append(roff_text(lines[n]))
                except ValueError as e:
                    fail_parse(rel, n + 1, str(e))
            blocks.append(Block(rel, len(blocks) + 1, j + 2, heading, bool(m.group(1)), "\n".join(body)))
            i = k
        i += 1
    return blocks


def all_blocks(source):
    blocks = []
    for doc in documents(source):
        rel = doc.relative_to(source).as_posix()
        lines = doc.read_text(encoding="utf-8").split("\n")
        blocks += (markdown_blocks if doc.suffix == ".md" else man_blocks)(rel, lines)
    return blocks


def copy_tree(source, dest):
    try:
        files = subprocess.run(["git", "-C", str(source), "ls-files", "-z"], check=True, capture_output=True).stdout
        names = [n for n in files.decode().split("\0") if n]
    except (OSError, subprocess.CalledProcessError):
        names = []
    if not names:
        skip = re.compile(r"^(build[^/]*|\.git|dist|demo-out)(/|$)")
        names = [p.relative_to(source).as_posix() for p in source.rglob("*")
                 if p.is_file() and not skip.match(p.relative_to(source).as_posix())]
    for name in names:
        src = source / name
        if not src.exists() and not src.is_symlink():
            continue  # deleted in the work tree, not yet in git's index
        dst = dest / name
        dst.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(src, dst, follow_symlinks=False)


def staged_install(build, stage):
    env = dict(os.environ, DESTDIR=str(stage))
    r = subprocess.run(["cmake", "--install", str(build), "--prefix", "/usr"], env=env, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"the staged install failed:\n{r.stdout}{r.stderr}")


def package_paths(text, stage):
    # The package's own files, as the manual names them, are those of the staged install.
    return re.sub(r"(?<![\w./])/usr/share/(orva|doc/orva)(?=[/\s'\"]|$)", lambda m: f"{stage}/usr/share/{m.group(1)}",
                  text)


def block_env(scratch, build, stage):
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("XDG_") or k.startswith("ORVA_") or k.startswith("WINE")
                   or k in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "TMPDIR", "OLDPWD"))}
    home = scratch / "home"
    for sub in ("home", "home/.config", "home/.local/share", "home/.cache", "home/.local/state", "tmp"):
        (scratch / sub).mkdir(parents=True, exist_ok=True)
    run = scratch / "run"
    run.mkdir(mode=0o700)
    progs = [build, build / "tools/devsim", build / "tools/inbox", build / "tools/msgtest", build / "tools/regtool"]
    if stage:
        progs.insert(0, stage / "usr/bin")
    env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), XDG_DATA_HOME=str(home / ".local/share"),
               XDG_CACHE_HOME=str(home / ".cache"), XDG_STATE_HOME=str(home / ".local/state"),
               XDG_RUNTIME_DIR=str(run), TMPDIR=str(scratch / "tmp"),
               PATH=os.pathsep.join([str(p) for p in progs] + [os.environ.get("PATH", "/usr/bin:/bin")]))
    env[MARK] = str(scratch)
    return env


def leftovers(scratch):
    """Processes that carry this block's mark in their environment (started by it, and still there)."""
    tag = f"{MARK}={scratch}".encode()
    found = []
    for p in pathlib.Path("/proc").iterdir():
        if not p.name.isdigit() or int(p.name) == os.getpid():
            continue
        try:
            if tag in (p / "environ").read_bytes().split(b"\0"):
                found.append((int(p.name), (p / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")))
        except OSError:
            pass
    return found


def end_processes(scratch, grace=0):
    """Waits up to grace seconds for the block's processes to end by themselves, then ends the rest; returns
    those that were still there after the grace."""
    end = time.monotonic() + grace
    while leftovers(scratch) and time.monotonic() < end:
        time.sleep(0.2)
    procs = leftovers(scratch)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid, _ in leftovers(scratch):
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        for _ in range(50):
            if not leftovers(scratch):
                return procs
            time.sleep(0.1)
    return procs


def run_block(block, source, build, keep):
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="orva-doc-"))
    ok = False
    try:
        src = scratch / "src"
        copy_tree(source, src)
        (src / "build").unlink(missing_ok=True)
        (src / "build").symlink_to(build, target_is_directory=True)
        stage = None
        text = block.text
        if not block.doc.endswith(".md"):
            stage = scratch / "stage"
            staged_install(build, stage)
            text = package_paths(text, stage)
        env = block_env(scratch, build, stage)
        script = "set -euo pipefail\n" + text + "\n"
        print(f"== {block.ident} (line {block.line}, under \"{block.heading}\"), limit {block.limit} s", flush=True)
        print(script, flush=True)
        started = time.monotonic()
        # Output into a file: programs a block starts in the background keep a pipe open past its end.
        log = scratch / "block.out"
        with open(log, "wb") as out:
            proc = subprocess.Popen(["bash", "-c", script, "bash"], cwd=src, env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            try:
                status = proc.wait(timeout=block.limit)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGTERM)
                proc.wait()
                status = None
        took = time.monotonic() - started
        left = end_processes(scratch, GRACE if status == 0 else 0)
        settled = time.monotonic() - started - took
        sys.stdout.write(log.read_bytes().decode(errors="replace"))
        if status is None:
            print(f"-- {block.ident}: still running after {block.limit} s")
        elif status != 0:
            print(f"-- {block.ident}: exit status {status} after {took:.1f} s")
        elif left:
            print(f"-- {block.ident}: ended, but left running: " + "; ".join(f"{pid} {cmd}" for pid, cmd in left))
        else:
            print(f"-- {block.ident}: ok in {took:.1f} s, its programs ended {settled:.1f} s later")
            ok = True
    finally:
        end_processes(scratch)
        if keep:
            print(f"   scratch kept: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--source", required=True, type=pathlib.Path)
    ap.add_argument("--build", type=pathlib.Path)
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep each block's scratch folder")
    ap.add_argument("ids", nargs="*")
    a = ap.parse_args()
    source = a.source.resolve()
    blocks = all_blocks(source)
    if a.list:
        names = [b.name for b in blocks]
        for b in blocks:
            twice = names.count(b.name) > 1
            print(b.ident, "slow" if b.slow else "quick", b.limit, f"{b.name}.{b.ordinal}" if twice else b.name)
        return 0
    if not a.build:
        ap.error("--build is needed to run blocks")
    by_id = {b.ident: b for b in blocks}
    unknown = [i for i in a.ids if i not in by_id]
    if unknown:
        ap.error("no checked block " + ", ".join(unknown))
    chosen = [by_id[i] for i in a.ids] if a.ids else blocks
    failed = [b.ident for b in chosen if not run_block(b, source, a.build.resolve(), a.keep)]
    if failed:
        print("failed: " + " ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
