#!/usr/bin/python3
"""Turns the statements one request sent, as a server log with
log_statement = 'all' and log_line_prefix = '@@%d@@ ' shows them, into one
pgbench script per database, parameters written in as literals.

  replay.py LOG OUTDIR   prints "database statements" per database
"""
import re
import sys

log, outdir = sys.argv[1], sys.argv[2]
text = open(log, encoding="utf-8", errors="replace").read()
entries = [e for e in text.split("@@") if e]
# entries alternate: database name, then the rest of the line(s)
records = []
for i in range(0, len(entries) - 1, 2):
    db, body = entries[i], entries[i + 1].strip()
    records.append((db, body))

statements = {}  # db -> list of sql
pending = None
for db, body in records:
    m = re.match(r"LOG:\s+(?:execute [^:]*|statement): (.*)", body, re.S)
    if m:
        pending = (db, m.group(1).strip())
        statements.setdefault(db, []).append(pending[1])
        continue
    m = re.match(r"DETAIL:\s+parameters: (.*)", body, re.S)
    if m and pending is not None and statements.get(db):
        params = {}
        for pm in re.finditer(r"\$(\d+) = (NULL|'(?:[^']|'')*')", m.group(1)):
            params[int(pm.group(1))] = pm.group(2)
        sql = statements[db][-1]
        for n in sorted(params, reverse=True):
            sql = re.sub(r"\$%d(?!\d)" % n, lambda _: params[n], sql)
        statements[db][-1] = sql

for db, sqls in statements.items():
    with open("%s/replay_%s.sql" % (outdir, db), "w", encoding="utf-8") as f:
        for sql in sqls:
            f.write(sql.replace("\n", " ").rstrip(";") + ";\n")
        # pgbench reads the clock afresh after a meta-command.
        f.write("\\set done 1\n")
    print(db, len(sqls))
