#!/usr/bin/env python3
"""Synthesises the speech sets' sentences: one 16 kHz mono 16-bit WAV per
sentence and voice, in bench/quality/speech/<voice>/<id>.wav.

English: two Piper voices (piper-tts, ONNX) fetched from the model hub's
rhasspy/piper-voices. Korean: espeak-ng's Korean voice (a synthetic floor:
no Korean neural voice runs here without PyTorch; see speech/VOICES.md).

Runs in a virtual environment with piper-tts and soxr:

  python3 -m venv build-quality/venv
  build-quality/venv/bin/pip install piper-tts soxr
  build-quality/venv/bin/python bench/quality/make_speech.py [--voices ljspeech,john,espeak]

Voice models are cached in build-quality/voices/. The hub is reached at
$HF_ENDPOINT (default https://huggingface.co). Piper's synthesis draws random
noise inside the model, so two runs differ slightly: the WAVs are committed,
and bench/quality/make_sets.py builds everything else from them.
"""

import argparse
import csv
import os
import subprocess
import sys
import tempfile
import urllib.request
import wave
from pathlib import Path

import numpy as np
import soxr

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
RATE = 16000
MARGIN_S = 0.2          # silence kept before and after the speech
SENTENCE_GAP_S = 0.25   # between the sentences of one row (Piper speaks them apart)
PEAK = 0.7              # peak level of every file (about -3 dBFS)

PIPER_VOICES = {
    "ljspeech": "en/en_US/ljspeech/medium/en_US-ljspeech-medium",
    "john": "en/en_US/john/medium/en_US-john-medium",
    "cori": "en/en_GB/cori/high/en_GB-cori-high",
}
VOICE_LANG = {"ljspeech": "en", "john": "en", "cori": "en", "espeak": "ko"}


def read_rows(lang):
    """The sentences of one language as (id, spoken text), in file order."""
    with open(HERE / "sentences" / f"{lang}-spoken.tsv", encoding="utf-8", newline="") as f:
        return [(r["id"], r["spoken"]) for r in csv.DictReader(f, delimiter="\t")]


def fetch_piper(voice, cache):
    """Downloads a Piper voice (model and its JSON) once; returns the model path."""
    base = PIPER_VOICES[voice]
    endpoint = os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")
    cache.mkdir(parents=True, exist_ok=True)
    model = cache / (Path(base).name + ".onnx")
    for suffix in (".onnx", ".onnx.json"):
        dest = cache / (Path(base).name + suffix)
        if dest.exists() and dest.stat().st_size > 0:
            continue
        url = f"{endpoint}/rhasspy/piper-voices/resolve/main/{base}{suffix}"
        print(f"make_speech: fetching {url}", file=sys.stderr)
        part = dest.with_suffix(dest.suffix + ".part")
        with urllib.request.urlopen(url, timeout=600) as r, open(part, "wb") as out:
            while chunk := r.read(1 << 20):
                out.write(chunk)
        part.rename(dest)
    return model


def piper_synth(voice_model):
    from piper import PiperVoice

    voice = PiperVoice.load(str(voice_model))
    rate = voice.config.sample_rate

    def synth(text):
        parts = []
        gap = np.zeros(int(SENTENCE_GAP_S * rate), dtype=np.float32)
        for chunk in voice.synthesize(text):
            if parts:
                parts.append(gap)
            parts.append(chunk.audio_float_array.astype(np.float32))
        return np.concatenate(parts), rate

    return synth


def espeak_synth(lang):
    def synth(text):
        with tempfile.TemporaryDirectory() as tmp:
            out = Path(tmp) / "s.wav"
            subprocess.run(["espeak-ng", "-v", lang, "-s", "150", "-w", str(out), text], check=True)
            return read_wav(out)

    return synth


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        assert w.getsampwidth() == 2, path
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768
        if w.getnchannels() > 1:
            data = data.reshape(-1, w.getnchannels()).mean(axis=1)
        return data, w.getframerate()


def trim(x, rate):
    """Cuts leading and trailing silence to MARGIN_S (padding with zeros where
    the speech starts or ends closer to the edge). Silence: 10 ms frames more
    than 45 dB below the loudest frame."""
    hop = rate // 100
    frames = len(x) // hop
    rms = np.sqrt(np.mean(x[: frames * hop].reshape(frames, hop) ** 2, axis=1) + 1e-20)
    active = np.nonzero(rms > rms.max() * 10 ** (-45 / 20))[0]
    start, end = active[0] * hop, (active[-1] + 1) * hop
    margin = int(MARGIN_S * rate)
    head = x[max(0, start - margin):start]
    tail = x[end:end + margin]
    return np.concatenate([np.zeros(margin - len(head), np.float32), head, x[start:end],
                           tail, np.zeros(margin - len(tail), np.float32)])


def write_wav(path, x):
    path.parent.mkdir(parents=True, exist_ok=True)
    pcm = np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--voices", default="ljspeech,john,espeak")
    ap.add_argument("--out", default=str(HERE / "speech"))
    ap.add_argument("--cache", default=str(ROOT / "build-quality" / "voices"))
    ap.add_argument("--only", default="", help="comma-separated sentence ids")
    args = ap.parse_args()
    only = set(filter(None, args.only.split(",")))
    for voice in args.voices.split(","):
        lang = VOICE_LANG[voice]
        synth = (espeak_synth(lang) if voice == "espeak"
                 else piper_synth(fetch_piper(voice, Path(args.cache))))
        total = 0.0
        for sid, text in read_rows(lang):
            if only and sid not in only:
                continue
            audio, rate = synth(text)
            if rate != RATE:
                audio = soxr.resample(audio, rate, RATE, quality="VHQ")
            audio = trim(audio.astype(np.float32), RATE)
            audio *= PEAK / max(float(np.abs(audio).max()), 1e-9)
            write_wav(Path(args.out) / voice / f"{sid}.wav", audio)
            total += len(audio) / RATE
        print(f"make_speech: {voice}: {total:.1f} s of speech", file=sys.stderr)


if __name__ == "__main__":
    main()
