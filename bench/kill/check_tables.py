#!/usr/bin/env python3
"""Checks a data directory after a kill: PRAGMA integrity_check of each table file,
and the stock rule (Ostatok = receipts - issues within 1e-4) per item.

check_tables.py DIR              prints the ids of the items that keep the rule
check_tables.py DIR IDS_FILE     prints "integrity_failures violations in_write":
                                 failing files, items of IDS_FILE that no longer keep
                                 it, and 1 when a write was under way (a hot journal)
check_tables.py --same DIR OTHER prints 1 when the two directories' tables hold
                                 different rows, else 0
"""
import hashlib
import os
import sqlite3
import sys

FILES = ("nomen.DB", "prihod.DB", "rashod.DB")
RULE = """
SELECT n.Id FROM nomen n
WHERE abs(coalesce(n.Ostatok, 0)
          - coalesce((SELECT sum(Kolvo) FROM p.prihod WHERE Nomen_id = n.Id), 0)
          + coalesce((SELECT sum(Kolvo) FROM r.rashod
                      WHERE Nomen_id = n.Id AND Otchet = 'РАСХОД'), 0)) < 1e-4
"""


JOURNAL_MAGIC = bytes.fromhex("d9d505f920a163d7")


def write_under_way(d):
    """A rollback journal with a live header: the kill came inside a transaction."""
    for name in os.listdir(d):
        if name.endswith("-journal"):
            with open(os.path.join(d, name), "rb") as f:
                if f.read(8) == JOURNAL_MAGIC:
                    return 1
    return 0


def integrity_failures(d):
    bad = 0
    for f in FILES:
        try:
            # Opening a file with a hot journal rolls the journal back first, as the
            # program does at its next start.
            c = sqlite3.connect(os.path.join(d, f))
            ok = c.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
            c.close()
        except sqlite3.Error:
            ok = False
        bad += 0 if ok else 1
    return bad


def consistent(d):
    c = sqlite3.connect(os.path.join(d, "nomen.DB"))
    c.execute("ATTACH DATABASE ? AS p", (os.path.join(d, "prihod.DB"),))
    c.execute("ATTACH DATABASE ? AS r", (os.path.join(d, "rashod.DB"),))
    ids = {row[0] for row in c.execute(RULE)}
    c.close()
    return ids


def rows_digest(d):
    h = hashlib.sha1()
    for f in FILES:
        c = sqlite3.connect(os.path.join(d, f))
        # The substring index is made from the rows; its pages differ by how it
        # was built (row by row, or at once at a start).
        for (name,) in c.execute("SELECT name FROM sqlite_schema WHERE type = 'table' "
                                 "AND name NOT LIKE 'sqlite%' AND name NOT GLOB '*_fts*' "
                                 "ORDER BY name"):
            for row in c.execute('SELECT * FROM "%s" ORDER BY rowid' % name):
                h.update(repr(row).encode())
        c.close()
    return h.hexdigest()


def main():
    if sys.argv[1] == "--same":
        print(0 if rows_digest(sys.argv[2]) == rows_digest(sys.argv[3]) else 1)
        return
    d = sys.argv[1]
    if len(sys.argv) == 2:
        print("\n".join(str(i) for i in sorted(consistent(d))))
        return
    before = {int(x) for x in open(sys.argv[2]).read().split()}
    hot = write_under_way(d)
    bad = integrity_failures(d)
    try:
        violations = len(before - consistent(d))
    except sqlite3.Error:
        violations = len(before)
    print(bad, violations, hot)


main()
