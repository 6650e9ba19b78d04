"""Reads the program's diagnostic lines for the texts its decoder wrote and what became of
them (shared by the quality benchmarks)."""

import re

_PREFIX = r"(?:\[REV-ADADAZU\] )?"
_QUOTED = r'"((?:[^"\\]|\\.)*)"'
DROPPED = re.compile(_PREFIX + r"utterance (\d+) (Interim|Final) dropped \((\w+)\): " + _QUOTED +
                     r" voiced=(\d+)ms nsp=([0-9.]+|nan)")
RETRIED = re.compile(_PREFIX + r"utterance (\d+) (Interim|Final) (.*) rejected \((\w+)\), "
                     r"trying next strategy: " + _QUOTED)
RESULT = re.compile(_PREFIX + r"utterance (\d+) (Interim|Final) (\d+)ms voiced=(\d+)/(\d+)ms: " +
                    _QUOTED)
PROMOTED = re.compile(_PREFIX + r"utterance (\d+) final rejected, promoting last interim: ")
LANGUAGE = re.compile(_PREFIX + r"utterance (\d+) language (\w+) \(([0-9.]+|nan)\) over ([0-9.]+)s")


def unquote(text):
    out = []
    i = 0
    escapes = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\"}
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt in escapes:
                out.append(escapes[nxt])
                i += 2
                continue
            if nxt == "u" and text[i + 2:i + 3] == "{":
                end = text.index("}", i)
                out.append(chr(int(text[i + 3:end], 16)))
                i = end + 1
                continue
        out.append(c)
        i += 1
    return "".join(out)


def texts(lines):
    """Every non-empty text a decode wrote, as {utterance, kind, text, outcome, voiced_ms, nsp}.
    outcome is the refusing check's name ("TooFast, next strategy" when a later step was tried),
    "final" for a final sent with the text, "interim" for an interim sent, or "promoted" for a
    refused final whose last interim was sent in its place."""
    rows = []
    promoted = set()
    for line in lines:
        m = DROPPED.search(line)
        if m:
            text = unquote(m.group(4))
            if text.strip():
                rows.append({"utterance": int(m.group(1)), "kind": m.group(2), "text": text,
                             "outcome": m.group(3), "voiced_ms": int(m.group(5)),
                             "nsp": m.group(6)})
            continue
        m = RETRIED.search(line)
        if m:
            text = unquote(m.group(5))
            if text.strip():
                rows.append({"utterance": int(m.group(1)), "kind": m.group(2), "text": text,
                             "outcome": m.group(4) + ", next strategy", "voiced_ms": None,
                             "nsp": None})
            continue
        m = PROMOTED.search(line)
        if m:
            promoted.add(int(m.group(1)))
            continue
        m = RESULT.search(line)
        if m:
            text = unquote(m.group(6))
            utterance = int(m.group(1))
            if not text.strip():
                continue
            if m.group(2) == "Final":
                outcome = "promoted" if utterance in promoted else "final"
            else:
                outcome = "interim"
            rows.append({"utterance": utterance, "kind": m.group(2), "text": text,
                         "outcome": outcome, "voiced_ms": int(m.group(4)), "nsp": None,
                         "total_ms": int(m.group(5))})
    return rows


def languages(lines):
    """The detection lines: {utterance, code, probability, seconds}."""
    out = []
    for line in lines:
        m = LANGUAGE.search(line)
        if m:
            out.append({"utterance": int(m.group(1)), "code": m.group(2),
                        "probability": float(m.group(3)), "seconds": float(m.group(4))})
    return out


def parallel(tasks, cores):
    """Runs tasks(core) -> result on a pool, one task per core at a time; results in order.
    Each task is expected to pin its process to the core it is given (taskset), so a
    decode takes one thread and processes do not spin against each other."""
    import queue
    import threading
    free = queue.Queue()
    for c in cores:
        free.put(c)
    results = [None] * len(tasks)

    def one(i):
        core = free.get()
        try:
            results[i] = tasks[i](core)
        finally:
            free.put(core)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(tasks))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def pinned(cmd, core):
    """cmd under taskset on one core (when taskset exists and a core is given)."""
    import shutil
    if core is None or shutil.which("taskset") is None:
        return cmd
    return ["taskset", "-c", str(core)] + cmd
