"""Fills a corvala database (already created and migrated by the program) with large sessions.

    python3 bench/ui/generate.py DATA.sqlite --sessions 10000
    python3 bench/ui/generate.py DATA.sqlite --turns 5000 --title "Long"

Each turn is a prompt and an answer of mixed Markdown: headings, lists, inline and display
math, fenced code, tables and quotes, with the dash models write (text beyond ASCII makes the
engine keep a string in two bytes a character). Every answer level also gets an unselected
sibling, so that the version lists are not empty. Standard library only.
"""

import argparse
import random
import sqlite3

MODEL = "bench:1b"

PARAGRAPH = ("The quick analysis shows that the function grows as $O(n \\log n)$ in the worst case, "
             "while the **average** case stays close to linear for inputs that are already sorted. ")


def answer(rng, i):
    parts = [f"## Step {i}: what changes\n", PARAGRAPH * rng.randint(1, 3)]
    kind = i % 4
    if kind == 0:
        parts.append("\n- first, read the input\n- then, check *each* item\n  - nested detail with `code`\n- last, report\n")
    elif kind == 1:
        parts.append("\n```python\ndef merge(a, b):\n    out = []\n    while a and b:\n"
                     "        out.append(a.pop(0) if a[0] < b[0] else b.pop(0))\n    return out + a + b\n```\n")
    elif kind == 2:
        parts.append("\n$$\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n$$\n\n| n | sum |\n|---|---|\n| 3 | 6 |\n| 4 | 10 |\n")
    else:
        parts.append("\n> A quoted remark about the result.\n\n1. one\n2. two\n3. three\n")
    parts.append("\nIn short \u2014 " + PARAGRAPH)
    return "\n".join(parts)


def add_session(db, title, mode="normal"):
    cur = db.execute("INSERT INTO sessions (profile_id, title, current_model, mode) VALUES (0, ?, ?, ?)",
                     (title, MODEL, mode))
    return cur.lastrowid


def add_chat(db, session, role, content, parent, priority, model=None):
    cur = db.execute("INSERT INTO chats (session_id, role, content, parent_id, priority, completed) "
                     "VALUES (?, ?, ?, ?, ?, 1)", (session, role, content, parent, priority))
    cid = cur.lastrowid
    if model:
        db.execute("INSERT INTO chat_models (chat_id, model) VALUES (?, ?)", (cid, model))
    return cid


def add_turns(db, session, turns, seed=1):
    rng = random.Random(seed)
    parent = None
    for i in range(turns):
        prompt = add_chat(db, session, "user", f"Question {i}: how does step {i} change the result?", parent, 1)
        add_chat(db, session, "assistant", "An older version of this answer.", prompt, 0, MODEL)
        parent = add_chat(db, session, "assistant", answer(rng, i), prompt, 1, MODEL)
    return parent


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("db")
    ap.add_argument("--sessions", type=int, default=0, help="short sessions to add (two turns each)")
    ap.add_argument("--turns", type=int, default=0, help="turns of one long session to add")
    ap.add_argument("--title", default="Long session")
    ns = ap.parse_args()
    db = sqlite3.connect(ns.db)
    with db:
        for s in range(ns.sessions):
            add_turns(db, add_session(db, f"Session {s}"), 2, seed=s)
        if ns.turns:
            add_turns(db, add_session(db, ns.title), ns.turns)
    db.close()


if __name__ == "__main__":
    main()
