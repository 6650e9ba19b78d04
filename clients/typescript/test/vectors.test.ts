// The shared protocol vectors (stt-proto/vectors), which the C++ sidecar
// and the Rust client read too.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { commandLine, eventLine, parseCommand, parseEvent } from "rev-adadazu-client";
import type { Command, Event } from "rev-adadazu-client";
import { vectorsDir } from "./support.js";

type Vector = {
  name: string; line: string; written?: boolean; unknown?: boolean;
  command?: Command; event?: Event; answer?: string;
};

function vectors(file: string): Vector[] {
  const all = readFileSync(`${vectorsDir}/${file}`, "utf8").split("\n").filter((l) => l !== "")
    .map((l) => JSON.parse(l) as Vector);
  assert.ok(all.length > 0);
  return all;
}

function read<T>(r: { ok: true; value: T } | { ok: false; error: string }, name: string): T {
  if (!r.ok) assert.fail(`${name}: ${r.error}`);
  return r.value;
}

test("command lines read as their records and records write their lines", () => {
  for (const v of vectors("commands.jsonl")) {
    if (v.command) {
      assert.deepEqual(read(parseCommand(v.line), v.name), v.command, v.name);
      if (v.written) assert.equal(commandLine(v.command), v.line + "\n", v.name);
    } else {
      // The sidecar's answer to a refused line is an event like any other.
      const answer = read(parseEvent(v.answer!), v.name);
      assert.equal(answer.event, "error", v.name);
      assert.equal(eventLine(answer), v.answer + "\n", v.name);
    }
  }
});

test("event lines read as their records and write back byte for byte", () => {
  for (const v of vectors("events.jsonl")) {
    const read_ = parseEvent(v.line + "\n");
    if (v.unknown) {
      assert.equal(read_.ok, false, `${v.name} read as an event`);
      continue;
    }
    const event = read(read_, v.name);
    const record = v.event!;
    if (record.event === "level" && record.rms !== null) record.rms = Math.fround(record.rms);
    assert.deepEqual(event, record, v.name);
    if (v.written) assert.equal(eventLine(record), v.line + "\n", v.name);
  }
});
