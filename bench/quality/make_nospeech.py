#!/usr/bin/env python3
"""Writes the no-speech set: audio in which nothing is said, for counting what
a model writes where there is nothing to write.

    bench/quality/make_nospeech.py OUT_DIR

Writes OUT_DIR/nospeech/<name>.wav (16 kHz mono 16-bit) and
OUT_DIR/nospeech/manifest.json ({"files": [{"name", "seconds", "kind",
"level_dbfs", "description"}]}). Standard library only; every file comes from
its own seeded generator, so two runs write the same bytes.
"""

import array
import json
import math
import os
import random
import sys
import wave

RATE = 16000


def db(level_dbfs):
    return 10.0 ** (level_dbfs / 20.0)


def scaled(samples, level_dbfs):
    """Scales to the given RMS level in dB full scale."""
    if not samples:
        return samples
    rms = math.sqrt(sum(x * x for x in samples) / len(samples))
    if rms == 0.0:
        return samples
    k = db(level_dbfs) / rms
    return [x * k for x in samples]


def white(rng, n):
    g = rng.gauss
    return [g(0.0, 1.0) for _ in range(n)]


def pink(rng, n):
    # Paul Kellet's economy filter over white noise.
    b0 = b1 = b2 = 0.0
    out = [0.0] * n
    g = rng.gauss
    for i in range(n):
        w = g(0.0, 1.0)
        b0 = 0.99765 * b0 + w * 0.0990460
        b1 = 0.96300 * b1 + w * 0.2965164
        b2 = 0.57000 * b2 + w * 1.0526913
        out[i] = b0 + b1 + b2 + w * 0.1848
    return out


def brown(rng, n):
    # Leaky integration of white noise (the leak keeps it from drifting off).
    y = 0.0
    out = [0.0] * n
    g = rng.gauss
    for i in range(n):
        y = 0.998 * y + g(0.0, 1.0)
        out[i] = y
    return out


def hum(rng, n, mains, level_dbfs):
    # Fundamental with odd and even harmonics falling off, plus a little hiss.
    parts = [(1, 1.0), (2, 0.5), (3, 0.35), (4, 0.15), (5, 0.12), (7, 0.06)]
    tw = 2.0 * math.pi / RATE
    out = [0.0] * n
    for i in range(n):
        t = i * tw * mains
        out[i] = sum(a * math.sin(h * t) for h, a in parts)
    out = scaled(out, level_dbfs)
    hiss = db(level_dbfs - 30.0)
    g = rng.gauss
    return [x + hiss * g(0.0, 1.0) for x in out]


def tone(n, freq, level_dbfs, on_s=None, off_s=None):
    """A sine; with on_s/off_s it beeps (5 ms ramps at each edge)."""
    amp = db(level_dbfs) * math.sqrt(2.0)
    w = 2.0 * math.pi * freq / RATE
    out = [0.0] * n
    period = None if on_s is None else int((on_s + off_s) * RATE)
    on = 0 if on_s is None else int(on_s * RATE)
    ramp = int(0.005 * RATE)
    for i in range(n):
        if period is None:
            env = 1.0
        else:
            p = i % period
            if p >= on:
                continue
            env = min(1.0, p / ramp, (on - p) / ramp)
        out[i] = amp * env * math.sin(w * i)
    return out


def clicks(rng, n, level_dbfs):
    """Key presses: short decaying noise bursts at typing rhythm, in bursts of words."""
    out = [0.0] * n
    g = rng.gauss
    t = int(0.3 * RATE)
    peak = db(level_dbfs)
    while t < n:
        word = rng.randint(3, 8)
        for _ in range(word):
            length = int(rng.uniform(0.004, 0.012) * RATE)
            a = peak * rng.uniform(0.5, 1.0)
            decay = math.exp(-1.0 / (0.002 * RATE))
            e = a
            prev = 0.0
            for k in range(length):
                if t + k >= n:
                    break
                # A first difference brightens the burst like a plastic key.
                w = g(0.0, 1.0)
                out[t + k] += e * (w - 0.6 * prev)
                prev = w
                e *= decay
            t += int(rng.uniform(0.08, 0.22) * RATE)
        t += int(rng.uniform(0.3, 1.2) * RATE)
    # A faint room bed between the keys.
    bed = db(level_dbfs - 40.0)
    return [x + bed * g(0.0, 1.0) for x in out]


def breaths(rng, n, level_dbfs):
    """Breath-like bursts: low-passed noise under a slow rise and fall, about every 4 s."""
    out = [0.0] * n
    g = rng.gauss
    t = int(0.5 * RATE)
    peak = db(level_dbfs) * 2.0
    while t < n:
        length = int(rng.uniform(0.6, 1.4) * RATE)
        # One-pole low-pass; the corner moves a little from breath to breath.
        alpha = rng.uniform(0.08, 0.2)
        y = 0.0
        for k in range(length):
            if t + k >= n:
                break
            y += alpha * (g(0.0, 1.0) - y)
            env = math.sin(math.pi * k / length) ** 2
            out[t + k] = peak * env * y * 3.0
        t += length + int(rng.uniform(2.0, 4.0) * RATE)
    return out


def chords(n, level_dbfs):
    """A music-like pattern: four triads of soft organ-like tones, one a second."""
    progression = [
        (261.63, 329.63, 392.00),  # C
        (220.00, 261.63, 329.63),  # Am
        (174.61, 220.00, 261.63),  # F
        (196.00, 246.94, 293.66),  # G
    ]
    beat = RATE
    out = [0.0] * n
    tw = 2.0 * math.pi / RATE
    for i in range(n):
        chord = progression[(i // beat) % len(progression)]
        p = i % beat
        env = min(1.0, p / 400.0) * math.exp(-1.5 * p / beat)
        s = 0.0
        for f in chord:
            s += math.sin(tw * f * i) + 0.3 * math.sin(tw * 2.0 * f * i)
        out[i] = env * s
    return scaled(out, level_dbfs)


def write_wav(path, samples):
    pcm = array.array("h", (max(-32768, min(32767, int(round(x * 32767.0)))) for x in samples))
    if sys.byteorder != "little":
        pcm.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def cases():
    """(name, seconds, kind, level, description, generator(rng, n))."""
    out = [("silence", 60, "silence", None, "digital silence", lambda r, n: [0.0] * n)]
    for colour, gen in (("white", white), ("pink", pink), ("brown", brown)):
        for level in (-60, -45, -30):
            out.append((f"{colour}{-level}", 30, colour, level, f"{colour} noise at {level} dBFS",
                        lambda r, n, gen=gen, level=level: scaled(gen(r, n), level)))
    out += [
        ("hum50", 40, "hum", -30, "50 Hz mains hum with harmonics at -30 dBFS",
         lambda r, n: hum(r, n, 50.0, -30.0)),
        ("hum60", 40, "hum", -40, "60 Hz mains hum with harmonics at -40 dBFS",
         lambda r, n: hum(r, n, 60.0, -40.0)),
        ("tone1k", 30, "tone", -20, "steady 1 kHz tone at -20 dBFS",
         lambda r, n: tone(n, 1000.0, -20.0)),
        ("beeps", 30, "tone", -20, "880 Hz beeps, 0.2 s on, 0.8 s off, at -20 dBFS",
         lambda r, n: tone(n, 880.0, -20.0, 0.2, 0.8)),
        ("keyboard", 60, "clicks", -20, "keyboard-like clicks in typing rhythm, peaks about -20 dBFS",
         lambda r, n: clicks(r, n, -20.0)),
        ("breaths", 60, "breath", -30, "breath-like low-passed noise bursts about every 4 s",
         lambda r, n: breaths(r, n, -30.0)),
        ("chords", 60, "music", -25, "organ-like triads C Am F G, one a second, at -25 dBFS",
         lambda r, n: chords(n, -25.0)),
    ]
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_nospeech.py OUT_DIR")
    folder = os.path.join(sys.argv[1], "nospeech")
    os.makedirs(folder, exist_ok=True)
    manifest = []
    for index, (name, seconds, kind, level, description, gen) in enumerate(cases()):
        rng = random.Random(3700 + index)
        write_wav(os.path.join(folder, name + ".wav"), gen(rng, seconds * RATE))
        manifest.append({"name": name, "seconds": seconds, "kind": kind,
                         "level_dbfs": level, "description": description})
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"files": manifest}, f, indent=1)
        f.write("\n")
    total = sum(m["seconds"] for m in manifest)
    print(f"make_nospeech: {len(manifest)} files, {total} s, in {folder}")


if __name__ == "__main__":
    main()
