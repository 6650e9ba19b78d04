#!/usr/bin/env python3
"""On the speech sets: refusals by reason (none should hit real speech), the share of
utterances whose language is right, and the brand and fixed words, with real models.

    bench/quality/speech_checks_bench.py [--sets DIR] [--build DIR] [--models tiny,base]
        [--sets-used en-ljspeech,ko-espeak,mixed] [--noise clean,snr20,snr10]
        [--language-lists ko,en:ko,en,ja] [--sentences] [--mode accurate]

Runs the program's --wav over each session DIR/sessions/<set>-<noise>.wav (and, with
--sentences, over each per-sentence WAV), made by bench/quality/make_sets.py (default
third_party/quality-sets). A final is matched to the reference utterance it overlaps most.
Prints: refusals by reason; language accuracy per model and language list, all finals and
those under 1.5 s; brand and fixed-word rows (reference tagged brand / fixed:WORD) with the
text the model wrote.
"""

import argparse
import collections
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, HERE)
import pipeline_log  # noqa: E402

SHORT_MS = 1500


def model_path(name):
    return os.path.join(ROOT, "third_party", "model-cache", "rev-adadazu", "models",
                        f"openai--whisper-{name}.bin")


def run_wav(build, model, wav, languages, fixed, mode, core=None):
    vad = os.path.join(ROOT, "rev-adadazu", "tests", "data", "silero-vad-v6.2.0.ggml.bin")
    cmd = [os.path.join(build, "rev-adadazu", "rev-adadazu"), "--wav", wav, "--model", model,
           "--vad", vad, "--languages", languages, "--mode", mode]
    if fixed:
        cmd += ["--fixed", ",".join(fixed)]
    done = subprocess.run(pipeline_log.pinned(cmd, core), capture_output=True, text=True,
                          errors="replace", check=False)
    if done.returncode != 0:
        sys.exit(f"speech_checks_bench: {' '.join(cmd)} ended with {done.returncode}:\n"
                 f"{done.stderr}")
    finals = []
    for line in done.stdout.splitlines():
        ev = json.loads(line)
        if ev.get("event") == "transcript" and ev.get("isFinal"):
            finals.append(ev)
    return finals, done.stderr.splitlines()


def matched(final, utterances, offset_s=0.0):
    best, overlap = None, 0.0
    a, b = final["startMs"] / 1000.0 + offset_s, final["endMs"] / 1000.0 + offset_s
    for u in utterances:
        o = min(b, u["end_s"]) - max(a, u["start_s"])
        if o > overlap:
            best, overlap = u, o
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sets", default=os.path.join(ROOT, "third_party", "quality-sets"))
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--models", default="tiny,base")
    ap.add_argument("--sets-used", default="en-ljspeech,ko-espeak,mixed")
    ap.add_argument("--noise", default="clean,snr10")
    ap.add_argument("--language-lists", default="ko,en:ko,en,ja")
    ap.add_argument("--sentences", action="store_true")
    ap.add_argument("--mode", default="accurate")
    ap.add_argument("--cores", default="",
                    help="comma list: run the --wav runs side by side, one per core")
    ap.add_argument("--json", help="also write every final here")
    args = ap.parse_args()

    refusals = collections.Counter()
    lang = collections.defaultdict(lambda: [0, 0, 0, 0])  # right, all, short right, short all
    wrong = []
    marked = []
    finals_out = []
    for name in args.models.split(","):
        model = model_path(name)
        if not os.path.exists(model):
            print(f"speech_checks_bench: no {model}, {name} left out")
            continue
        for languages in args.language_lists.split(":"):
            for set_name in args.sets_used.split(","):
                for noise in args.noise.split(","):
                    base = os.path.join(args.sets, "sessions", f"{set_name}-{noise}")
                    if not os.path.exists(base + ".json"):
                        continue
                    with open(base + ".json", encoding="utf-8") as f:
                        session = json.load(f)
                    runs = [(base + ".wav", session["utterances"], 0.0, "session")]
                    if args.sentences:
                        folder = os.path.join(args.sets, "sentences", f"{set_name}-{noise}")
                        for u in session["utterances"]:
                            runs.append((os.path.join(folder, u["id"] + ".wav"),
                                         [dict(u, start_s=0.0, end_s=1e9)], 0.0, "sentence"))
                    cores = [int(c) for c in args.cores.split(",") if c] or [None]
                    tasks = [lambda core, wav=wav: run_wav(args.build, model, wav, languages,
                                                           session["fixed_words"], args.mode,
                                                           core)
                             for wav, _, _, _ in runs]
                    outputs = pipeline_log.parallel(tasks, cores)
                    for (wav, refs, offset, how), (finals, lines) in zip(runs, outputs):
                        for r in pipeline_log.texts(lines):
                            if r["outcome"] not in ("final", "interim", "promoted"):
                                key = (name, languages, set_name, noise, how, r["kind"],
                                       r["outcome"])
                                refusals[key] += 1
                                print(f"refused: {name} [{languages}] {set_name}-{noise} {how} "
                                      f"{os.path.basename(wav)} {r['kind']} {r['outcome']}: "
                                      f"{r['text']!r} voiced={r['voiced_ms']} nsp={r['nsp']}")
                        for ev in finals:
                            if not ev["text"].strip():
                                continue
                            u = matched(ev, refs, offset)
                            if u is None:
                                continue
                            ms = ev["endMs"] - ev["startMs"]
                            key = (name, languages, set_name if set_name == "mixed" else
                                   set_name.split("-")[0], how)
                            right = ev["language"] == u["lang"]
                            cell = lang[key]
                            cell[0] += right
                            cell[1] += 1
                            if ms < SHORT_MS:
                                cell[2] += right
                                cell[3] += 1
                            if not right:
                                wrong.append((name, languages, set_name, noise, how, u["id"],
                                              ms, ev["language"], ev["text"]))
                            tags = u.get("tags", [])
                            if noise == "clean" and (
                                    "brand" in tags or any(t.startswith("fixed:") for t in tags)):
                                marked.append((name, languages, how, u["id"], u["text"],
                                               ev["text"]))
                            finals_out.append(dict(ev, model=name, languages=languages,
                                                   set=set_name, noise=noise, how=how,
                                                   ref=u["id"], ref_lang=u["lang"]))

    print()
    print("| model | languages | set | how | kind | refused by | count |")
    print("|---|---|---|---|---|---|---|")
    for key, n in sorted(refusals.items()):
        print("| " + " | ".join(key) + f" | {n} |")
    if not refusals:
        print("| (none) | | | | | | 0 |")
    print()
    print("| model | languages | set | how | right / finals | under 1.5 s |")
    print("|---|---|---|---|---|---|")
    for key, (r, n, sr, sn) in sorted(lang.items()):
        share = f"{r}/{n} = {100.0 * r / n:.0f} %" if n else "-"
        short = f"{sr}/{sn} = {100.0 * sr / sn:.0f} %" if sn else "-"
        print("| " + " | ".join(key) + f" | {share} | {short} |")
    print()
    print("wrong language:")
    for row in wrong:
        print("  " + " ".join(str(x) for x in row[:7]) + f" ms -> {row[7]}: {row[8]!r}")
    print()
    print("| model | languages | how | id | reference | final |")
    print("|---|---|---|---|---|---|")
    for row in marked:
        print("| " + " | ".join(str(x) for x in row) + " |")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(finals_out, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
