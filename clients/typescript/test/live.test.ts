// The client against the built sidecar: the test model, and a virtual
// microphone replaying a fixture.
import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { execFileSync } from "node:child_process";
import { BrokenPipeError, SidecarEndedError, spawnSidecar as spawnReal } from "rev-adadazu-client";
import type { Event, Sidecar, SidecarOptions, UnreadableLine } from "rev-adadazu-client";
import { dictate } from "../examples/host.js";
import { binary, Mic, missing, start, update } from "./support.js";

const FINAL = "TOVI가 회의 내용을 정리했습니다.";
const skip = missing();
const live = { skip, timeout: 60000 };
type Seen = Event | UnreadableLine;

// Every sidecar a test started is gone when the test ends, passed or not:
// one left reading its stdin would keep the test process alive.
const started: Sidecar[] = [];
function spawnSidecar(options: SidecarOptions): Sidecar {
  const sidecar = spawnReal(options);
  started.push(sidecar);
  return sidecar;
}
afterEach(async () => {
  for (const sidecar of started.splice(0)) await sidecar.kill();
});

/** Reads events until one matches; fails if the stream ends first. */
async function until(sidecar: Sidecar, seen: Seen[], what: string, matches: (e: Seen) => boolean) {
  while (true) {
    const next = await sidecar.events.next();
    if (next.done) assert.fail(`no ${what}; seen ${JSON.stringify(seen)}`);
    seen.push(next.value);
    if (matches(next.value)) return;
  }
}

const isState = (state: string) => (e: Seen) => e.event === "state" && e.state === state;
const isFinal = (e: Seen) => e.event === "transcript" && e.isFinal;

test("probe is answered and stop ends normally", live, async () => {
  const sidecar = spawnSidecar({ program: binary });
  await sidecar.send({ cmd: "probe" });
  const first = await sidecar.events.next();
  assert.deepEqual(first.value, { event: "probe", backend: "cpu", gpu: false, devices: [] });
  assert.deepEqual(await sidecar.stop({ timeoutMs: 10000 }), { kind: "status", status: 0, meaning: "normal" });
  assert.equal((await sidecar.diagnostics.next()).value, "[REV-ADADAZU] stdin closed, exiting");
  assert.equal((await sidecar.events.next()).done, true, "a normal end adds nothing");
  await assert.rejects(sidecar.send({ cmd: "probe" }), BrokenPipeError);
});

test("a whole session from start to idle", live, async () => {
  const mic = new Mic("ko_toby.wav", 2);
  try {
    const sidecar = spawnSidecar(mic.options());
    await sidecar.send(start());
    const seen: Seen[] = [];
    await until(sidecar, seen, "final", isFinal);
    await sidecar.send({ cmd: "stop" });
    await until(sidecar, seen, "idle", isState("idle"));
    const story: string[] = [];
    for (const e of seen) {
      let step: string;
      // A busy machine may make the sidecar reopen a device that fell behind:
      // more listening states, which are not what this test is about.
      if (e.event === "state" && e.state === "listening" && story.includes("listening")) continue;
      if (e.event === "state") step = `${e.state} ${e.message ?? ""}`.trim();
      else if (e.event === "ready") step = `ready ${e.backend}`;
      else if (e.event === "transcript") step = e.isFinal ? `final ${e.text}` : "interim";
      else continue;
      if (story.at(-1) !== step) story.push(step);
    }
    assert.deepEqual(story, [
      "starting loading model", "starting warming up", "ready cpu",
      "starting calibrating microphone", "listening", "interim", `final ${FINAL}`, "idle",
    ]);
    assert.ok(seen.some((e) => e.event === "level" && typeof e.rms === "number"));
    assert.equal((await sidecar.stop({ timeoutMs: 10000 })).kind, "status");
  } finally {
    mic.remove();
  }
});

test("the README host prints the final", live, async () => {
  const mic = new Mic("ko_toby.wav", 2);
  try {
    const { printed, exit } = await dictate(mic.options(), start({ languages: ["ko", "en"] }), 1);
    assert.deepEqual(printed, [FINAL]);
    assert.deepEqual(exit, { kind: "status", status: 0, meaning: "normal" });
  } finally {
    mic.remove();
  }
  const readme = readFileSync(new URL("../../../../README.md", import.meta.url), "utf8");
  const example = readFileSync(new URL("../../examples/host.ts", import.meta.url), "utf8");
  assert.ok(readme.includes(example), "README.md must show examples/host.ts as it is");
});

test("a missing model is an error state, then its exit status", live, async () => {
  const mic = new Mic("ko_toby.wav", 2);
  try {
    const sidecar = spawnSidecar(mic.options());
    await sidecar.send(start({ modelPath: `${mic.dir}/no-such-model.bin` }));
    const seen: Seen[] = [];
    await assert.rejects(async () => {
      for await (const e of sidecar.events) seen.push(e);
    }, (e: unknown) => e instanceof SidecarEndedError && e.exit.kind === "status" && e.exit.meaning === "model");
    const error = seen.find((e) => e.event === "state" && e.state === "error");
    assert.equal(error?.event === "state" && error.code, "model_missing", JSON.stringify(seen));
    assert.deepEqual(await sidecar.exited, { kind: "status", status: 3, meaning: "model" });
  } finally {
    mic.remove();
  }
});

test("an update mid-session", live, async () => {
  const mic = new Mic("ko_toby.wav", 2.5);
  try {
    const sidecar = spawnSidecar(mic.options());
    await sidecar.send(start());
    const seen: Seen[] = [];
    await until(sidecar, seen, "listening", isState("listening"));
    // The same mode with another prompt is taken; another mode is refused.
    await sidecar.send(update("fast"));
    await sidecar.send(update("accurate"));
    await until(sidecar, seen, "final", isFinal);
    await sidecar.send({ cmd: "stop" });
    await until(sidecar, seen, "idle", isState("idle"));
    assert.deepEqual(seen.flatMap((e) => (e.event === "error" ? [e.code] : [])), ["mode_change_requires_restart"]);
    assert.ok(seen.some((e) => e.event === "transcript" && e.isFinal && e.text === FINAL), JSON.stringify(seen));
    assert.equal((await sidecar.stop({ timeoutMs: 10000 })).kind, "status");
  } finally {
    mic.remove();
  }
});

test("a sidecar killed mid-session ends the events with an error", live, async () => {
  const mic = new Mic("ko_toby.wav", 2);
  try {
    const sidecar = spawnSidecar(mic.options());
    await sidecar.send(start());
    await until(sidecar, [], "listening", isState("listening"));
    execFileSync("kill", ["-KILL", String(sidecar.pid)]);
    await assert.rejects(async () => {
      for await (const _ of sidecar.events);
    }, (e: unknown) => e instanceof SidecarEndedError && e.exit.kind === "signal" && e.exit.signal === "SIGKILL");
    assert.deepEqual(await sidecar.exited, { kind: "signal", signal: "SIGKILL" });
  } finally {
    mic.remove();
  }
});

test("a slow host loses nothing and blocks nothing", live, async () => {
  const N = 3000; // far more than a pipe holds
  const sidecar = spawnSidecar({ program: binary });
  for (let i = 0; i < N; i++) await sidecar.send({ cmd: "probe" });
  await sleep(300);
  let probes = 0;
  while (probes < N) {
    const next = await sidecar.events.next();
    assert.equal(!next.done && next.value.event, "probe", `after ${probes}`);
    if (++probes % 500 === 0) await sleep(50);
  }
  assert.deepEqual(await sidecar.stop({ timeoutMs: 10000 }), { kind: "status", status: 0, meaning: "normal" });
  assert.equal((await sidecar.events.next()).done, true);
});
