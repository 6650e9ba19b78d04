// The built sidecar with the test model and a virtual microphone that
// plays a WAV fixture (the test PCM plugin, through a private ALSA
// configuration). Paths default to the repository's release tree; the
// REV_ADADAZU_BIN, REV_TEST_PCM_PLUGIN and REV_TEST_DATA_DIR variables
// override them.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { SidecarOptions, StartCommand, UpdateCommand, SttMode } from "rev-adadazu-client";

const repo = resolve(fileURLToPath(import.meta.url), "../../../../..");
export const vectorsDir = process.env.STT_PROTO_VECTORS ?? join(repo, "stt-proto/vectors");
export const binary = process.env.REV_ADADAZU_BIN ?? join(repo, "build/rev-adadazu/rev-adadazu");
const plugin = process.env.REV_TEST_PCM_PLUGIN ?? join(repo, "build/rev-adadazu/librev_virtual_mic.so");
const dataDir = process.env.REV_TEST_DATA_DIR ?? join(repo, "rev-adadazu/tests/data");
export const data = (name: string) => join(dataDir, name);

/** Why the live tests cannot run, or undefined when they can. */
export function missing(): string | undefined {
  for (const p of [binary, plugin]) {
    if (!existsSync(p)) return `${p} is missing (build the release tree first)`;
  }
  return undefined;
}

function wavSamples(path: string): Buffer {
  const bytes = readFileSync(path);
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = bytes.readUInt32LE(at + 4);
    if (bytes.toString("latin1", at, at + 4) === "data") return bytes.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error(`no data chunk in ${path}`);
}

// `seconds` of quiet room noise (uniform, about -50 dBFS, a fixed seed): a
// microphone of exact zeros would be reported as silent.
function roomNoise(seconds: number): Buffer {
  const out = Buffer.alloc(Math.round(seconds * 16000) * 2);
  let state = 12345;
  for (let i = 0; i < out.length / 2; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    out.writeInt16LE(((state >>> 16) % 201) - 100, 2 * i);
  }
  return out;
}

/** The default device "desk mic" plays `lead` seconds of room noise, the fixture, then 30 s of room noise. */
export class Mic {
  readonly dir = mkdtempSync(join(tmpdir(), "rev-client-ts-"));
  constructor(fixture: string, lead: number) {
    const raw = join(this.dir, "mic.raw");
    writeFileSync(raw, Buffer.concat([roomNoise(lead), wavSamples(data(fixture)), roomNoise(30)]));
    writeFileSync(join(this.dir, "asound.conf"),
      `pcm_type.revtest { lib "${plugin}" }\n` +
      `pcm."desk mic" { type revtest format "S16_LE" rate 16000 channels 1 source "${raw}" at_end "silence" hint.show on }\n` +
      `pcm.default "desk mic"\n`);
  }
  options(): SidecarOptions {
    return { program: binary, env: { ALSA_CONFIG_PATH: join(this.dir, "asound.conf") } };
  }
  remove() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export function start(fields: Partial<StartCommand> = {}): StartCommand {
  return {
    cmd: "start", mode: "fast", languages: ["ko"], prompt: "",
    modelPath: data("micro-whisper.bin"), vadModelPath: data("silero-vad-v6.2.0.ggml.bin"),
    threads: 2, useGpu: false, ...fields,
  };
}

export function update(mode: SttMode): UpdateCommand {
  return { cmd: "update", mode, languages: ["ko"], prompt: "회의" };
}
