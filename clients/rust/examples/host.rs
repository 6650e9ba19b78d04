//! A small dictation host: starts a session, shows interims as they come,
//! prints each final, and stops after the first few finals.
//!
//!     cargo run --example host -- SIDECAR MODEL VAD_MODEL [FINALS]

use std::error::Error;
use std::io::Write;
use std::time::Duration;

use rev_adadazu_client::{
    Command, Event, Exit, Sidecar, SidecarOptions, SidecarState, Start, SttMode,
};

/// Runs one session until `finals` finals were printed; returns them.
pub async fn dictate(
    options: SidecarOptions,
    start: Start,
    finals: usize,
) -> Result<(Vec<String>, Exit), Box<dyn Error>> {
    let mut sidecar = Sidecar::spawn(options.on_diagnostic(|line| eprintln!("{line}")))?;
    sidecar.send(&Command::Start(start)).await?;
    let mut printed = Vec::new();
    while let Some(item) = sidecar.events().next().await {
        match item? {
            Event::Transcript(t) if !t.is_final => {
                print!("\r\x1b[2K… {}", t.text);
                std::io::stdout().flush()?;
            }
            Event::Transcript(t) => {
                println!("\r\x1b[2K{}", t.text);
                printed.push(t.text);
                if printed.len() == finals {
                    sidecar.send(&Command::Stop).await?;
                }
            }
            Event::State(s) if s.state == SidecarState::Idle => break,
            Event::State(s) if s.state == SidecarState::Error => {
                return Err(format!("start failed: {:?} {:?}", s.code, s.message).into());
            }
            _ => {}
        }
    }
    let exit = sidecar.stop(Duration::from_secs(5)).await;
    Ok((printed, exit))
}

#[tokio::main(flavor = "current_thread")]
#[allow(dead_code)]
async fn main() -> Result<(), Box<dyn Error>> {
    let args: Vec<String> = std::env::args().skip(1).collect();
    if args.len() < 3 {
        return Err("usage: host SIDECAR MODEL VAD_MODEL [FINALS]".into());
    }
    let start = Start {
        mode: SttMode::Fast,
        languages: vec!["ko".into(), "en".into()],
        prompt: String::new(),
        model_path: args[1].clone(),
        vad_model_path: args[2].clone(),
        threads: 0,
        use_gpu: false,
        device: None,
        fixed_words: vec![],
    };
    let finals = args.get(3).and_then(|n| n.parse().ok()).unwrap_or(1);
    let (_, exit) = dictate(SidecarOptions::new(&args[0]), start, finals).await?;
    eprintln!("sidecar {exit}");
    Ok(())
}
