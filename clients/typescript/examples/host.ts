// A small dictation host: starts a session, shows interims as they come,
// prints each final, and stops after the first few finals.
//
//     node build-test/examples/host.js SIDECAR MODEL VAD_MODEL [FINALS]

import { spawnSidecar, describeExit } from "rev-adadazu-client";
import type { Exit, SidecarOptions, StartCommand } from "rev-adadazu-client";

/** Runs one session until `finals` finals were printed; returns them. */
export async function dictate(
  options: SidecarOptions,
  start: StartCommand,
  finals: number,
): Promise<{ printed: string[]; exit: Exit }> {
  const sidecar = spawnSidecar({ ...options, onDiagnostic: (line) => console.error(line) });
  await sidecar.send(start);
  const printed: string[] = [];
  for await (const e of sidecar.events) {
    if (e.event === "transcript" && !e.isFinal) {
      process.stdout.write(`\r\x1b[2K… ${e.text}`);
    } else if (e.event === "transcript") {
      process.stdout.write(`\r\x1b[2K${e.text}\n`);
      printed.push(e.text);
      if (printed.length === finals) await sidecar.send({ cmd: "stop" });
    } else if (e.event === "state" && e.state === "idle") {
      break;
    } else if (e.event === "state" && e.state === "error") {
      await sidecar.stop({ timeoutMs: 5000 });
      throw new Error(`start failed: ${e.code} ${e.message}`);
    }
  }
  const exit = await sidecar.stop({ timeoutMs: 5000 });
  return { printed, exit };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [program, modelPath, vadModelPath, finals = "1"] = process.argv.slice(2);
  if (!vadModelPath) {
    console.error("usage: host SIDECAR MODEL VAD_MODEL [FINALS]");
    process.exit(2);
  }
  const start: StartCommand = {
    cmd: "start", mode: "fast", languages: ["ko", "en"], prompt: "",
    modelPath, vadModelPath, threads: 0, useGpu: false,
  };
  const { exit } = await dictate({ program }, start, Number(finals));
  console.error(`sidecar ${describeExit(exit)}`);
}
