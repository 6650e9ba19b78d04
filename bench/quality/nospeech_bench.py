#!/usr/bin/env python3
"""What real models write on audio without speech, and which check refused it.

    bench/quality/nospeech_bench.py [--sets DIR] [--build DIR] [--models tiny,base,small]
                                    [--runs wav,live] [--languages ko,en] [--mode accurate]

Runs the program's --wav over every file of DIR/nospeech (bench/quality/make_nospeech.py
writes them; default third_party/quality-sets) and, for "live", one real-time replay of all
of them in a row through rev-adadazu-listen --replay (the virtual microphone). Reads the
diagnostic lines for every text a model wrote: refused ("dropped (Reason)", or "rejected
(Reason), trying next strategy"), promoted (a refused final replaced by its last interim)
or sent as a final. Prints one table row per text and a summary per model and run; the goal
is no final with text.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import wave

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pipeline_log  # noqa: E402


def model_path(name):
    return os.path.join(ROOT, "third_party", "model-cache", "rev-adadazu", "models",
                        f"openai--whisper-{name}.bin")


def run_wav(build, model, vad, wav, languages, mode, core=None):
    cmd = [os.path.join(build, "rev-adadazu", "rev-adadazu"), "--wav", wav, "--model", model,
           "--vad", vad, "--languages", languages, "--mode", mode]
    done = subprocess.run(pipeline_log.pinned(cmd, core), capture_output=True, text=True,
                          errors="replace", check=False)
    if done.returncode != 0:
        sys.exit(f"nospeech_bench: {' '.join(cmd)} ended with {done.returncode}:\n{done.stderr}")
    return done.stderr.splitlines()


def join_wavs(paths, out):
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        for p in paths:
            with wave.open(p, "rb") as r:
                w.writeframes(r.readframes(r.getnframes()))


def run_live(build, model, vad, wav, languages, mode, work):
    log = os.path.join(work, "live.log")
    events = os.path.join(work, "live.events")
    cmd = [os.path.join(build, "rev-adadazu", "rev-adadazu-listen"), "--replay", wav,
           "--model", model, "--vad", vad, "--languages", languages, "--mode", mode,
           "--log", log, "--events", events]
    done = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace", check=False)
    if done.returncode != 0:
        sys.exit(f"nospeech_bench: {' '.join(cmd)} ended with {done.returncode}:\n{done.stderr}")
    with open(log, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n") for line in f]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sets", default=os.path.join(ROOT, "third_party", "quality-sets"))
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--models", default="tiny,base,small")
    ap.add_argument("--runs", default="wav,live")
    ap.add_argument("--languages", default="ko,en")
    ap.add_argument("--mode", default="accurate")
    ap.add_argument("--cores", default="",
                    help="comma list: run the --wav runs side by side, one per core")
    ap.add_argument("--json", help="also write every row here")
    args = ap.parse_args()
    folder = os.path.join(args.sets, "nospeech")
    with open(os.path.join(folder, "manifest.json"), encoding="utf-8") as f:
        files = [m["name"] for m in json.load(f)["files"]]
    vad = os.path.join(ROOT, "rev-adadazu", "tests", "data", "silero-vad-v6.2.0.ggml.bin")
    rows = []
    summary = []
    for name in args.models.split(","):
        model = model_path(name)
        if not os.path.exists(model):
            print(f"nospeech_bench: no {model}, {name} left out")
            continue
        for run in args.runs.split(","):
            found = []
            if run == "wav":
                cores = [int(c) for c in args.cores.split(",") if c] or [None]
                tasks = [lambda core, f=f: run_wav(args.build, model, vad,
                                                   os.path.join(folder, f + ".wav"),
                                                   args.languages, args.mode, core)
                         for f in files]
                for f, lines in zip(files, pipeline_log.parallel(tasks, cores)):
                    found += [dict(r, file=f) for r in pipeline_log.texts(lines)]
            else:
                with tempfile.TemporaryDirectory() as work:
                    joined = os.path.join(work, "nospeech.wav")
                    join_wavs([os.path.join(folder, f + ".wav") for f in files], joined)
                    lines = run_live(args.build, model, vad, joined, args.languages, args.mode,
                                     work)
                found += [dict(r, file="(all, in a row)") for r in pipeline_log.texts(lines)]
            for r in found:
                rows.append(dict(r, model=name, run=run))
            finals = sum(1 for r in found if r["outcome"] in ("final", "promoted"))
            summary.append((name, run, len(found), finals))
    print("| model | run | file | kind | text | outcome |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['model']} | {r['run']} | {r['file']} | {r['kind']} | {r['text']} | "
              f"{r['outcome']} |")
    print()
    print("| model | run | texts written | finals with text |")
    print("|---|---|---|---|")
    for name, run, n, finals in summary:
        print(f"| {name} | {run} | {n} | {finals} |")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(rows, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
