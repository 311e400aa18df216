#!/usr/bin/python3
"""Restore over a working directory, killed at every rename, unlink, rmdir and
fsync (strace injects SIGKILL at the Nth call of one syscall, N = 1, 2, ... until
a run completes unkilled). After each run the real program starts on the
directory, finishes or undoes what was cut off and says which; then:
  - PRAGMA integrity_check is "ok" for every table,
  - every file is from one generation, old or new (tables compared by content),
    and all files from the same one,
  - every item that kept the stock rule before keeps it,
  - what the program said matches what it found.
Prints the table of runs.
  restore_kill_test.py BIN_DIR CHECK_TABLES_PY
"""
import concurrent.futures
import hashlib
import os
import shutil
import select
import signal
import sqlite3
import subprocess
import sys
import tempfile

BIN, CHECKER = sys.argv[1], sys.argv[2]
TABLES = ("nomen.DB", "prihod.DB", "rashod.DB")
SYSCALLS = ("rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir", "fsync",
            "fdatasync")
MASKS = ["*.ini", "*.txt", "*.db", "*.mb"]
PASSWORD = b"kvob\n"


def env_without_display():
    env = dict(os.environ)
    for k in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    return env


def table_digest(path, table):
    c = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    h = hashlib.sha1()
    for row in c.execute("SELECT * FROM %s ORDER BY Id" % table):
        h.update(repr(row).encode())
    c.close()
    return h.hexdigest()


def generation(d):
    """Name -> content digest of what a restore replaces."""
    out = {}
    for name in sorted(os.listdir(d)):
        p = os.path.join(d, name)
        if not os.path.isfile(p) or name.startswith("."):
            continue
        if name in TABLES:
            out[name] = table_digest(p, name[:-3].lower())
        elif name.lower().endswith((".ini", ".txt", ".mb")):
            out[name] = hashlib.sha1(open(p, "rb").read()).hexdigest()
    return out


def make_generations(work):
    new = os.path.join(work, "new")
    subprocess.run([os.path.join(BIN, "mervano-init"), new, "--demo"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    old = os.path.join(work, "old")
    shutil.copytree(new, old)
    # The old generation differs in every table and a list file, and keeps the rule.
    c = sqlite3.connect(os.path.join(old, "nomen.DB"))
    c.execute("ATTACH ? AS p", (os.path.join(old, "prihod.DB"),))
    c.execute("ATTACH ? AS r", (os.path.join(old, "rashod.DB"),))
    pid, pitem, pk = c.execute("SELECT Id, Nomen_id, Kolvo FROM p.prihod LIMIT 1").fetchone()
    c.execute("DELETE FROM p.prihod WHERE Id = ?", (pid,))
    c.execute("UPDATE nomen SET Ostatok = Ostatok - ? WHERE Id = ?", (pk, pitem))
    rid, ritem, rk = c.execute(
        "SELECT Id, Nomen_id, Kolvo FROM r.rashod WHERE Otchet = 'РАСХОД' LIMIT 1").fetchone()
    c.execute("DELETE FROM r.rashod WHERE Id = ?", (rid,))
    c.execute("UPDATE nomen SET Ostatok = Ostatok + ? WHERE Id = ?", (rk, ritem))
    c.commit()
    c.close()
    with open(os.path.join(old, "strani.txt"), "ab") as f:
        f.write("Старая страна\r\n".encode("cp1251"))
    archive = os.path.join(work, "new.7z")
    r = subprocess.run([os.path.join(BIN, "mervano-archiver"), "a", archive, "*.*", "-hp"],
                       input=PASSWORD, cwd=new, env=env_without_display(), capture_output=True)
    assert r.returncode == 0, r.stderr
    return old, new, archive


def restore(d, archive, syscall, n):
    """The archiver's exit status: 0 completed, 1 failed (7-Zip killed), -9 killed."""
    cmd = ["strace", "-f", "-qq", "-o", "/dev/null",
           "-e", "inject=%s:signal=KILL:when=%d" % (syscall, n),
           os.path.join(BIN, "mervano-archiver"), "x", archive] + MASKS + [d + "/", "-o+", "-hp"]
    r = subprocess.run(cmd, input=PASSWORD, cwd=d, env=env_without_display(),
                       capture_output=True)
    return r.returncode


def start_program(d):
    """Starts the real program on `d`; returns what it said once its windows were
    up (its stderr line), or raises when it ended instead."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LANG="ru_RU.UTF-8")
    env.pop("LC_ALL", None)
    p = subprocess.Popen([os.path.join(BIN, "mervano")], cwd=d, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    line = ""
    while not line.startswith("mervano:"):
        ready, _, _ = select.select([p.stderr], [], [], 30)
        raw = p.stderr.readline() if ready else b""
        if not raw:
            break
        line = raw.decode("utf-8", "replace").strip()
    alive = p.poll() is None
    p.send_signal(signal.SIGKILL)
    p.wait()
    if not alive:
        raise AssertionError("the program ended at start: " + line)
    return line


def check(d, old, new, ids_file, said):
    """The outcome of one run as a word; raises on a fault."""
    for t in TABLES:
        c = sqlite3.connect(os.path.join(d, t))
        ok = c.execute("PRAGMA integrity_check").fetchone()[0]
        c.close()
        assert ok == "ok", "%s: integrity_check %s" % (t, ok)
    got = generation(d)
    gen = "old" if got == old else "new" if got == new else None
    if gen is None:
        mixed = {k: ("old" if old.get(k) == v else "new" if new.get(k) == v else "?")
                 for k, v in got.items()}
        raise AssertionError("files of both generations: %s" % mixed)
    r = subprocess.run(["/usr/bin/python3", CHECKER, d, ids_file], capture_output=True,
                       text=True, check=True)
    bad, violations, _ = r.stdout.split()
    assert bad == "0" and violations == "0", "stock rule: " + r.stdout
    leftovers = [n for n in os.listdir(d) if n.startswith(".mervano-restore")
                 or n.startswith(".mervano-switch") or n.startswith(".mervano-archive")]
    assert not leftovers, "left behind: %s" % leftovers
    if "завершено" in said:
        assert gen == "new", "said finished, holds " + gen
        return "finished at start -> new"
    if "отменено" in said or "до замены" in said:
        assert gen == "old", "said undone, holds " + gen
        return ("undone" if "отменено" in said else "cut off before the switch") + " -> old"
    assert said == "", "unexpected: " + said
    return "nothing to do -> " + gen


def main():
    work = tempfile.mkdtemp(prefix="restore-kill-")
    try:
        old_dir, new_dir, archive = make_generations(work)
        old, new = generation(old_dir), generation(new_dir)
        assert old != new and set(old) == set(new)
        ids_file = os.path.join(work, "ids")
        with open(ids_file, "w") as f:
            f.write(subprocess.run(["/usr/bin/python3", CHECKER, old_dir], capture_output=True,
                                   text=True, check=True).stdout)
        runs = []
        for sc in SYSCALLS:
            n = 1
            while True:
                d = os.path.join(work, "%s-%d" % (sc, n))
                shutil.copytree(old_dir, d)
                rc = restore(d, archive, sc, n)
                runs.append((sc, n, d, rc))
                if rc == 0 or n >= 200:
                    break
                n += 1

        def one(run):
            d = run[2]
            # A start with nothing to finish says nothing; it is any other start.
            pending = [x for x in os.listdir(d) if x.startswith(".mervano")]
            said = start_program(d) if pending else ""
            if pending:
                assert said.startswith("mervano:"), "the program said nothing: " + said
            return check(d, old, new, ids_file, said)

        failures = 0
        print("%-10s %4s  %-10s %s" % ("syscall", "N", "restore", "outcome after the next start"))
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            futures = [pool.submit(one, r) for r in runs]
            for (sc, n, d, rc), fut in zip(runs, futures):
                try:
                    outcome = fut.result()
                except AssertionError as e:
                    failures += 1
                    outcome = "FAULT: %s" % e
                what = {0: "completed", 1: "7zz killed"}.get(rc, "killed")
                print("%-10s %4d  %-10s %s" % (sc, n, what, outcome))
        killed = sum(1 for r in runs if r[3] != 0)
        print("runs: %d, killed: %d, faults: %d" % (len(runs), killed, failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


sys.exit(main())
