//! Host side of the rev-adadazu speech-to-text sidecar.
//!
//! The sidecar is a child process that reads JSON-line commands on stdin
//! and writes JSON-line events on stdout; its stderr carries diagnostic
//! lines, and its exit status says why a start failed. This crate gives
//! the records ([`Command`], [`Event`] and their parts) and [`Sidecar`],
//! an async handle on the process for tokio hosts (a Tauri app included):
//! commands in, events out as a stream, stderr lines to a callback or a
//! second stream, and a typed [`Exit`].
//!
//! ```no_run
//! use std::time::Duration;
//! use rev_adadazu_client::{Command, Event, Sidecar, SidecarOptions, SidecarState, Start, SttMode};
//!
//! # async fn run() -> Result<(), Box<dyn std::error::Error>> {
//! let options = SidecarOptions::new("/usr/bin/rev-adadazu")
//!     .on_diagnostic(|line| eprintln!("{line}"));
//! let mut sidecar = Sidecar::spawn(options)?;
//! sidecar
//!     .send(&Command::Start(Start {
//!         mode: SttMode::Fast,
//!         languages: vec!["ko".into(), "en".into()],
//!         prompt: String::new(),
//!         model_path: "/models/ggml-base.bin".into(),
//!         vad_model_path: "/models/ggml-silero-vad.bin".into(),
//!         threads: 0,
//!         use_gpu: false,
//!         device: None,
//!         fixed_words: vec![],
//!     }))
//!     .await?;
//! while let Some(item) = sidecar.events().next().await {
//!     match item? {
//!         Event::Transcript(t) if t.is_final => println!("{}", t.text),
//!         Event::State(s) if s.state == SidecarState::Error => break,
//!         _ => {}
//!     }
//! }
//! let exit = sidecar.stop(Duration::from_secs(5)).await;
//! println!("sidecar {exit}");
//! # Ok(())
//! # }
//! ```
//!
//! The events are read from the pipe as they come, on a task of their own,
//! so a host that is busy elsewhere never makes the sidecar wait; nothing
//! on the async path blocks a runtime thread.

mod protocol;
mod sidecar;

pub use protocol::{
    Command, Error, ErrorCode, Event, GpuDevice, InputDevice, InputDevices, Level, Probe,
    ProtocolError, Ready, SidecarState, Start, State, SttMode, Transcript, Update,
};
pub use sidecar::{
    DiagnosticCallback, Diagnostics, Events, Exit, SendError, Sidecar, SidecarOptions, StreamError,
};
