/**
 * Host side of the rev-adadazu speech-to-text sidecar for Node.js: the
 * protocol's records as discriminated unions, their JSON lines, and
 * `spawnSidecar()`, a handle on the child process with the events as an
 * async iterator.
 *
 * @example
 * ```ts
 * import { spawnSidecar } from "rev-adadazu-client";
 * const sidecar = spawnSidecar({ program: "/usr/bin/rev-adadazu", onDiagnostic: console.error });
 * await sidecar.send({ cmd: "start", mode: "fast", languages: ["ko"], prompt: "",
 *   modelPath: "/models/ggml-base.bin", vadModelPath: "/models/vad.bin", threads: 0, useGpu: false });
 * for await (const e of sidecar.events) {
 *   if (e.event === "transcript" && e.isFinal) console.log(e.text);
 * }
 * ```
 */
export * from "./protocol.js";
export * from "./sidecar.js";
