#!/usr/bin/python3
"""Turns the statements one request sent, as a server log with
log_statement = 'all' and log_line_prefix = '@@%d@@ ' shows them, into two
pgbench scripts per database, parameters written in as literals:
replay_<db>.sql sends one statement per round trip, as the server does
today, and pipe_<db>.sql sends the same statements as one pipeline.

  replay.py LOG OUTDIR [COOKIE SESSION_ID SESSIONS]
                         prints "database statements" per database

With COOKIE and SESSION_ID (the captured request's session) every client
of the replay runs as a session of its own, as the server's load does:
each literal holding the cookie becomes a variable :litN (the literal with
that client's cookie in its place), each literal '<SESSION_ID>' the
variable :sid, all read once per client from the table bench_sessions
(n, cookie, id) of that database, row n = client_id % SESSIONS; pgbench
must start the clients with -D sid=0.
SESSION_ID should be a number no other literal of the request holds.
"""
import re
import sys

log, outdir = sys.argv[1], sys.argv[2]
cookie, session_id, sessions = (sys.argv[3:6] + [None, None, None])[:3]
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

literal = re.compile(r"'(?:[^']|'')*'")
derived = []  # SQL expressions of the per-client literals, by variable number


def per_session(sql):
    """The statement with its session literals turned into variables."""
    if cookie is None:
        return sql

    def swap(m):
        text = m.group(0)
        if text == "'%s'" % session_id:
            return ":sid"
        if cookie not in text:
            return text
        # The whole literal becomes an untyped parameter, as the server
        # sends it, computed per client by replacing the captured cookie.
        derived.append("replace(%s, '%s', cookie)" % (text, cookie))
        return ":lit%d" % len(derived)

    return literal.sub(swap, sql)


for db, sqls in statements.items():
    derived.clear()
    rewritten = [per_session(sql) for sql in sqls]
    for kind, pipelined in (("replay", False), ("pipe", True)):
        with open("%s/%s_%s.sql" % (outdir, kind, db), "w", encoding="utf-8") as f:
            if rewritten != sqls:
                # pgbench starts every client with sid = 0 (-D sid=0): its
                # first turn reads the client's session, outside the pipeline
                # (\gset cannot wait for a result inside one).
                columns = ", ".join(["id as sid"] + ["%s as lit%d" % (e, k + 1) for k, e in enumerate(derived)])
                f.write("\\if :sid = 0\n")
                f.write("select %s from bench_sessions where n = :client_id %% %s \\gset\n"
                        % (columns.replace("\n", " "), sessions))
                f.write("\\endif\n")
            if pipelined:
                f.write("\\startpipeline\n")
            for sql in rewritten:
                f.write(sql.replace("\n", " ").rstrip(";") + ";\n")
            if pipelined:
                f.write("\\endpipeline\n")
            # pgbench reads the clock afresh after a meta-command.
            f.write("\\set done 1\n")
    print(db, len(sqls))
