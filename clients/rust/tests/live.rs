//! The client against the built sidecar: the test model, and a virtual
//! microphone replaying a fixture.

mod support;

#[path = "../examples/host.rs"]
mod host;

use std::time::Duration;

use rev_adadazu_client::{
    Command, ErrorCode, Event, Exit, Probe, Sidecar, SidecarOptions, SidecarState, StreamError,
};
use support::Mic;

const FINAL: &str = "TOVI가 회의 내용을 정리했습니다.";
const GUARD: Duration = Duration::from_secs(60); // against a hang only

/// Live sessions run one at a time: several recognisers at once on a small
/// machine fall so far behind that interims are overtaken by finals.
static ONE_SESSION: tokio::sync::Mutex<()> = tokio::sync::Mutex::const_new(());

/// Reads events until one matches; panics if the stream ends first.
async fn until(sidecar: &mut Sidecar, seen: &mut Vec<Event>, what: &str, matches: impl Fn(&Event) -> bool) {
    let found = tokio::time::timeout(GUARD, async {
        while let Some(item) = sidecar.events().next().await {
            let event = item.unwrap_or_else(|e| panic!("{e} while waiting for {what}; seen {seen:?}"));
            let hit = matches(&event);
            seen.push(event);
            if hit {
                return true;
            }
        }
        false
    })
    .await;
    assert_eq!(found, Ok(true), "no {what}; seen {seen:?}");
}

fn is_state(e: &Event, state: SidecarState) -> bool {
    matches!(e, Event::State(s) if s.state == state)
}

fn is_final(e: &Event) -> bool {
    matches!(e, Event::Transcript(t) if t.is_final)
}

#[tokio::test(flavor = "multi_thread", worker_threads = 2)]
async fn probe_is_answered_and_stop_ends_normally() {
    if support::setup_or_skip().is_none() {
        return;
    }
    let mut sidecar = Sidecar::spawn(SidecarOptions::new(support::binary())).unwrap();
    let mut diagnostics = sidecar.diagnostics().unwrap();
    sidecar.send(&Command::Probe).await.unwrap();
    let first = sidecar.events().next().await.unwrap().unwrap();
    assert_eq!(first, Event::Probe(Probe { backend: "cpu".into(), gpu: false, devices: vec![] }));
    assert_eq!(sidecar.stop(Duration::from_secs(10)).await, Exit::Normal);
    assert_eq!(diagnostics.next().await.as_deref(), Some("[REV-ADADAZU] stdin closed, exiting"));
    assert!(sidecar.events().next().await.is_none(), "a normal end adds no item");
    // The process is gone: a command now meets a broken pipe.
    assert!(matches!(sidecar.send(&Command::Probe).await, Err(rev_adadazu_client::SendError::BrokenPipe)));
}

#[tokio::test(flavor = "multi_thread", worker_threads = 2)]
async fn a_whole_session_from_start_to_idle() {
    if support::setup_or_skip().is_none() {
        return;
    }
    let _one = ONE_SESSION.lock().await;
    let mic = Mic::playing("ko_toby.wav", 2.0);
    let mut sidecar = Sidecar::spawn(mic.options()).unwrap();
    sidecar.send(&Command::Start(support::start())).await.unwrap();
    let mut seen = Vec::new();
    until(&mut sidecar, &mut seen, "final", is_final).await;
    sidecar.send(&Command::Stop).await.unwrap();
    until(&mut sidecar, &mut seen, "idle", |e| is_state(e, SidecarState::Idle)).await;

    let mut story: Vec<String> = Vec::new();
    for e in &seen {
        let step = match e {
            // A busy machine may make the sidecar reopen a device that fell
            // behind: more listening states, which are not what this test is about.
            Event::State(s) if s.state == SidecarState::Listening && story.iter().any(|s| s == "Listening") => continue,
            Event::State(s) => format!("{:?} {}", s.state, s.message.clone().unwrap_or_default()),
            Event::Ready(r) => format!("ready {}", r.backend),
            Event::Transcript(t) if t.is_final => format!("final {}", t.text),
            Event::Transcript(_) => "interim".into(),
            _ => continue,
        };
        if story.last() != Some(&step) {
            story.push(step.trim_end().to_string());
        }
    }
    assert_eq!(
        story,
        [
            "Starting loading model",
            "Starting warming up",
            "ready cpu",
            "Starting calibrating microphone",
            "Listening",
            "interim",
            &format!("final {FINAL}"),
            "Idle"
        ],
        "{seen:?}"
    );
    assert!(seen.iter().any(|e| matches!(e, Event::Level(l) if l.rms.is_some())));
    assert_eq!(sidecar.stop(Duration::from_secs(10)).await, Exit::Normal);
}

#[tokio::test(flavor = "multi_thread", worker_threads = 2)]
async fn the_readme_host_prints_the_final() {
    if support::setup_or_skip().is_none() {
        return;
    }
    let _one = ONE_SESSION.lock().await;
    let mic = Mic::playing("ko_toby.wav", 2.0);
    let mut start = support::start();
    start.languages = vec!["ko".into(), "en".into()];
    let (finals, exit) = host::dictate(mic.options(), start, 1).await.unwrap();
    assert_eq!(finals, [FINAL]);
    assert_eq!(exit, Exit::Normal);
    let readme = std::fs::read_to_string(concat!(env!("CARGO_MANIFEST_DIR"), "/../../README.md")).unwrap();
    let example = std::fs::read_to_string(concat!(env!("CARGO_MANIFEST_DIR"), "/examples/host.rs")).unwrap();
    assert!(readme.contains(&example), "README.md must show examples/host.rs as it is");
}

#[tokio::test(flavor = "multi_thread", worker_threads = 2)]
async fn a_missing_model_is_an_error_state_then_its_exit_status() {
    if support::setup_or_skip().is_none() {
        return;
    }
    let _one = ONE_SESSION.lock().await;
    let mic = Mic::playing("ko_toby.wav", 2.0);
    let mut sidecar = Sidecar::spawn(mic.options()).unwrap();
    let mut start = support::start();
    start.model_path = mic.dir.join("no-such-model.bin").to_string_lossy().into_owned();
    sidecar.send(&Command::Start(start)).await.unwrap();
    let mut items = Vec::new();
    while let Some(item) = tokio::time::timeout(GUARD, sidecar.events().next()).await.unwrap() {
        items.push(item);
    }
    let error_state = items.iter().find_map(|i| match i {
        Ok(Event::State(s)) if s.state == SidecarState::Error => Some(s.clone()),
        _ => None,
    });
    assert_eq!(error_state.map(|s| s.code), Some(Some(ErrorCode::ModelMissing)), "{items:?}");
    assert_eq!(items.last(), Some(&Err(StreamError::Ended(Exit::Model))), "{items:?}");
    assert_eq!(sidecar.wait().await, Exit::Model);
}

#[tokio::test(flavor = "multi_thread", worker_threads = 2)]
async fn an_update_mid_session() {
    if support::setup_or_skip().is_none() {
        return;
    }
    let _one = ONE_SESSION.lock().await;
    let mic = Mic::playing("ko_toby.wav", 2.5);
    let mut sidecar = Sidecar::spawn(mic.options()).unwrap();
    sidecar.send(&Command::Start(support::start())).await.unwrap();
    let mut seen = Vec::new();
    until(&mut sidecar, &mut seen, "listening", |e| is_state(e, SidecarState::Listening)).await;
    // The same mode with another prompt is taken; another mode is refused.
    sidecar.send(&support::update(rev_adadazu_client::SttMode::Fast)).await.unwrap();
    sidecar.send(&support::update(rev_adadazu_client::SttMode::Accurate)).await.unwrap();
    until(&mut sidecar, &mut seen, "final", is_final).await;
    sidecar.send(&Command::Stop).await.unwrap();
    until(&mut sidecar, &mut seen, "idle", |e| is_state(e, SidecarState::Idle)).await;
    let errors: Vec<_> = seen
        .iter()
        .filter_map(|e| match e {
            Event::Error(err) => Some(err.code),
            _ => None,
        })
        .collect();
    assert_eq!(errors, [ErrorCode::ModeChangeRequiresRestart]);
    assert!(seen.iter().any(|e| matches!(e, Event::Transcript(t) if t.is_final && t.text == FINAL)), "{seen:?}");
    assert_eq!(sidecar.stop(Duration::from_secs(10)).await, Exit::Normal);
}

#[tokio::test(flavor = "multi_thread", worker_threads = 2)]
async fn a_sidecar_killed_mid_session_ends_the_stream_with_an_error() {
    if support::setup_or_skip().is_none() {
        return;
    }
    let _one = ONE_SESSION.lock().await;
    let mic = Mic::playing("ko_toby.wav", 2.0);
    let mut sidecar = Sidecar::spawn(mic.options()).unwrap();
    sidecar.send(&Command::Start(support::start())).await.unwrap();
    let mut seen = Vec::new();
    until(&mut sidecar, &mut seen, "listening", |e| is_state(e, SidecarState::Listening)).await;
    let pid = sidecar.pid().unwrap().to_string();
    let killed = tokio::process::Command::new("kill").args(["-KILL", &pid]).status().await.unwrap();
    assert!(killed.success());
    let mut last = None;
    while let Some(item) = tokio::time::timeout(GUARD, sidecar.events().next()).await.unwrap() {
        last = Some(item);
    }
    assert_eq!(last, Some(Err(StreamError::Ended(Exit::Signal(9)))));
    assert_eq!(sidecar.wait().await, Exit::Signal(9));
}

#[tokio::test(flavor = "multi_thread", worker_threads = 2)]
async fn a_slow_host_loses_nothing_and_blocks_nothing() {
    if support::setup_or_skip().is_none() {
        return;
    }
    const N: usize = 3000; // far more than a pipe holds
    let mut sidecar = Sidecar::spawn(SidecarOptions::new(support::binary())).unwrap();
    tokio::time::timeout(GUARD, async {
        for _ in 0..N {
            sidecar.send(&Command::Probe).await.unwrap();
        }
    })
    .await
    .expect("sending while nobody reads the events");
    tokio::time::sleep(Duration::from_millis(300)).await;
    let mut probes = 0;
    while probes < N {
        let item = tokio::time::timeout(GUARD, sidecar.events().next()).await.unwrap();
        assert!(matches!(item, Some(Ok(Event::Probe(_)))), "{item:?} after {probes}");
        probes += 1;
        if probes % 500 == 0 {
            tokio::time::sleep(Duration::from_millis(50)).await;
        }
    }
    assert_eq!(sidecar.stop(Duration::from_secs(10)).await, Exit::Normal);
    assert!(sidecar.events().next().await.is_none());
}
