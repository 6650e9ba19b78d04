#!/usr/bin/env python3
"""Builds the speech sets for measuring real models from the committed
sentence WAVs (bench/quality/speech/<voice>/<id>.wav):

  make_sets.py OUT_DIR

Sets: en-ljspeech, en-john (English, two voices), ko-espeak (Korean) and
mixed (Korean and English sentences taking turns). Each set is one long
session per noise condition: clean, snr20 and snr10 (a room-noise bed under
the speech at 20 and 10 dB signal-to-noise ratio over the speech's active
frames). Output:

  OUT/sessions/<set>-<noise>.wav     16 kHz mono 16-bit session
  OUT/sessions/<set>-<noise>.json    {"set","noise","lang","sample_rate",
                                      "snr_db","languages","fixed_words",
                                      "utterances":[{"id","lang","voice","text",
                                      "tags","start_s","end_s",
                                      "start_sample","end_sample",
                                      "synthetic_floor"}]}
  OUT/sentences/<set>-<noise>/<id>.wav   each sentence with the same noise
                                      (the session's samples start..end)
  OUT/manifest.json                  every set, session and sentence

Every sentence is levelled to the same active level (-26 dBFS over its
active 20 ms frames); a session starts with 1.5 s of the bed, pauses 1 to 2 s
between sentences and ends with 1 s. The room noise is synthesised: pink
noise over a brown rumble, a 50 Hz hum and a slow drift of up to 3 dB, like a
fan in a room; one bed per set, scaled for each noise condition.

Standard library only; deterministic (seeded per set). A run whose inputs and
script match the manifest's digest does nothing. A set whose voice has no
WAVs is left out with a message.
"""

import array
import hashlib
import json
import math
import operator
import random
import shutil
import sys
import wave
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
RATE = 16000
FRAME = RATE // 50                   # 20 ms frames for the speech activity
ACTIVE_BELOW_PEAK_DB = 30.0          # frames within this of the loudest are active
SPEECH_LEVEL = 0.05 * 32768          # active RMS of every sentence (-26 dBFS)
LEAD_S, TAIL_S = 1.5, 1.0            # bed before the first and after the last sentence
PAUSE_S = (1.0, 2.0)                 # pause between sentences, uniform
NOISES = (("clean", None), ("snr20", 20.0), ("snr10", 10.0))
SEED = 37

# (set, lang, session languages, voice; none: the mixed session of MIXED_VOICES)
SETS = (
    ("en-ljspeech", "en", ["en"], "ljspeech"),
    ("en-john", "en", ["en"], "john"),
    ("ko-espeak", "ko", ["ko"], "espeak"),
    ("mixed", "mixed", ["ko", "en"], None),
)
MIXED_VOICES = {"ko": "espeak", "en": "ljspeech"}
MIXED_EACH = 10                      # sentences per language in the mixed session
# Voices whose speech is only a floor for what a model makes of real speech
# (formant synthesis: no Korean neural voice runs here, see speech/VOICES.md).
FLOOR_VOICES = {"espeak"}


def read_sentences(lang):
    rows = []
    with open(HERE / "sentences" / f"{lang}.tsv", encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            if not line.strip():
                continue
            rec = dict(zip(header, line.rstrip("\n").split("\t")))
            rows.append({"id": rec["id"], "lang": lang, "text": rec["text"],
                         "tags": [t for t in rec.get("tags", "").split(",") if t]})
    return rows


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (1, 2, RATE):
            raise ValueError(f"{path}: not 16 kHz mono 16-bit")
        pcm = array.array("h")
        pcm.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        pcm.byteswap()
    return pcm


def write_wav(path, pcm):
    path.parent.mkdir(parents=True, exist_ok=True)
    if sys.byteorder == "big":
        pcm = array.array("h", pcm)
        pcm.byteswap()
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def active_frames(x):
    """Indices of the 20 ms frames within ACTIVE_BELOW_PEAK_DB of the loudest."""
    energies = [sum(map(operator.mul, x[i:i + FRAME], x[i:i + FRAME]))
                for i in range(0, len(x) - FRAME + 1, FRAME)]
    floor = max(energies) * 10 ** (-ACTIVE_BELOW_PEAK_DB / 10)
    return [k for k, e in enumerate(energies) if e > floor]


def levelled(pcm):
    """The sentence as floats scaled to SPEECH_LEVEL over its active frames,
    and those frames."""
    x = [float(v) for v in pcm]
    frames = active_frames(x)
    power = sum(sum(map(operator.mul, x[k * FRAME:(k + 1) * FRAME], x[k * FRAME:(k + 1) * FRAME]))
                for k in frames) / (len(frames) * FRAME)
    gain = SPEECH_LEVEL / math.sqrt(power)
    return [v * gain for v in x], frames


def room_bed(n, rng):
    """n samples of fan-like room noise, unit RMS on average: pink noise
    (three one-pole sections) over a brown rumble, a 50 Hz hum with its
    second harmonic, and a slow level drift of a few dB."""
    # Slow drift: a smoothed random walk in dB, one step per 10 ms.
    block = RATE // 100
    env = []
    db, target = 0.0, 0.0
    for b in range(n // block + 1):
        if b % 200 == 0:             # a new target every 2 s
            target = rng.uniform(-3.0, 3.0)
        db += (target - db) * 0.01
        env.append(10 ** (db / 20))
    period = RATE // 50
    hum = [0.25 * math.sin(2 * math.pi * i / period) + 0.1 * math.sin(4 * math.pi * i / period)
           for i in range(period)]
    rand = rng.random
    out = [0.0] * n
    b0 = b1 = b2 = br = 0.0
    for i in range(n):
        w = rand() - 0.5
        b0 = 0.99765 * b0 + w * 0.0990460
        b1 = 0.96300 * b1 + w * 0.2965164
        b2 = 0.57000 * b2 + w * 1.0526913
        br = 0.998 * br + w * 0.05
        out[i] = (b0 + b1 + b2 + w * 0.1848 + br + hum[i % period]) * env[i // block]
    power = sum(map(operator.mul, out, out)) / n
    scale = 1 / math.sqrt(power)
    return [v * scale for v in out]


def to_pcm(x):
    try:
        return array.array("h", map(round, x))
    except OverflowError:
        return array.array("h", (max(-32768, min(32767, round(v))) for v in x))


def digest(script, inputs):
    h = hashlib.sha256(script.read_bytes())
    for p in inputs:
        h.update(str(p.relative_to(HERE)).encode())
        h.update(p.read_bytes())
    return h.hexdigest()


def plan_sets(sentences):
    """The sets whose voices have WAVs: (name, lang, languages, [(sentence, voice)])."""
    plans = []
    for name, lang, languages, voice in SETS:
        if voice:
            items = [(s, voice) for s in sentences[lang]]
        else:
            ko = sentences["ko"][::len(sentences["ko"]) // MIXED_EACH][:MIXED_EACH]
            en = sentences["en"][2::len(sentences["en"]) // MIXED_EACH][:MIXED_EACH]
            items = []
            for k, e in zip(ko, en):
                items += [(k, MIXED_VOICES["ko"]), (e, MIXED_VOICES["en"])]
        missing = sorted({v for s, v in items
                          if not (HERE / "speech" / v / f"{s['id']}.wav").exists()})
        if missing:
            print(f"make_sets: {name} left out: no WAVs of voice {', '.join(missing)}"
                  f" (bench/quality/make_speech.py makes them)", file=sys.stderr)
            continue
        plans.append((name, lang, languages, items))
    return plans


def build_set(out, name, lang, languages, items, fixed):
    rng = random.Random(SEED * 1_000_003 + zlib.crc32(name.encode()))
    placed = []
    pos = int(LEAD_S * RATE)
    for k, (s, voice) in enumerate(items):
        if k:
            pos += int(round(rng.uniform(*PAUSE_S), 2) * RATE)
        x, frames = levelled(read_wav(HERE / "speech" / voice / f"{s['id']}.wav"))
        placed.append((s, voice, pos, x, frames))
        pos += len(x)
    n = pos + int(TAIL_S * RATE)
    bed = room_bed(n, rng)
    # Noise power over the speech's active frames, where the SNR is measured.
    noise_power = sum(sum(map(operator.mul, bed[p + f * FRAME:p + (f + 1) * FRAME],
                              bed[p + f * FRAME:p + (f + 1) * FRAME]))
                      for _, _, p, _, frames in placed for f in frames)
    noise_power /= sum(len(frames) for *_, frames in placed) * FRAME
    speech_power = SPEECH_LEVEL ** 2
    fixed_words = [w for l in (["ko", "en"] if lang == "mixed" else [lang]) for w in fixed[l]]
    sessions = []
    for noise, snr in NOISES:
        if snr is None:
            mix = [0.0] * n
        else:
            g = math.sqrt(speech_power / (noise_power * 10 ** (snr / 10)))
            mix = [v * g for v in bed]
        for _, _, p, x, _ in placed:
            mix[p:p + len(x)] = map(operator.add, mix[p:p + len(x)], x)
        pcm = to_pcm(mix)
        stem = f"{name}-{noise}"
        write_wav(out / "sessions" / f"{stem}.wav", pcm)
        utterances, sentences = [], []
        for s, voice, p, x, _ in placed:
            e = p + len(x)
            rel = f"sentences/{stem}/{s['id']}.wav"
            write_wav(out / rel, pcm[p:e])
            utterances.append({"id": s["id"], "lang": s["lang"], "voice": voice, "text": s["text"],
                               "tags": s["tags"], "start_s": p / RATE, "end_s": e / RATE,
                               "start_sample": p, "end_sample": e,
                               "synthetic_floor": voice in FLOOR_VOICES})
            sentences.append({"id": s["id"], "lang": s["lang"], "voice": voice, "text": s["text"],
                              "tags": s["tags"], "wav": rel})
        session = {"set": name, "noise": noise, "lang": lang, "sample_rate": RATE, "snr_db": snr,
                   "languages": languages, "fixed_words": fixed_words, "duration_s": n / RATE,
                   "utterances": utterances}
        (out / "sessions" / f"{stem}.json").write_text(
            json.dumps(session, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
        sessions.append({"noise": noise, "snr_db": snr, "wav": f"sessions/{stem}.wav",
                         "json": f"sessions/{stem}.json", "duration_s": n / RATE,
                         "sentences": sentences})
    return {"set": name, "lang": lang, "languages": languages, "fixed_words": fixed_words,
            "voices": sorted({v for _, v in items}), "sessions": sessions}


def main():
    if len(sys.argv) != 2:
        print("usage: make_sets.py OUT_DIR", file=sys.stderr)
        return 2
    out = Path(sys.argv[1])
    sentences = {lang: read_sentences(lang) for lang in ("en", "ko")}
    fixed = json.loads((HERE / "sentences" / "fixed_words.json").read_text(encoding="utf-8"))
    plans = plan_sets(sentences)
    inputs = sorted((HERE / "sentences").iterdir()) + sorted(
        {HERE / "speech" / v / f"{s['id']}.wav" for *_, items in plans for s, v in items})
    want = digest(Path(__file__), inputs)
    manifest_path = out / "manifest.json"
    if manifest_path.exists():
        try:
            old = json.loads(manifest_path.read_text(encoding="utf-8"))
            files = [p for st in old["sets"] for se in st["sessions"]
                     for p in [se["wav"], se["json"]] + [x["wav"] for x in se["sentences"]]]
            if old.get("digest") == want and all((out / p).exists() for p in files):
                print(f"make_sets: {out} is up to date")
                return 0
        except (ValueError, KeyError, TypeError):
            pass
    # A partial run must not look whole: the manifest goes first, and comes
    # back last.
    out.mkdir(parents=True, exist_ok=True)
    manifest_path.unlink(missing_ok=True)
    for sub in ("sessions", "sentences"):
        shutil.rmtree(out / sub, ignore_errors=True)
    sets = [build_set(out, *plan, fixed) for plan in plans]
    manifest = {"sample_rate": RATE, "digest": want, "sets": sets}
    manifest_path.write_text(json.dumps(manifest, ensure_ascii=False, indent=1) + "\n",
                             encoding="utf-8")
    for st in sets:
        print(f"make_sets: {st['set']}: {len(st['sessions'][0]['sentences'])} sentences,"
              f" {st['sessions'][0]['duration_s']:.1f} s per session")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, ValueError) as e:
        print(f"make_sets: {e}", file=sys.stderr)
        sys.exit(1)
