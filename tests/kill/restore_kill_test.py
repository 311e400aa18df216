#!/usr/bin/python3
"""Restore over a working directory under faults, each outcome checked on disk and
against what the program said.

  - The archiver killed at every rename, unlink, rmdir and fsync (strace injects
    SIGKILL at the Nth call of one syscall, N = 1, 2, ... until a run completes
    unkilled); then the real program starts on the directory, finishes or undoes
    what was cut off and says which.
  - The same through the real backup window (restore_driver), the archiver under
    strace beside it: killed as it exits (after the switch, while its window shows
    the outcome), an EIO on its last directory sync, an EIO on a write (a line of
    7-Zip's listing lost), and killed at random moments. What the window says
    must match what the directory holds.
  - Killed between renames, then the staging folder or a file of it deleted (a
    user clearing a "junk" folder): the next start must finish only when every new
    file is there, undo only when every old one is, and else refuse to start,
    saying so, with nothing touched.
After each run:
  - PRAGMA integrity_check is "ok" for every table,
  - every file is from one generation, old or new (tables compared by content),
    and all files from the same one,
  - every item that kept the stock rule before keeps it,
  - what the program said matches what it found.
Prints the table of runs.
  restore_kill_test.py BIN_DIR CHECK_TABLES_PY [--long]
--long (the benchmark) injects at every call of every syscall, through the window
too, kills the window's archiver 200 times at random and deletes each file of the
staging folder after a kill at every rename.
"""
import concurrent.futures
import hashlib
import os
import random
import shutil
import select
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

BIN, CHECKER = sys.argv[1], sys.argv[2]
LONG = "--long" in sys.argv[3:]
TABLES = ("nomen.DB", "prihod.DB", "rashod.DB")
SYSCALLS = ("rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir", "fsync",
            "fdatasync")
MASKS = ["*.ini", "*.txt", "*.db", "*.mb"]
PASSWORD = b"kvob\n"
RESTART = "требуется перезапуск программы \\n нажмите OK"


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


def snapshot(d):
    """Every entry below `d` with its bytes."""
    out = {}
    for root, dirs, files in os.walk(d):
        for n in dirs:
            out[os.path.relpath(os.path.join(root, n), d)] = "<dir>"
        for n in files:
            p = os.path.join(root, n)
            out[os.path.relpath(p, d)] = hashlib.sha1(open(p, "rb").read()).hexdigest()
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


def archiver_line(d, archive):
    return ["x", archive] + MASKS + [d + "/", "-o+", "-hp"]


def strace_options(inject, follow=True):
    """strace's options for `inject` ("rename:signal=KILL:when=3"), tracing only
    that syscall, of the archiver and (`follow`) of the 7-Zip it starts."""
    return (["-f"] if follow else []) + ["-e", "trace=" + inject.split(":")[0],
                                         "-e", "inject=" + inject]


def injected(log):
    text = open(log, errors="replace").read()
    return "(INJECTED)" in text or "killed by SIGKILL" in text


def restore(d, archive, inject, follow=True):
    """Runs the archiver under strace. Returns its exit status (0 completed, 1
    failed, -9 killed) and whether the injection happened."""
    log = d + ".strace"
    cmd = ["strace", "-qq", "-o", log] + strace_options(inject, follow) + [
        os.path.join(BIN, "mervano-archiver")] + archiver_line(d, archive)
    r = subprocess.run(cmd, input=PASSWORD, cwd=d, env=env_without_display(),
                       capture_output=True)
    with open(d + ".said", "wb") as f:
        f.write(r.stderr)
    return r.returncode, injected(log)


def start_program(d):
    """Starts the real program on `d`. Returns (up, said): whether it came up, and
    what it said (its stderr from "mervano:" on, up to the line it says once its
    windows are up, or all of it when it ended)."""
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
    if alive and "ни завершить, ни отменить" in line:
        # Said as it ends: let it.
        try:
            p.wait(timeout=30)
            alive = False
        except subprocess.TimeoutExpired:
            pass
    if alive:
        p.send_signal(signal.SIGKILL)
        p.wait()
        return True, line
    rest = p.stderr.read().decode("utf-8", "replace")
    p.wait()
    return False, (line + "\n" + rest).strip()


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


def pending(d):
    return [x for x in os.listdir(d) if x.startswith(".mervano")]


def after_start(d, old, new, ids_file):
    """The next start on `d` and the check of what it left, and of what the
    archiver said when it ran alone."""
    archiver_said = open(d + ".said", errors="replace").read() if os.path.exists(
        d + ".said") else ""
    outcome = next_start(d, old, new, ids_file)
    if "не удалось поставить файлы на место" in archiver_said:
        assert outcome.endswith("-> old"), "the archiver said the files are not in place: %s" % (
            archiver_said.strip())
    return outcome


def next_start(d, old, new, ids_file):
    said = ""
    if pending(d):
        up, said = start_program(d)
        assert up, "the program ended at start: " + said
        assert said.startswith("mervano:"), "the program said nothing: " + said
    return check(d, old, new, ids_file, said)


# The backup window ------------------------------------------------------------

def window_bin(work):
    """A folder with the restore driver and, beside it, an archiver that runs the
    real one under strace with the options in RESTORE_STRACE (none: as it is)."""
    b = os.path.join(work, "bin")
    os.mkdir(b)
    shutil.copy2(os.path.join(BIN, "restore_driver"), b)
    wrapper = os.path.join(b, "mervano-archiver")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\n'
                'if [ -n "$RESTORE_STRACE" ]; then\n'
                '  exec strace -qq -o "$RESTORE_STRACE_LOG" $RESTORE_STRACE "%s" "$@"\n'
                'fi\n'
                'exec "%s" "$@"\n' % ((os.path.join(BIN, "mervano-archiver"),) * 2))
    os.chmod(wrapper, 0o755)
    return b


def children(pid):
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % p).read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            out.append((int(p), stat[stat.index("(") + 1:stat.rindex(")")]))
    return out


def window_restore(wbin, d, archive, strace=None, kill_after=None):
    """The restore through the backup window. `strace`: options for the archiver's
    strace; `kill_after`: seconds after the archiver starts to SIGKILL it. Returns
    (lines the driver printed, whether the injection or the kill happened)."""
    env = dict(os.environ, LANG="ru_RU.UTF-8")
    env.pop("LC_ALL", None)
    log = d + ".strace"
    if strace:
        env["RESTORE_STRACE"] = " ".join(strace)
        env["RESTORE_STRACE_LOG"] = log
    p = subprocess.Popen([os.path.join(wbin, "restore_driver"), d, archive], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    hit = False
    if kill_after is not None:
        archiver = None
        while archiver is None and p.poll() is None:
            archiver = next((c for c, name in children(p.pid)
                             if name.startswith("mervano-archiv")), None)
        if archiver is not None:
            time.sleep(kill_after)
            try:
                os.kill(archiver, signal.SIGKILL)
                hit = True
            except ProcessLookupError:
                pass
    out = p.communicate()[0].decode("utf-8", "replace").splitlines()
    assert p.returncode == 0 and out and out[-1] == "done", "the driver: %s" % out
    if strace:
        hit = injected(log)
    return out, hit


def window_check(d, out, old, new, ids_file):
    """What the window said against what the directory holds."""
    got = generation(d)
    gen = "old" if got == old else "new" if got == new else None
    messages = [line[len("message: "):] for line in out if line.startswith("message: ")]
    restarted, ended = "restart" in out, "end" in out
    assert gen is not None, "files of both generations after the window: %s" % messages
    for m in messages:
        if "не удалось поставить файлы на место" in m:
            assert gen == "old", "the archiver said the files are not in place: " + m
    if restarted:
        assert gen == "new", "restarted on the old data: %s" % messages
        assert messages and messages[-1] == RESTART, messages
        assert not any("не изменены" in m for m in messages), messages
        told = "restored" if len(messages) == 1 else "restored, said so"
    else:
        assert not ended, "ended the program: %s" % messages
        assert gen == "old", "kept on without restarting on the archive's data: %s" % messages
        assert len(messages) == 1 and messages[0].startswith(
            "восстановление не удалось, данные не изменены!"), messages
        told = "unchanged"
    return "window: %s; %s" % (told, after_start(d, old, new, ids_file))


# Files deleted after a kill ---------------------------------------------------

def staging_of(d):
    return next((os.path.join(d, n) for n in os.listdir(d)
                 if n.startswith(".mervano-restore-")), None)


def sabotage_variants(d):
    """What a user may delete after a kill: the whole staging folder, the old
    copies set aside, a staged new file (each one with --long)."""
    s = staging_of(d)
    if s is None or not os.path.exists(os.path.join(d, ".mervano-switch")):
        return []  # cut off before the switch: the sweep above has those
    staged = sorted(n for n in os.listdir(s) if n != ".old")
    out = ["staging folder"]
    if os.path.isdir(os.path.join(s, ".old")) and os.listdir(os.path.join(s, ".old")):
        out.append("old copies")
    out += ["staged " + n for n in (staged if LONG else staged[:1] + staged[-1:])]
    return list(dict.fromkeys(out))


def sabotage(d, what):
    s = staging_of(d)
    if what == "staging folder":
        shutil.rmtree(s)
    elif what == "old copies":
        shutil.rmtree(os.path.join(s, ".old"))
    else:
        os.remove(os.path.join(s, what[len("staged "):]))


def sabotage_check(d, old, new, ids_file):
    before = snapshot(d)
    up, said = start_program(d)
    if not up:
        assert "нельзя ни завершить, ни отменить" in said, "ended at start: " + said
        assert snapshot(d) == before, "touched after saying it cannot"
        # And so again at the next start, touching nothing.
        up2, said2 = start_program(d)
        assert not up2 and said2 == said and snapshot(d) == before, said2
        return "refused to start, nothing touched"
    assert said.startswith("mervano:"), "the program said nothing: " + said
    return check(d, old, new, ids_file, said)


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
        wbin = window_bin(work)
        serial = [0]

        def fresh(label):
            serial[0] += 1
            d = os.path.join(work, "%d-%s" % (serial[0], label.replace(" ", "_")))
            shutil.copytree(old_dir, d)
            return d

        # Each run: (what, N, how it ended, directory, check). The runs change their
        # directories one after the other; the checks run side by side.
        runs = []

        for sc in SYSCALLS:
            for how in (["signal=KILL", "error=EIO"] if LONG else ["signal=KILL"]):
                for n in range(1, 201):
                    d = fresh("%s-%s-%d" % (sc, how, n))
                    rc, hit = restore(d, archive, "%s:%s:when=%d" % (sc, how, n))
                    what = {0: "completed", 1: "failed"}.get(rc, "killed")
                    runs.append(("%s %s" % (sc, how[:5]), n, what, d,
                                 lambda d=d: after_start(d, old, new, ids_file)))
                    if not hit:
                        break

        # A line of 7-Zip's listing lost: the archiver alone, then through the window.
        d = fresh("write-eio")
        rc, hit = restore(d, archive, "write:error=EIO:when=2")
        assert hit
        runs.append(("write EIO", 2, {0: "completed"}.get(rc, "failed"), d,
                     lambda d=d: after_start(d, old, new, ids_file)))

        # Through the window: (label, injection, follow 7-Zip, every N up to the last hit).
        d = fresh("count")
        window_restore(wbin, d, archive, strace=["-e", "trace=fsync"])
        fsyncs = sum(1 for line in open(d + ".strace") if line.startswith("fsync("))
        window_cases = [("exit kill", "exit_group:signal=KILL", False, [1]),
                        ("write EIO", "write:error=EIO", True, [2]),
                        ("last fsync EIO", "fsync:error=EIO", False, [fsyncs])]
        if LONG:
            window_cases += [("%s %s" % (sc, how[:5]), "%s:%s" % (sc, how), True, range(1, 201))
                             for sc in ("rename", "unlink", "rmdir", "fsync", "write")
                             for how in ("signal=KILL", "error=EIO")]
        for label, inject, follow, ns in window_cases:
            for n in ns:
                d = fresh("window-%s-%d" % (label, n))
                out, hit = window_restore(wbin, d, archive,
                                          strace=strace_options("%s:when=%d" % (inject, n),
                                                                follow))
                if not hit:
                    assert len(ns) > 1, "%s: the injection never came" % label
                    break
                runs.append(("window " + label, n, "injected", d,
                             lambda d=d, out=out: window_check(d, out, old, new, ids_file)))

        # Killed at random moments through the window, over the archiver's run.
        t0 = time.monotonic()
        window_restore(wbin, fresh("timing"), archive)
        span = (time.monotonic() - t0) * 1.2
        rnd = random.Random(25)
        for i in range(200 if LONG else 10):
            d = fresh("window-random-%d" % i)
            out, hit = window_restore(wbin, d, archive, kill_after=rnd.uniform(0, span))
            runs.append(("window random", i + 1, "killed" if hit else "completed", d,
                         lambda d=d, out=out: window_check(d, out, old, new, ids_file)))

        # Killed between renames, then files deleted. Each variant has a run of its
        # own: a copy of the directory would hold other files than the switch's.
        for n in (range(1, 40) if LONG else (4, 10)):
            probe = fresh("probe-%d" % n)
            rc, _ = restore(probe, archive, "rename:signal=KILL:when=%d" % n)
            if rc == 0:
                break
            for what in sabotage_variants(probe):
                d = fresh("deleted-%d-%s" % (n, what))
                restore(d, archive, "rename:signal=KILL:when=%d" % n)
                sabotage(d, what)
                runs.append(("rename, " + what, n, "killed", d,
                             lambda d=d: sabotage_check(d, old, new, ids_file)))

        failures = 0
        print("%-28s %4s  %-10s %s" % ("fault", "N", "restore", "outcome"))
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            futures = [pool.submit(r[4]) for r in runs]
            for (what, n, how, d, _), fut in zip(runs, futures):
                try:
                    outcome = fut.result()
                except AssertionError as e:
                    failures += 1
                    outcome = "FAULT: %s" % e
                print("%-28s %4d  %-10s %s" % (what, n, how, outcome))
        print("runs: %d, faults: %d" % (len(runs), failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


sys.exit(main())
