//! The protocol's records and their JSON lines.
//!
//! Commands are written by the host and read by the sidecar; events the
//! other way round. Both directions are typed here so that a host can also
//! replay or log either side. Reading ignores members it does not know (a
//! later sidecar may add some); a variant it does not know (an event, a
//! state or an error code) is a [`ProtocolError`], never a panic.

use serde::{Deserialize, Serialize};
use std::fmt;

/// The recognition mode of a session.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash, Serialize, Deserialize)]
#[serde(rename_all = "snake_case")]
pub enum SttMode {
    Fast,
    Accurate,
}

/// The state a `state` event reports.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash, Serialize, Deserialize)]
#[serde(rename_all = "snake_case")]
pub enum SidecarState {
    Idle,
    Starting,
    Listening,
    Error,
}

/// Error codes of `error` and `state` events.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash, Serialize, Deserialize)]
#[serde(rename_all = "snake_case")]
pub enum ErrorCode {
    BadCommand,
    ModelMissing,
    ModelLoadFailed,
    GpuInitFailed,
    MicUnavailable,
    MicPermission,
    MicSilent,
    DecodeFailed,
    ModeChangeRequiresRestart,
    EngineCrashed,
}

/// Starts a dictation session.
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
#[serde(rename_all = "camelCase")]
pub struct Start {
    pub mode: SttMode,
    /// Language codes, e.g. `["ko", "en"]`.
    pub languages: Vec<String>,
    /// Decoder prompt; may be empty.
    pub prompt: String,
    pub model_path: String,
    pub vad_model_path: String,
    /// Decoder threads; 0 lets the sidecar choose.
    pub threads: i32,
    pub use_gpu: bool,
    /// Capture device name; `None` for the system default.
    #[serde(default)]
    pub device: Option<String>,
    /// Words the sidecar restores in transcripts.
    #[serde(default)]
    pub fixed_words: Vec<String>,
}

/// Changes the settings of the running session.
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
#[serde(rename_all = "camelCase")]
pub struct Update {
    /// A mode other than the session's is refused (`mode_change_requires_restart`).
    pub mode: SttMode,
    pub languages: Vec<String>,
    pub prompt: String,
    #[serde(default)]
    pub device: Option<String>,
    #[serde(default)]
    pub fixed_words: Vec<String>,
}

/// Host to sidecar.
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
#[serde(tag = "cmd", rename_all = "snake_case")]
pub enum Command {
    Start(Start),
    Update(Update),
    /// Ends the session; the sidecar answers with state `idle`.
    Stop,
    /// Asks for the engine's backend; answered by a `probe` event.
    Probe,
}

/// Sent once the models are loaded and warmed up.
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
#[serde(rename_all = "camelCase")]
pub struct Ready {
    pub backend: String,
    pub device_name: Option<String>,
    pub whisper_version: String,
    pub warm_up_ms: u64,
}

/// A change of the sidecar's state.
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
#[serde(rename_all = "camelCase")]
pub struct State {
    pub state: SidecarState,
    pub device_name: Option<String>,
    pub message: Option<String>,
    pub code: Option<ErrorCode>,
}

/// Text of one utterance: interim while it is spoken, final once it ended.
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
#[serde(rename_all = "camelCase")]
pub struct Transcript {
    pub utterance_id: u32,
    pub text: String,
    pub is_final: bool,
    pub language: String,
    /// Position on the session's timeline, in milliseconds.
    pub start_ms: u64,
    pub end_ms: u64,
}

/// Input level, at most ten a second.
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
pub struct Level {
    /// RMS in full-scale units; `None` when the sidecar had no finite value.
    #[serde(serialize_with = "write_f32")]
    pub rms: Option<f32>,
}

/// The shortest text that reads back to the same `f32`, laid out as the
/// sidecar writes it: plain notation for moderate magnitudes ("1.0",
/// "0.001"), exponent form otherwise ("1e-7", "1.5e16"); null when not
/// finite.
pub(crate) fn f32_text(value: f32) -> Option<String> {
    if !value.is_finite() {
        return None;
    }
    let sci = format!("{:e}", value.abs()); // shortest digits, e.g. "1.2345e-3"
    let (mantissa, exponent) = sci.split_once('e')?;
    let exponent: i32 = exponent.parse().ok()?;
    let digits: String = mantissa.chars().filter(|c| *c != '.').collect();
    let d = digits.len() as i32;
    let kk = exponent + 1; // the decimal point stands after kk digits
    let mut out = String::new();
    if value.is_sign_negative() {
        out.push('-');
    }
    if kk - d >= 0 && kk <= 13 {
        out += &digits;
        out += &"0".repeat((kk - d) as usize);
        out += ".0";
    } else if kk > 0 && kk <= 13 {
        out += &digits[..kk as usize];
        out.push('.');
        out += &digits[kk as usize..];
    } else if kk > -6 && kk <= 0 {
        out += "0.";
        out += &"0".repeat((-kk) as usize);
        out += &digits;
    } else {
        out += &digits[..1];
        if d > 1 {
            out.push('.');
            out += &digits[1..];
        }
        out += &format!("e{}", kk - 1);
    }
    Some(out)
}

fn write_f32<S: serde::Serializer>(value: &Option<f32>, s: S) -> Result<S::Ok, S::Error> {
    match value.and_then(f32_text) {
        Some(text) => serde_json::value::RawValue::from_string(text)
            .map_err(serde::ser::Error::custom)?
            .serialize(s),
        None => s.serialize_none(),
    }
}

/// A problem the host should know of; the session goes on unless a state
/// event says otherwise.
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
pub struct Error {
    pub code: ErrorCode,
    pub message: String,
}

/// One GPU of a probe answer.
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
#[serde(rename_all = "camelCase")]
pub struct GpuDevice {
    pub name: String,
    pub vram_mb: u64,
}

/// The answer to [`Command::Probe`].
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
pub struct Probe {
    pub backend: String,
    pub gpu: bool,
    pub devices: Vec<GpuDevice>,
}

/// One capture device.
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
#[serde(rename_all = "camelCase")]
pub struct InputDevice {
    pub name: String,
    pub is_default: bool,
}

/// The capture devices (`--devices`).
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
pub struct InputDevices {
    pub devices: Vec<InputDevice>,
}

/// Sidecar to host.
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize)]
#[serde(tag = "event", rename_all = "snake_case")]
pub enum Event {
    Ready(Ready),
    State(State),
    Transcript(Transcript),
    Level(Level),
    Error(Error),
    Probe(Probe),
    InputDevices(InputDevices),
}

/// A line that is not a record of the protocol: not JSON, a member missing
/// or of the wrong type, or a variant this crate does not know.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct ProtocolError {
    /// What was wrong, in serde_json's words.
    pub reason: String,
}

impl fmt::Display for ProtocolError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "not a protocol record: {}", self.reason)
    }
}

impl std::error::Error for ProtocolError {}

fn from_line<T: for<'de> Deserialize<'de>>(line: &str) -> Result<T, ProtocolError> {
    serde_json::from_str(line.trim_end_matches(['\n', '\r']))
        .map_err(|e| ProtocolError { reason: e.to_string() })
}

fn to_line<T: Serialize>(value: &T) -> String {
    // Serialising these records cannot fail: every key is a string and
    // every value has a JSON form (a non-finite rms becomes null).
    let mut line = serde_json::to_string(value).unwrap_or_default();
    line.push('\n');
    line
}

impl Event {
    /// Reads one event line (a trailing "\n" is allowed).
    pub fn from_line(line: &str) -> Result<Event, ProtocolError> {
        from_line(line)
    }

    /// The event as the sidecar writes it: keys in wire order, no white
    /// space, absent values as null, "\n" at the end.
    pub fn to_line(&self) -> String {
        to_line(self)
    }
}

impl Command {
    /// Reads one command line (a trailing "\n" is allowed). Unlike the
    /// sidecar it does not report positions; use it to replay or log.
    pub fn from_line(line: &str) -> Result<Command, ProtocolError> {
        from_line(line)
    }

    /// The command as one line for the sidecar's stdin: the tag first,
    /// then every field in declaration order (absent device as null), "\n"
    /// at the end.
    pub fn to_line(&self) -> String {
        to_line(self)
    }
}
