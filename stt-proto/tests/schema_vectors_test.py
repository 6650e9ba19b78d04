#!/usr/bin/env python3
"""Checks the protocol schema against the shared vectors: every line that
reads as a command or event, and every record, is valid; every event line
a host must refuse is invalid (a command line the sidecar refuses may still
be valid JSON of the right shape, e.g. a number out of range for the reader,
so only the answer the sidecar sends is checked for those).

Exit status 77 (skipped) when the jsonschema package is missing."""
import json
import pathlib
import sys

try:
    import jsonschema
except ImportError:
    print("skipped: the Python package jsonschema is not installed")
    sys.exit(77)

root = pathlib.Path(__file__).resolve().parent.parent
schema = json.loads((root / "schema" / "protocol.schema.json").read_text())
jsonschema.Draft202012Validator.check_schema(schema)
defs = schema["$defs"]


def validator(kind):
    return jsonschema.Draft202012Validator({"$ref": "#/$defs/" + kind, "$defs": defs})


command, event = validator("command"), validator("event")
failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)


def valid(v, value):
    return not list(v.iter_errors(value))


def load(name):
    with open(root / "vectors" / name, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


for v in load("commands.jsonl"):
    if "command" in v:
        expect(valid(command, json.loads(v["line"])), "command line " + v["name"])
        expect(valid(command, v["command"]), "command record " + v["name"])
    else:
        expect(valid(event, json.loads(v["answer"])), "answer " + v["name"])
for v in load("events.jsonl"):
    try:
        parsed = json.loads(v["line"])
    except json.JSONDecodeError:
        parsed = None
    if v.get("unknown"):
        expect(parsed is None or not valid(event, parsed), "refused event " + v["name"])
    else:
        expect(valid(event, parsed), "event line " + v["name"])
        expect(valid(event, v["event"]), "event record " + v["name"])

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
