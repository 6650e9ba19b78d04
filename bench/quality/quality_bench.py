#!/usr/bin/env python3
"""Error rates of real models through our pipeline, beside whisper.cpp's own CLI.

For each model x session (language set and noise) x mode (fast, accurate):
  live      our finals from a live replay (rev-adadazu-listen --replay, the
            virtual microphone, real time), and how often an utterance's final
            differs from its last interim;
  wav       our finals from the WAV run (rev-adadazu --wav) of the session;
  wav/sent  the WAV run of each sentence on its own, texts joined;
  cli       whisper-cli (built from our third_party copy with the same flags)
            on the whole session with the same model and language (-l en,
            -l ko; -l auto for the mixed session), its defaults otherwise
            (beam search of 5, temperature fallback), so one run serves both
            modes;
  cli/sent  whisper-cli on each sentence, texts joined.
Ours get the session's languages (en; ko; ko,en for the mixed session) and
the fixed words of bench/quality/sentences/fixed_words.json (English and
Korean together, as one user's list). Figures are whole-session WER (English)
and CER (Korean) from bench/quality/score.py; a mixed session shows both.

Every run's output is kept in build-quality/runs/ (git-ignored), keyed by the
run and the audio file's checksum, so a second call prints the table without
running anything that is already there (--force runs again).

  bench/quality/quality_bench.py [--sets DIR] [--models tiny,base,small]
      [--modes fast,accurate] [--noises clean,snr20,snr10] [--only SET,...]
      [--kinds live,wav,wav-sent,cli,cli-sent] [--jobs N] [--cores 7-10]
      [--per-job N] [--quick] [--table] [--force] [--build DIR] [--peer-build DIR]

--quick: the first 8 utterances of each session (cut from the session audio)
and the first 8 sentences. --table: print from the cache only. --cores: the
cores jobs are pinned to, --per-job (default 2) per job in turn; a replay's
recogniser runs that many threads, the WAV run one less (at least 1), the CLI
that many. --jobs: how many run at once. The recogniser's threads spin while
they wait for each other, so keep jobs x per-job within the cores: beyond
that every decode slows down many times over.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import score  # noqa: E402

MODEL_DIR = os.path.join(ROOT, "third_party/model-cache/rev-adadazu/models")
VAD = os.path.join(ROOT, "rev-adadazu/tests/data/silero-vad-v6.2.0.ggml.bin")
WORK = os.path.join(ROOT, "build-quality")
KINDS = ("live", "wav", "wav-sent", "cli", "cli-sent")
QUICK_UTTERANCES = 8


def parse_cores(spec):
    cores = []
    for part in spec.split(","):
        if "-" in part:
            a, b = part.split("-")
            cores += range(int(a), int(b) + 1)
        elif part:
            cores.append(int(part))
    return cores


def checksum(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()[:16]


class Session:
    """One session of the sets: its audio, utterances and sentence files."""

    def __init__(self, sets_dir, json_path, quick):
        with open(json_path, encoding="utf-8") as f:
            data = json.load(f)
        self.name = os.path.basename(json_path)[:-5]
        self.wav = json_path[:-5] + ".wav"
        self.utterances = data["utterances"]
        langs = [u["lang"] for u in self.utterances]
        self.languages = data.get("languages") or (
            ["ko", "en"] if len(set(langs)) > 1 else [langs[0]])
        self.set, _, self.noise = self.name.rpartition("-")
        self.fixed = data.get("fixed_words")
        self.sentence_dir = os.path.join(sets_dir, "sentences", self.name)
        if quick:
            self.utterances = self.utterances[:QUICK_UTTERANCES]
            self.wav = cut_session(self.wav, self.utterances[-1]["end_s"] + 1.5,
                                   os.path.join(WORK, "quick", self.name + ".wav"))
        self.sum = checksum(self.wav)

    @property
    def fixed_words(self):
        return self.fixed if self.fixed is not None else fixed_words()

    @property
    def mixed(self):
        return len(self.languages) > 1

    def reference(self):
        return [(u["text"], u["lang"]) for u in self.utterances]

    def sentence_wavs(self):
        return [(u["id"], os.path.join(self.sentence_dir, u["id"] + ".wav")) for u in self.utterances]


def cut_session(src, seconds, dst):
    """The first `seconds` of a WAV file, written to dst (once)."""
    if os.path.exists(dst) and os.path.getmtime(dst) >= os.path.getmtime(src):
        return dst
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    with wave.open(src, "rb") as r:
        frames = r.readframes(min(r.getnframes(), int(seconds * r.getframerate())))
        with wave.open(dst + ".tmp", "wb") as w:
            w.setparams(r.getparams())
            w.writeframes(frames)
    os.replace(dst + ".tmp", dst)
    return dst


def fixed_words():
    path = os.path.join(HERE, "sentences", "fixed_words.json")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    return data.get("en", []) + data.get("ko", [])


# ---------------------------------------------------------------- runs

class Slots:
    """Groups of cores handed to jobs in turn."""

    def __init__(self, cores, per_job):
        self.groups = [cores[i:i + per_job] for i in range(0, len(cores), per_job)]
        self.lock = threading.Lock()
        self.next = 0

    def take(self):
        with self.lock:
            group = self.groups[self.next % len(self.groups)]
            self.next += 1
            return ",".join(str(c) for c in group)


def transcripts(lines):
    """Transcript events of JSON lines (bare events or the client's log form)."""
    out = []
    for line in lines:
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if isinstance(event, dict) and "event" in event and isinstance(event["event"], dict):
            event = event["event"]
        if isinstance(event, dict) and event.get("event") == "transcript":
            out.append(event)
    return out


def finals_and_interims(events):
    finals, last_interim, had_interim = [], {}, set()
    for e in events:
        u = e["utteranceId"]
        if e["isFinal"]:
            finals.append({"id": u, "text": e["text"], "language": e.get("language"),
                           "startMs": e["startMs"], "endMs": e["endMs"],
                           "lastInterim": last_interim.get(u)})
        else:
            last_interim[u] = e["text"]
    return finals


def run_ours_wav(ctx, wav, languages, mode, cores, model, fixed):
    cmd = ["taskset", "-c", cores, ctx.program, "--wav", wav, "--model", model, "--vad", VAD,
           "--mode", mode, "--languages", ",".join(languages)]
    if fixed:
        cmd += ["--fixed", ",".join(fixed)]
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: status {p.returncode}: {p.stderr[-2000:]}")
    return finals_and_interims(transcripts(p.stdout.splitlines())), p.stderr


def run_cli(ctx, wav, languages, cores, model, out_prefix):
    lang = "auto" if len(languages) > 1 else languages[0]
    threads = str(len(cores.split(",")))
    cmd = ["taskset", "-c", cores, ctx.cli, "-m", model, "-f", wav, "-t", threads, "-l", lang,
           "-otxt", "-of", out_prefix, "-np"]
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: status {p.returncode}: {p.stderr[-2000:]}")
    with open(out_prefix + ".txt", encoding="utf-8") as f:
        return " ".join(line.strip() for line in f if line.strip())


def run_live(ctx, wav, languages, mode, cores, model, work, fixed):
    events, log = work + ".events", work + ".log"
    cmd = ["taskset", "-c", cores, ctx.listen, "--replay", wav, "--model", model, "--vad", VAD,
           "--mode", mode, "--languages", ",".join(languages),
           "--threads", str(len(cores.split(","))),
           "--events", events, "--log", log]
    if fixed:
        cmd += ["--fixed", ",".join(fixed)]
    p = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: status {p.returncode}: {p.stdout[-2000:]}")
    with open(events, encoding="utf-8") as f:
        return finals_and_interims(transcripts(f))


class Job:
    def __init__(self, kind, model, session, mode):
        self.kind, self.model, self.session, self.mode = kind, model, session, mode
        mode_part = "any" if kind.startswith("cli") else mode
        quick = "quick" if ctx_quick[0] else "full"
        self.path = os.path.join(WORK, "runs", quick, kind, model, mode_part,
                                 f"{session.name}.{session.sum}.json")

    def done(self):
        return os.path.exists(self.path)

    def load(self):
        with open(self.path, encoding="utf-8") as f:
            return json.load(f)

    def run(self, ctx, slots):
        s = self.session
        model = os.path.join(MODEL_DIR, f"openai--whisper-{self.model}.bin")
        cores = slots.take()
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        work = self.path[:-5]
        started = time.monotonic()
        result = {"kind": self.kind, "model": self.model, "session": s.name, "mode": self.mode,
                  "cores": cores}
        if self.kind == "live":
            result["finals"] = run_live(ctx, s.wav, s.languages, self.mode, cores, model, work, s.fixed_words)
        elif self.kind == "wav":
            finals, err = run_ours_wav(ctx, s.wav, s.languages, self.mode, cores, model, s.fixed_words)
            result["finals"] = finals
            with open(work + ".log", "w", encoding="utf-8") as f:
                f.write(err)
        elif self.kind == "wav-sent":
            result["sentences"] = {}
            logs = []
            for uid, wav in s.sentence_wavs():
                finals, err = run_ours_wav(ctx, wav, s.languages, self.mode, cores, model, s.fixed_words)
                result["sentences"][uid] = " ".join(f["text"] for f in finals if f["text"])
                logs.append(f"== {uid}\n{err}")
            with open(work + ".log", "w", encoding="utf-8") as f:
                f.write("".join(logs))
        elif self.kind == "cli":
            result["text"] = run_cli(ctx, s.wav, s.languages, cores, model, work)
        elif self.kind == "cli-sent":
            result["sentences"] = {}
            os.makedirs(work, exist_ok=True)
            for uid, wav in s.sentence_wavs():
                result["sentences"][uid] = run_cli(ctx, wav, s.languages, cores, model,
                                                   os.path.join(work, uid))
        result["seconds"] = round(time.monotonic() - started, 1)
        with open(self.path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(result, f, ensure_ascii=False, indent=1)
        os.replace(self.path + ".tmp", self.path)
        return result


ctx_quick = [False]


# ---------------------------------------------------------------- table

def hypothesis(result, session):
    if "finals" in result:
        return " ".join(f["text"] for f in result["finals"] if f["text"])
    if "sentences" in result:
        return " ".join(result["sentences"].get(u["id"], "") for u in session.utterances)
    return result.get("text", "")


def rate_text(tally, session):
    parts = []
    for lang, unit in (("en", "WER"), ("ko", "CER")):
        r = tally.rate(lang)
        if r is not None:
            parts.append(f"{100 * r:.1f}" if not session.mixed else f"{lang} {100 * r:.1f}")
    return " / ".join(parts)


def interim_changes(result):
    finals = [f for f in result.get("finals", []) if f["text"]]
    with_interim = [f for f in finals if f.get("lastInterim")]
    changed = [f for f in with_interim if f["lastInterim"] != f["text"]]
    return f"{len(changed)}/{len(with_interim)}"


def table(jobs, sessions, args):
    by_key = {(j.kind, j.model, j.session.name, j.mode): j for j in jobs}
    lines = []
    head = ["model", "set", "mode", "noise", "ours live", "ours wav", "ours wav/sent",
            "CLI whole", "CLI/sent", "live final ≠ last interim"]
    lines.append("| " + " | ".join(head) + " |")
    lines.append("|" + "---|" * len(head))
    worse = []
    for model in args.models:
        for s in sessions:
            for mode in args.modes:
                cells = {}
                for kind in KINDS:
                    j = by_key.get((kind, model, s.name, mode))
                    if j is None or not j.done():
                        cells[kind] = "—"
                        continue
                    result = j.load()
                    tally = score.score_session(s.reference(), hypothesis(result, s))
                    cells[kind] = rate_text(tally, s)
                    cells[kind + ":tally"] = tally
                    if kind == "live":
                        cells["changes"] = interim_changes(result)
                cli = cells.get("cli:tally")
                for kind in ("live", "wav"):
                    t = cells.get(kind + ":tally")
                    if cli and t:
                        for lang in ("en", "ko"):
                            a, b = t.rate(lang), cli.rate(lang)
                            if a is not None and b is not None and a > b + 1e-9:
                                worse.append(f"{model} {s.name} {mode} {kind} {lang}: "
                                             f"{100 * a:.1f} against the CLI's {100 * b:.1f}")
                row = [model, s.set, mode, s.noise, cells["live"], cells["wav"], cells["wav-sent"],
                       cells["cli"], cells["cli-sent"], cells.get("changes", "—")]
                lines.append("| " + " | ".join(row) + " |")
    return lines, worse


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sets", default=os.path.join(ROOT, "third_party/quality-sets"))
    ap.add_argument("--models", default="tiny,base,small")
    ap.add_argument("--modes", default="fast,accurate")
    ap.add_argument("--noises", default="clean,snr20,snr10")
    ap.add_argument("--only", default="", help="sets to run (en-ljspeech,ko-...,mixed)")
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--cores", default="7-10")
    ap.add_argument("--per-job", type=int, default=2, help="cores per job (its recogniser's threads; "
                    "the WAV run takes one less, at least 1)")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--table", action="store_true")
    ap.add_argument("--force", action="store_true")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--peer-build", default=os.path.join(WORK, "peer"))
    args = ap.parse_args()
    args.models = args.models.split(",")
    args.modes = args.modes.split(",")
    kinds = args.kinds.split(",")
    ctx_quick[0] = args.quick

    session_dir = os.path.join(args.sets, "sessions")
    if not os.path.isdir(session_dir):
        print(f"no sessions in {session_dir} (bench/quality/make_sets.py writes them)", file=sys.stderr)
        return 2
    only = set(filter(None, args.only.split(",")))
    noises = args.noises.split(",")
    sessions = []
    for name in sorted(os.listdir(session_dir)):
        if not name.endswith(".json"):
            continue
        set_name, _, noise = name[:-5].rpartition("-")
        if noise in noises and (not only or set_name in only):
            sessions.append(Session(args.sets, os.path.join(session_dir, name), args.quick))
    sessions.sort(key=lambda s: (s.mixed, s.languages, s.set, noises.index(s.noise)))

    ctx = argparse.Namespace(program=os.path.join(args.build, "rev-adadazu/rev-adadazu"),
                             listen=os.path.join(args.build, "rev-adadazu/rev-adadazu-listen"),
                             cli=os.path.join(args.peer_build, "bin/whisper-cli"),
                             fixed=fixed_words())
    # Every cell of the table, and of those the runs asked for (the CLI's
    # run, mode-independent, once).
    all_jobs = [Job(kind, model, s, mode) for model in args.models for s in sessions
                for mode in args.modes for kind in KINDS]
    jobs = [j for j in all_jobs if j.kind in kinds and (not j.kind.startswith("cli") or j.mode == args.modes[0])]

    if not args.table:
        todo = [j for j in jobs if args.force or not j.done()]
        need_cli = any(j.kind.startswith("cli") for j in todo)
        if need_cli and not os.path.exists(ctx.cli):
            build_peer(args)
        for prog in (ctx.program, ctx.listen):
            if not os.path.exists(prog):
                print(f"{prog} missing: build the release tree first (scripts/build)", file=sys.stderr)
                return 2
        # Live replays first: they take real time.
        todo.sort(key=lambda j: (j.kind != "live", KINDS.index(j.kind)))
        slots = Slots(parse_cores(args.cores), args.per_job)
        print(f"{len(todo)} runs, {args.jobs} at a time on cores {args.cores}", file=sys.stderr)
        failed = 0
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futures = {pool.submit(j.run, ctx, slots): j for j in todo}
            for fut in concurrent.futures.as_completed(futures):
                j = futures[fut]
                try:
                    r = fut.result()
                    print(f"  {j.kind} {j.model} {j.session.name} {j.mode}: {r['seconds']} s", file=sys.stderr)
                except Exception as e:  # a failed run is reported and left out of the table
                    failed += 1
                    print(f"  {j.kind} {j.model} {j.session.name} {j.mode} FAILED: {e}", file=sys.stderr)
        if failed:
            print(f"{failed} runs failed", file=sys.stderr)

    lines, worse = table(all_jobs, sessions, args)
    print("\n".join(lines))
    if worse:
        print("\nours worse than the CLI's whole-session figure:")
        for w in worse:
            print("  " + w)
    out = os.path.join(WORK, "table-quick.md" if args.quick else "table.md")
    os.makedirs(WORK, exist_ok=True)
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return 0


def build_peer(args):
    """whisper-cli from our whisper.cpp copy, with our CPU flags."""
    d = args.peer_build
    if not os.path.exists(os.path.join(d, "build.ninja")):
        subprocess.run(["cmake", "-S", ROOT, "-B", d, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DREV_PEER_TOOLS=ON", "-DREV_BENCHMARKS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["taskset", "-c", args.cores, "ninja", "-C", d, "whisper-cli"], check=True,
                   stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
