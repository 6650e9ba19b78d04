//! The built sidecar with the test model and a virtual microphone that
//! plays a WAV fixture (the test PCM plugin, through a private ALSA
//! configuration). Paths default to the repository's release tree; the
//! REV_ADADAZU_BIN, REV_TEST_PCM_PLUGIN and REV_TEST_DATA_DIR variables
//! override them.
#![allow(dead_code)]

use std::path::{Path, PathBuf};
use std::sync::atomic::{AtomicU32, Ordering};

use rev_adadazu_client::{Command, SidecarOptions, Start, SttMode, Update};

fn repo() -> PathBuf {
    Path::new(env!("CARGO_MANIFEST_DIR")).join("../..")
}

fn path_from(var: &str, default: PathBuf) -> PathBuf {
    std::env::var_os(var).map(PathBuf::from).unwrap_or(default)
}

pub fn binary() -> PathBuf {
    path_from("REV_ADADAZU_BIN", repo().join("build/rev-adadazu/rev-adadazu"))
}

fn plugin() -> PathBuf {
    path_from("REV_TEST_PCM_PLUGIN", repo().join("build/rev-adadazu/librev_virtual_mic.so"))
}

pub fn data(name: &str) -> String {
    path_from("REV_TEST_DATA_DIR", repo().join("rev-adadazu/tests/data")).join(name).to_string_lossy().into_owned()
}

/// None (after saying why) when the built sidecar or the plugin is missing.
pub fn setup_or_skip() -> Option<()> {
    for p in [binary(), plugin()] {
        if !p.exists() {
            eprintln!("skipped: {} is missing (build the release tree first)", p.display());
            return None;
        }
    }
    Some(())
}

/// A private directory holding asound.conf and the microphone's samples.
pub struct Mic {
    pub dir: PathBuf,
}

impl Drop for Mic {
    fn drop(&mut self) {
        let _ = std::fs::remove_dir_all(&self.dir);
    }
}

/// `seconds` of quiet room noise (uniform, about -50 dBFS, a fixed seed):
/// a microphone of exact zeros would be reported as silent.
fn room_noise(seconds: f64) -> Vec<u8> {
    let mut state: u32 = 12345;
    let mut out = Vec::new();
    for _ in 0..(seconds * 16000.0) as usize {
        state = state.wrapping_mul(1664525).wrapping_add(1013904223);
        let sample = ((state >> 16) as i32 % 201 - 100) as i16;
        out.extend_from_slice(&sample.to_le_bytes());
    }
    out
}

/// The sample bytes of a 16 kHz mono 16-bit WAV file.
fn wav_samples(path: &str) -> Vec<u8> {
    let bytes = std::fs::read(path).expect("fixture");
    let mut at = 12;
    while at + 8 <= bytes.len() {
        let size = u32::from_le_bytes(bytes[at + 4..at + 8].try_into().unwrap()) as usize;
        if &bytes[at..at + 4] == b"data" {
            return bytes[at + 8..(at + 8 + size).min(bytes.len())].to_vec();
        }
        at += 8 + size + (size & 1);
    }
    panic!("no data chunk in {path}");
}

impl Mic {
    /// The default device "desk mic" plays `lead` seconds of room noise,
    /// the fixture, then 30 s of room noise.
    pub fn playing(fixture: &str, lead: f64) -> Mic {
        static COUNT: AtomicU32 = AtomicU32::new(0);
        let dir = std::env::temp_dir().join(format!(
            "rev-client-rs-{}-{}",
            std::process::id(),
            COUNT.fetch_add(1, Ordering::Relaxed)
        ));
        std::fs::create_dir_all(&dir).unwrap();
        let mut raw = room_noise(lead);
        raw.extend(wav_samples(&data(fixture)));
        raw.extend(room_noise(30.0));
        let raw_path = dir.join("mic.raw");
        std::fs::write(&raw_path, raw).unwrap();
        let conf = format!(
            "pcm_type.revtest {{ lib \"{}\" }}\n\
             pcm.\"desk mic\" {{ type revtest format \"S16_LE\" rate 16000 channels 1 source \"{}\" at_end \"silence\" hint.show on }}\n\
             pcm.default \"desk mic\"\n",
            plugin().display(),
            raw_path.display()
        );
        std::fs::write(dir.join("asound.conf"), conf).unwrap();
        Mic { dir }
    }

    /// The sidecar reading this ALSA set-up instead of the machine's.
    pub fn options(&self) -> SidecarOptions {
        SidecarOptions::new(binary())
            .env("ALSA_CONFIG_PATH", self.dir.join("asound.conf"))
    }
}

/// A fast Korean start with the test models.
pub fn start() -> Start {
    Start {
        mode: SttMode::Fast,
        languages: vec!["ko".into()],
        prompt: String::new(),
        model_path: data("micro-whisper.bin"),
        vad_model_path: data("silero-vad-v6.2.0.ggml.bin"),
        threads: 2,
        use_gpu: false,
        device: None,
        fixed_words: vec![],
    }
}

pub fn update(mode: SttMode) -> Command {
    Command::Update(Update {
        mode,
        languages: vec!["ko".into()],
        prompt: "회의".into(),
        device: None,
        fixed_words: vec![],
    })
}
