// A sidecar that cannot be started ends like one that died: the events end
// with an error, `exited` says why, and commands meet a broken pipe.
import { test } from "node:test";
import assert from "node:assert/strict";
import { BrokenPipeError, SidecarEndedError, spawnSidecar } from "rev-adadazu-client";

test("a program that cannot be started", async () => {
  const sidecar = spawnSidecar({ program: "/nonexistent/rev-adadazu" });
  const exit = await sidecar.exited;
  assert.equal(exit.kind, "spawn_failed");
  await assert.rejects(async () => {
    for await (const _ of sidecar.events);
  }, (e: unknown) => e instanceof SidecarEndedError && e.exit === exit);
  await assert.rejects(sidecar.send({ cmd: "probe" }), BrokenPipeError);
});
