// The protocol's records as discriminated unions, and their JSON lines.
// Reading ignores members it does not know (a later sidecar may add some);
// a variant it does not know (an event, a state, an error code) is an
// error result, never an exception.

/** The recognition mode of a session. */
export type SttMode = "fast" | "accurate";

/** The state a `state` event reports. */
export type SidecarState = "idle" | "starting" | "listening" | "error";

/** Error codes of `error` and `state` events. */
export type ErrorCode =
  | "bad_command"
  | "model_missing"
  | "model_load_failed"
  | "gpu_init_failed"
  | "mic_unavailable"
  | "mic_permission"
  | "mic_silent"
  | "decode_failed"
  | "mode_change_requires_restart"
  | "engine_crashed";

export const STT_MODES: readonly SttMode[] = ["fast", "accurate"];
export const SIDECAR_STATES: readonly SidecarState[] = ["idle", "starting", "listening", "error"];
export const ERROR_CODES: readonly ErrorCode[] = [
  "bad_command", "model_missing", "model_load_failed", "gpu_init_failed", "mic_unavailable",
  "mic_permission", "mic_silent", "decode_failed", "mode_change_requires_restart", "engine_crashed",
];

/** Starts a dictation session. */
export interface StartCommand {
  cmd: "start";
  mode: SttMode;
  /** Language codes, e.g. ["ko", "en"]. */
  languages: string[];
  /** Decoder prompt; may be empty. */
  prompt: string;
  modelPath: string;
  vadModelPath: string;
  /** Decoder threads (signed 32-bit); 0 lets the sidecar choose. */
  threads: number;
  useGpu: boolean;
  /** Capture device name; absent or null for the system default. */
  device?: string | null;
  /** Words the sidecar restores in transcripts; absent means none. */
  fixedWords?: string[];
}

/** Changes the settings of the running session (another mode is refused). */
export interface UpdateCommand {
  cmd: "update";
  mode: SttMode;
  languages: string[];
  prompt: string;
  device?: string | null;
  fixedWords?: string[];
}

/** Ends the session; the sidecar answers with state "idle". */
export interface StopCommand { cmd: "stop" }
/** Asks for the engine's backend; answered by a "probe" event. */
export interface ProbeCommand { cmd: "probe" }

/** Host to sidecar. */
export type Command = StartCommand | UpdateCommand | StopCommand | ProbeCommand;

// Integers of 64 bits are JavaScript numbers: exact up to 2^53 - 1, far
// beyond any time stamp or memory size the sidecar reports.

export interface ReadyEvent {
  event: "ready";
  backend: string;
  deviceName: string | null;
  whisperVersion: string;
  warmUpMs: number;
}

export interface StateEvent {
  event: "state";
  state: SidecarState;
  deviceName: string | null;
  message: string | null;
  code: ErrorCode | null;
}

/** Text of one utterance: interim while it is spoken, final once it ended. */
export interface TranscriptEvent {
  event: "transcript";
  utteranceId: number;
  text: string;
  isFinal: boolean;
  language: string;
  /** Position on the session's timeline, in milliseconds. */
  startMs: number;
  endMs: number;
}

/** Input level, at most ten a second. */
export interface LevelEvent {
  event: "level";
  /** RMS in full-scale units (a 32-bit float); null when not finite. */
  rms: number | null;
}

export interface ErrorEvent {
  event: "error";
  code: ErrorCode;
  message: string;
}

export interface GpuDevice { name: string; vramMb: number }
export interface InputDevice { name: string; isDefault: boolean }

export interface ProbeEvent {
  event: "probe";
  backend: string;
  gpu: boolean;
  devices: GpuDevice[];
}

export interface InputDevicesEvent {
  event: "input_devices";
  devices: InputDevice[];
}

/** Sidecar to host. */
export type Event =
  | ReadyEvent
  | StateEvent
  | TranscriptEvent
  | LevelEvent
  | ErrorEvent
  | ProbeEvent
  | InputDevicesEvent;

/** A read that either gave a record or says why not. */
export type ReadResult<T> = { ok: true; value: T } | { ok: false; error: string };

type Kind =
  | "string" | "string?" | "bool" | "i32" | "u32" | "u64" | "f32?" | "mode" | "state" | "code"
  | "code?" | "strings" | "gpus" | "inputs";

// Fields of each variant in wire order; `optional` ones may be absent when read.
type Field = { key: string; kind: Kind; optional?: unknown };

const EVENT_FIELDS: Record<Event["event"], Field[]> = {
  ready: [
    { key: "backend", kind: "string" }, { key: "deviceName", kind: "string?" },
    { key: "whisperVersion", kind: "string" }, { key: "warmUpMs", kind: "u64" },
  ],
  state: [
    { key: "state", kind: "state" }, { key: "deviceName", kind: "string?" },
    { key: "message", kind: "string?" }, { key: "code", kind: "code?" },
  ],
  transcript: [
    { key: "utteranceId", kind: "u32" }, { key: "text", kind: "string" },
    { key: "isFinal", kind: "bool" }, { key: "language", kind: "string" },
    { key: "startMs", kind: "u64" }, { key: "endMs", kind: "u64" },
  ],
  level: [{ key: "rms", kind: "f32?" }],
  error: [{ key: "code", kind: "code" }, { key: "message", kind: "string" }],
  probe: [
    { key: "backend", kind: "string" }, { key: "gpu", kind: "bool" },
    { key: "devices", kind: "gpus" },
  ],
  input_devices: [{ key: "devices", kind: "inputs" }],
};

const COMMAND_FIELDS: Record<Command["cmd"], Field[]> = {
  start: [
    { key: "mode", kind: "mode" }, { key: "languages", kind: "strings" },
    { key: "prompt", kind: "string" }, { key: "modelPath", kind: "string" },
    { key: "vadModelPath", kind: "string" }, { key: "threads", kind: "i32" },
    { key: "useGpu", kind: "bool" }, { key: "device", kind: "string?", optional: null },
    { key: "fixedWords", kind: "strings", optional: [] },
  ],
  update: [
    { key: "mode", kind: "mode" }, { key: "languages", kind: "strings" },
    { key: "prompt", kind: "string" }, { key: "device", kind: "string?", optional: null },
    { key: "fixedWords", kind: "strings", optional: [] },
  ],
  stop: [],
  probe: [],
};

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const isInt = (v: unknown, min: number, max: number): v is number =>
  typeof v === "number" && Number.isInteger(v) && v >= min && v <= max;
const isString = (v: unknown): v is string => typeof v === "string";

// The value read for one field, or undefined when it is not of its kind.
function readValue(kind: Kind, v: unknown): unknown {
  switch (kind) {
    case "string": return isString(v) ? v : undefined;
    case "string?": return v === null || isString(v) ? v : undefined;
    case "bool": return typeof v === "boolean" ? v : undefined;
    case "i32": return isInt(v, -2147483648, 2147483647) ? v : undefined;
    case "u32": return isInt(v, 0, 4294967295) ? v : undefined;
    case "u64": return isInt(v, 0, Number.MAX_VALUE) ? v : undefined;
    case "f32?": return v === null ? null : typeof v === "number" ? Math.fround(v) : undefined;
    case "mode": return (STT_MODES as readonly unknown[]).includes(v) ? v : undefined;
    case "state": return (SIDECAR_STATES as readonly unknown[]).includes(v) ? v : undefined;
    case "code": return (ERROR_CODES as readonly unknown[]).includes(v) ? v : undefined;
    case "code?": return v === null || (ERROR_CODES as readonly unknown[]).includes(v) ? v : undefined;
    case "strings": return Array.isArray(v) && v.every(isString) ? [...v] : undefined;
    case "gpus":
      return Array.isArray(v) && v.every((d) => isObject(d) && isString(d.name) && isInt(d.vramMb, 0, Number.MAX_VALUE))
        ? v.map((d) => ({ name: d.name, vramMb: d.vramMb }))
        : undefined;
    case "inputs":
      return Array.isArray(v) && v.every((d) => isObject(d) && isString(d.name) && typeof d.isDefault === "boolean")
        ? v.map((d) => ({ name: d.name, isDefault: d.isDefault }))
        : undefined;
  }
}

function readRecord<T>(line: string, tagKey: string, table: Record<string, Field[]>): ReadResult<T> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(line);
  } catch (e) {
    return { ok: false, error: `not JSON: ${(e as Error).message}` };
  }
  if (!isObject(parsed)) return { ok: false, error: "not a JSON object" };
  const tag = parsed[tagKey];
  if (!isString(tag) || !Object.hasOwn(table, tag)) {
    return { ok: false, error: `unknown ${tagKey} ${JSON.stringify(tag) ?? "(none)"}` };
  }
  const out: Record<string, unknown> = { [tagKey]: tag };
  for (const field of table[tag]) {
    if (!Object.hasOwn(parsed, field.key)) {
      if (field.optional === undefined) return { ok: false, error: `missing field ${field.key}` };
      out[field.key] = structuredClone(field.optional);
      continue;
    }
    const value = readValue(field.kind, parsed[field.key]);
    if (value === undefined) {
      return { ok: false, error: `invalid ${field.key}: ${JSON.stringify(parsed[field.key])}` };
    }
    out[field.key] = value;
  }
  return { ok: true, value: out as T };
}

/**
 * The shortest text that reads back to the same 32-bit float, laid out as
 * the sidecar writes it: plain notation for moderate magnitudes ("1.0",
 * "0.001"), exponent form otherwise ("1e-7", "1.5e16").
 */
export function f32Text(value: number): string {
  const x = Math.fround(value);
  let sci = "";
  for (let p = 1; p <= 9; p++) {
    sci = Math.abs(x).toExponential(p - 1);
    if (Math.fround(Number(sci)) === Math.abs(x)) break;
  }
  const [mantissa, expText] = sci.split("e");
  const digits = mantissa.replace(".", "").replace(/0+$/, "") || "0";
  const d = digits.length;
  const kk = Number(expText) + 1; // the decimal point stands after kk digits
  let out = x < 0 || Object.is(x, -0) ? "-" : "";
  if (kk - d >= 0 && kk <= 13) out += digits + "0".repeat(kk - d) + ".0";
  else if (kk > 0 && kk <= 13) out += digits.slice(0, kk) + "." + digits.slice(kk);
  else if (kk > -6 && kk <= 0) out += "0." + "0".repeat(-kk) + digits;
  else out += digits[0] + (d > 1 ? "." + digits.slice(1) : "") + "e" + (kk - 1);
  return out;
}

function writeValue(kind: Kind, v: unknown): string {
  if (kind === "f32?") return typeof v === "number" && Number.isFinite(v) ? f32Text(v) : "null";
  // JSON.stringify escapes exactly as the sidecar does: \" \\ \b \t \n \f \r,
  // other controls as \u00xx, everything else (DEL, non-ASCII) unchanged.
  return JSON.stringify(v ?? null);
}

function writeRecord(tagKey: string, record: Record<string, unknown>, fields: Field[]): string {
  let line = `{${JSON.stringify(tagKey)}:${JSON.stringify(record[tagKey])}`;
  for (const field of fields) {
    const value = Object.hasOwn(record, field.key) && record[field.key] !== undefined
      ? record[field.key]
      : field.optional ?? null;
    line += `,${JSON.stringify(field.key)}:${writeValue(field.kind, value)}`;
  }
  return line + "}\n";
}

/** Reads one event line (a trailing "\n" is allowed). */
export function parseEvent(line: string): ReadResult<Event> {
  return readRecord<Event>(line, "event", EVENT_FIELDS);
}

/** The event as the sidecar writes it: wire key order, no white space, "\n" at the end. */
export function eventLine(event: Event): string {
  return writeRecord("event", event as unknown as Record<string, unknown>, EVENT_FIELDS[event.event]);
}

/** Reads one command line; for replaying or logging what a host sent. */
export function parseCommand(line: string): ReadResult<Command> {
  return readRecord<Command>(line, "cmd", COMMAND_FIELDS);
}

/**
 * The command as one line for the sidecar's stdin: the tag first, then
 * every field in declaration order (absent device as null, absent fixed
 * words as []), "\n" at the end.
 */
export function commandLine(command: Command): string {
  return writeRecord("cmd", command as unknown as Record<string, unknown>, COMMAND_FIELDS[command.cmd]);
}
