//! The shared protocol vectors (stt-proto/vectors), which the C++ sidecar
//! and the TypeScript client read too.

use rev_adadazu_client::{Command, Event};
use serde_json::Value;

fn vectors(file: &str) -> Vec<Value> {
    let dir = std::env::var("STT_PROTO_VECTORS")
        .unwrap_or_else(|_| concat!(env!("CARGO_MANIFEST_DIR"), "/../../stt-proto/vectors").into());
    let text = std::fs::read_to_string(format!("{dir}/{file}")).expect("vectors");
    let all: Vec<Value> =
        text.lines().filter(|l| !l.is_empty()).map(|l| serde_json::from_str(l).unwrap()).collect();
    assert!(!all.is_empty());
    all
}

fn text<'a>(v: &'a Value, key: &str) -> &'a str {
    v[key].as_str().unwrap_or_else(|| panic!("{key} of {v}"))
}

#[test]
fn command_lines_read_as_their_records_and_records_write_their_lines() {
    for v in vectors("commands.jsonl") {
        let name = text(&v, "name");
        let line = text(&v, "line");
        if let Some(record) = v.get("command") {
            let from_line = Command::from_line(line).unwrap_or_else(|e| panic!("{name}: {e}"));
            let from_record: Command = serde_json::from_value(record.clone()).unwrap();
            assert_eq!(from_line, from_record, "{name}");
            if v["written"] == true {
                assert_eq!(from_record.to_line(), format!("{line}\n"), "{name}");
            }
        } else {
            // The sidecar's answer to a refused line is an event like any other.
            let answer = Event::from_line(text(&v, "answer")).unwrap_or_else(|e| panic!("{name}: {e}"));
            assert_eq!(answer.to_line(), format!("{}\n", text(&v, "answer")), "{name}");
        }
    }
}

#[test]
fn event_lines_read_as_their_records_and_write_back_byte_for_byte() {
    for v in vectors("events.jsonl") {
        let name = text(&v, "name");
        let line = text(&v, "line");
        if v.get("unknown").is_some() {
            assert!(Event::from_line(line).is_err(), "{name} read as an event");
            continue;
        }
        let from_line = Event::from_line(&format!("{line}\n")).unwrap_or_else(|e| panic!("{name}: {e}"));
        let from_record: Event = serde_json::from_value(v["event"].clone()).unwrap();
        assert_eq!(from_line, from_record, "{name}");
        if v["written"] == true {
            assert_eq!(from_record.to_line(), format!("{line}\n"), "{name}");
        }
    }
}
