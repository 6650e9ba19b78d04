// The sidecar as a Node.js child process.

import { spawn } from "node:child_process";
import type { ChildProcessWithoutNullStreams } from "node:child_process";
import type { Readable } from "node:stream";
import { commandLine, parseEvent } from "./protocol.js";
import type { Command, Event } from "./protocol.js";

/** Why the sidecar ended: its exit status, with what the status means, or a signal. */
export type Exit =
  | { kind: "status"; status: number; meaning: ExitMeaning }
  | { kind: "signal"; signal: NodeJS.Signals }
  | { kind: "spawn_failed"; message: string };

/**
 * The program's statuses: 0 normal end (end of stdin, or stdout closed),
 * 2 command-line error, 3 model problem, 4 microphone problem, 5 GPU
 * problem, 6 failed warm-up; "other" for any other status.
 */
export type ExitMeaning = "normal" | "command_line" | "model" | "microphone" | "gpu" | "warm_up" | "other";

const MEANINGS: Record<number, ExitMeaning> = {
  0: "normal", 2: "command_line", 3: "model", 4: "microphone", 5: "gpu", 6: "warm_up",
};

function exitOf(status: number | null, signal: NodeJS.Signals | null): Exit {
  if (status !== null) return { kind: "status", status, meaning: MEANINGS[status] ?? "other" };
  return { kind: "signal", signal: signal ?? "SIGKILL" };
}

export function describeExit(exit: Exit): string {
  switch (exit.kind) {
    case "status": return `exit status ${exit.status} (${exit.meaning})`;
    case "signal": return `killed by ${exit.signal}`;
    case "spawn_failed": return `could not start: ${exit.message}`;
  }
}

const isNormal = (exit: Exit) => exit.kind === "status" && exit.status === 0;

/** Thrown by the event iterator, after the last event, when the sidecar ended other than normally. */
export class SidecarEndedError extends Error {
  constructor(readonly exit: Exit) {
    super(`sidecar ended: ${describeExit(exit)}`);
    this.name = "SidecarEndedError";
  }
}

/** Thrown by send() when the sidecar no longer reads its stdin. */
export class BrokenPipeError extends Error {
  constructor(cause?: unknown) {
    super("broken pipe: the sidecar does not read commands", { cause });
    this.name = "BrokenPipeError";
  }
}

/** A line on stdout that is not an event this package knows; the stream goes on. */
export interface UnreadableLine {
  event: "unreadable";
  line: string;
  reason: string;
}

export interface SidecarOptions {
  program: string;
  args?: string[];
  /** Set in the child's environment, on top of the host's own. */
  env?: Record<string, string>;
  /** Receives each stderr line; without it they go to `diagnostics`. */
  onDiagnostic?: (line: string) => void;
}

// An unbounded queue read by one async iterator; a final error, if any,
// is thrown after the last item.
class Queue<T> implements AsyncIterableIterator<T> {
  private items: T[] = [];
  private waiting: ((r: IteratorResult<T>) => void) | null = null;
  private failWaiting: ((e: unknown) => void) | null = null;
  private done = false;
  private error: unknown = undefined;

  push(item: T) {
    if (this.done) return;
    if (this.waiting) {
      const resolve = this.waiting;
      this.waiting = this.failWaiting = null;
      resolve({ value: item, done: false });
    } else {
      this.items.push(item);
    }
  }

  end(error?: unknown) {
    if (this.done) return;
    this.done = true;
    this.error = error;
    if (this.waiting) {
      const resolve = this.waiting, reject = this.failWaiting!;
      this.waiting = this.failWaiting = null;
      this.settleEnd(resolve, reject);
    }
  }

  private settleEnd(resolve: (r: IteratorResult<T>) => void, reject: (e: unknown) => void) {
    if (this.error !== undefined) {
      const error = this.error;
      this.error = undefined;
      reject(error);
    } else {
      resolve({ value: undefined, done: true });
    }
  }

  next(): Promise<IteratorResult<T>> {
    if (this.items.length > 0) return Promise.resolve({ value: this.items.shift()!, done: false });
    return new Promise((resolve, reject) => {
      if (this.done) this.settleEnd(resolve, reject);
      else {
        this.waiting = resolve;
        this.failWaiting = reject;
      }
    });
  }

  [Symbol.asyncIterator]() {
    return this;
  }
}

// Calls `line` with every line of `stream`, without its "\n"; a last line
// without "\n" counts. Returns when the stream has ended.
function readLines(stream: Readable, line: (text: string) => void): Promise<void> {
  stream.setEncoding("utf8");
  let rest = "";
  return new Promise((resolve) => {
    stream.on("data", (chunk: string) => {
      rest += chunk;
      let nl: number;
      while ((nl = rest.indexOf("\n")) >= 0) {
        line(rest.slice(0, nl));
        rest = rest.slice(nl + 1);
      }
    });
    const finish = () => {
      if (rest.length > 0) line(rest);
      rest = "";
      resolve();
    };
    stream.on("end", finish);
    stream.on("error", finish);
  });
}

/** A running sidecar. */
export interface Sidecar {
  /**
   * The events in the order the sidecar wrote them, read from the pipe as
   * they come, so a slow host never makes the sidecar wait and loses
   * nothing. Ends with stdout; throws `SidecarEndedError` after the last
   * event when the process ended other than normally.
   */
  readonly events: AsyncIterableIterator<Event | UnreadableLine>;
  /** The stderr lines, when no `onDiagnostic` callback takes them. */
  readonly diagnostics: AsyncIterableIterator<string>;
  /** Settles once the process has ended and its output was read. */
  readonly exited: Promise<Exit>;
  readonly pid: number | undefined;
  /** Writes one command line; rejects with `BrokenPipeError` when the sidecar is gone. */
  send(command: Command): Promise<void>;
  /**
   * Ends the process: closes its stdin, which stops a running session and
   * makes the sidecar exit; kills it after `timeoutMs` (default 5000).
   */
  stop(options?: { timeoutMs?: number }): Promise<Exit>;
  /** Kills the process at once. */
  kill(): Promise<Exit>;
}

/** Starts the sidecar with piped standard streams. */
export function spawnSidecar(options: SidecarOptions): Sidecar {
  const events = new Queue<Event | UnreadableLine>();
  const diagnostics = new Queue<string>();
  const child: ChildProcessWithoutNullStreams = spawn(options.program, options.args ?? [], {
    env: { ...process.env, ...options.env },
    stdio: ["pipe", "pipe", "pipe"],
  });
  // A closed pipe shows up in send(), not as an unhandled error.
  child.stdin.on("error", () => {});

  const processEnded = new Promise<Exit>((resolve) => {
    child.once("error", (e) => resolve({ kind: "spawn_failed", message: e.message }));
    child.once("exit", (status, signal) => resolve(exitOf(status, signal)));
  });
  const stdoutDone = readLines(child.stdout, (line) => {
    if (line.trim() === "") return;
    const read = parseEvent(line);
    events.push(read.ok ? read.value : { event: "unreadable", line, reason: read.error });
  });
  const stderrDone = readLines(child.stderr, (line) => {
    if (options.onDiagnostic) options.onDiagnostic(line);
    else diagnostics.push(line);
  });
  const exited = Promise.all([processEnded, stdoutDone, stderrDone]).then(([exit]) => {
    events.end(isNormal(exit) ? undefined : new SidecarEndedError(exit));
    diagnostics.end();
    return exit;
  });

  const kill = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    return exited;
  };

  return {
    events,
    diagnostics,
    exited,
    get pid() {
      return child.pid;
    },
    send(command: Command) {
      return new Promise<void>((resolve, reject) => {
        if (!child.stdin.writable) {
          reject(new BrokenPipeError());
          return;
        }
        child.stdin.write(commandLine(command), (error) => {
          if (error) reject(new BrokenPipeError(error));
          else resolve();
        });
      });
    },
    async stop({ timeoutMs = 5000 } = {}) {
      child.stdin.end();
      let timer: NodeJS.Timeout | undefined;
      const late = new Promise<"late">((resolve) => {
        timer = setTimeout(() => resolve("late"), timeoutMs);
      });
      const first = await Promise.race([exited, late]);
      clearTimeout(timer);
      return first === "late" ? kill() : first;
    },
    kill,
  };
}
