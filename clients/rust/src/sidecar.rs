//! The sidecar as a child process on tokio.

use std::ffi::OsString;
use std::fmt;
use std::io;
use std::path::PathBuf;
use std::pin::Pin;
use std::process::{ExitStatus, Stdio};
use std::sync::Arc;
use std::task::{Context, Poll};
use std::time::Duration;

use tokio::io::{AsyncBufReadExt, AsyncRead, AsyncWriteExt, BufReader};
use tokio::process::{Child, ChildStdin};
use tokio::sync::{mpsc, oneshot, watch};
use tokio_stream::Stream;

use crate::protocol::{Command, Event, ProtocolError};

/// How the sidecar process ended.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum Exit {
    /// Status 0: end of stdin, or stdout could no longer be written.
    Normal,
    /// Status 2: a command-line error.
    CommandLine,
    /// Status 3: the model is missing or cannot be loaded.
    Model,
    /// Status 4: the microphone could not be opened or gave no sound.
    Microphone,
    /// Status 5: the GPU could not be used.
    Gpu,
    /// Status 6: the warm-up of a live start failed.
    WarmUp,
    /// Any other status.
    Status(i32),
    /// Ended by this signal (for example 9 after [`Sidecar::stop`] had to kill it).
    Signal(i32),
}

impl Exit {
    fn from_status(status: ExitStatus) -> Exit {
        use std::os::unix::process::ExitStatusExt;
        match (status.code(), status.signal()) {
            (Some(0), _) => Exit::Normal,
            (Some(2), _) => Exit::CommandLine,
            (Some(3), _) => Exit::Model,
            (Some(4), _) => Exit::Microphone,
            (Some(5), _) => Exit::Gpu,
            (Some(6), _) => Exit::WarmUp,
            (Some(code), _) => Exit::Status(code),
            (None, Some(signal)) => Exit::Signal(signal),
            (None, None) => Exit::Status(-1),
        }
    }
}

impl fmt::Display for Exit {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            Exit::Normal => write!(f, "ended normally"),
            Exit::CommandLine => write!(f, "exit status 2 (command-line error)"),
            Exit::Model => write!(f, "exit status 3 (model problem)"),
            Exit::Microphone => write!(f, "exit status 4 (microphone problem)"),
            Exit::Gpu => write!(f, "exit status 5 (GPU problem)"),
            Exit::WarmUp => write!(f, "exit status 6 (warm-up failed)"),
            Exit::Status(code) => write!(f, "exit status {code}"),
            Exit::Signal(signal) => write!(f, "killed by signal {signal}"),
        }
    }
}

/// What the event stream yields besides events.
#[derive(Debug, Clone, PartialEq)]
pub enum StreamError {
    /// A line that is not an event this crate knows; the stream goes on.
    Unreadable { line: String, error: ProtocolError },
    /// The sidecar ended other than normally; always the stream's last item.
    Ended(Exit),
}

impl fmt::Display for StreamError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            StreamError::Unreadable { line, error } => write!(f, "{error}: {line}"),
            StreamError::Ended(exit) => write!(f, "sidecar ended: {exit}"),
        }
    }
}

impl std::error::Error for StreamError {}

/// Why a command could not be sent.
#[derive(Debug)]
pub enum SendError {
    /// The sidecar no longer reads its stdin (it ended, or was stopped).
    BrokenPipe,
    /// Another write error.
    Io(io::Error),
}

impl fmt::Display for SendError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            SendError::BrokenPipe => write!(f, "broken pipe: the sidecar does not read commands"),
            SendError::Io(e) => write!(f, "cannot write to the sidecar: {e}"),
        }
    }
}

impl std::error::Error for SendError {}

/// Called with each diagnostic line of stderr, without its "\n".
pub type DiagnosticCallback = Arc<dyn Fn(String) + Send + Sync>;

/// How to start the sidecar.
#[derive(Clone)]
pub struct SidecarOptions {
    pub program: PathBuf,
    pub args: Vec<OsString>,
    /// Set in the child's environment, on top of the host's own.
    pub env: Vec<(OsString, OsString)>,
    /// Receives stderr lines; without it they go to [`Sidecar::diagnostics`].
    pub on_diagnostic: Option<DiagnosticCallback>,
}

impl SidecarOptions {
    /// The program with no arguments and the host's environment.
    pub fn new(program: impl Into<PathBuf>) -> SidecarOptions {
        SidecarOptions { program: program.into(), args: Vec::new(), env: Vec::new(), on_diagnostic: None }
    }

    pub fn arg(mut self, arg: impl Into<OsString>) -> SidecarOptions {
        self.args.push(arg.into());
        self
    }

    pub fn env(mut self, key: impl Into<OsString>, value: impl Into<OsString>) -> SidecarOptions {
        self.env.push((key.into(), value.into()));
        self
    }

    pub fn on_diagnostic(mut self, callback: impl Fn(String) + Send + Sync + 'static) -> SidecarOptions {
        self.on_diagnostic = Some(Arc::new(callback));
        self
    }
}

type Item = Result<Event, StreamError>;

/// The sidecar's events, in the order it wrote them.
///
/// Lines are read as they come, whether or not the host polls, so the
/// sidecar never waits for a slow host and no event is lost. The stream
/// ends when the sidecar's stdout does; if the process then ended other
/// than normally, [`StreamError::Ended`] is the last item.
pub struct Events {
    rx: mpsc::UnboundedReceiver<Item>,
}

impl Events {
    /// The next item, or `None` after the last.
    pub async fn next(&mut self) -> Option<Item> {
        self.rx.recv().await
    }
}

impl Stream for Events {
    type Item = Item;
    fn poll_next(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<Item>> {
        self.rx.poll_recv(cx)
    }
}

/// The stderr lines, when no callback takes them.
pub struct Diagnostics {
    rx: mpsc::UnboundedReceiver<String>,
}

impl Diagnostics {
    /// The next line, or `None` once stderr has ended.
    pub async fn next(&mut self) -> Option<String> {
        self.rx.recv().await
    }
}

impl Stream for Diagnostics {
    type Item = String;
    fn poll_next(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<String>> {
        self.rx.poll_recv(cx)
    }
}

/// A running sidecar. Dropping it kills the process.
pub struct Sidecar {
    stdin: Option<ChildStdin>,
    events: Option<Events>,
    diagnostics: Option<Diagnostics>,
    exit: watch::Receiver<Option<Exit>>,
    kill: Option<oneshot::Sender<()>>,
    pid: Option<u32>,
}

/// Sends every line of `reader`, without its "\n", to `line`.
async fn read_lines<R: AsyncRead + Unpin>(reader: R, mut line: impl FnMut(String)) {
    let mut reader = BufReader::new(reader);
    let mut buf = Vec::new();
    loop {
        buf.clear();
        match reader.read_until(b'\n', &mut buf).await {
            Ok(0) | Err(_) => return,
            Ok(_) => {
                if buf.last() == Some(&b'\n') {
                    buf.pop();
                }
                line(String::from_utf8_lossy(&buf).into_owned());
            }
        }
    }
}

async fn wait_for(mut exit: watch::Receiver<Option<Exit>>) -> Exit {
    loop {
        if let Some(done) = *exit.borrow_and_update() {
            return done;
        }
        if exit.changed().await.is_err() {
            // The waiter went without a word: only when the runtime shuts down.
            return exit.borrow().unwrap_or(Exit::Status(-1));
        }
    }
}

impl Sidecar {
    /// Starts the sidecar with piped standard streams. Must be called
    /// within a tokio runtime.
    pub fn spawn(options: SidecarOptions) -> io::Result<Sidecar> {
        let mut command = tokio::process::Command::new(&options.program);
        command
            .args(&options.args)
            .envs(options.env.iter().map(|(k, v)| (k, v)))
            .stdin(Stdio::piped())
            .stdout(Stdio::piped())
            .stderr(Stdio::piped())
            .kill_on_drop(true);
        let mut child: Child = command.spawn()?;
        let pid = child.id();
        let stdin = child.stdin.take();
        let stdout = child.stdout.take().expect("stdout is piped");
        let stderr = child.stderr.take().expect("stderr is piped");

        let (exit_tx, exit_rx) = watch::channel(None);
        let (kill_tx, kill_rx) = oneshot::channel::<()>();
        tokio::spawn(async move {
            let status = tokio::select! {
                status = child.wait() => status,
                _ = kill_rx => {
                    let _ = child.start_kill();
                    child.wait().await
                }
            };
            let exit = status.map(Exit::from_status).unwrap_or(Exit::Status(-1));
            let _ = exit_tx.send(Some(exit));
        });

        let (event_tx, event_rx) = mpsc::unbounded_channel();
        let exit_for_events = exit_rx.clone();
        tokio::spawn(async move {
            let tx = event_tx.clone();
            read_lines(stdout, move |line| {
                let item = Event::from_line(&line)
                    .map_err(|error| StreamError::Unreadable { line, error });
                let _ = tx.send(item);
            })
            .await;
            let exit = wait_for(exit_for_events).await;
            if exit != Exit::Normal {
                let _ = event_tx.send(Err(StreamError::Ended(exit)));
            }
        });

        let diagnostics = match options.on_diagnostic {
            Some(callback) => {
                tokio::spawn(read_lines(stderr, move |line| callback(line)));
                None
            }
            None => {
                let (tx, rx) = mpsc::unbounded_channel();
                tokio::spawn(read_lines(stderr, move |line| {
                    let _ = tx.send(line);
                }));
                Some(Diagnostics { rx })
            }
        };

        Ok(Sidecar {
            stdin,
            events: Some(Events { rx: event_rx }),
            diagnostics,
            exit: exit_rx,
            kill: Some(kill_tx),
            pid,
        })
    }

    /// The process id, while the process runs.
    pub fn pid(&self) -> Option<u32> {
        self.pid
    }

    /// Writes one command line to the sidecar's stdin.
    pub async fn send(&mut self, command: &Command) -> Result<(), SendError> {
        let stdin = self.stdin.as_mut().ok_or(SendError::BrokenPipe)?;
        let line = command.to_line();
        let written = async {
            stdin.write_all(line.as_bytes()).await?;
            stdin.flush().await
        };
        written.await.map_err(|e| match e.kind() {
            io::ErrorKind::BrokenPipe => SendError::BrokenPipe,
            _ => SendError::Io(e),
        })
    }

    /// The event stream; `None` once taken.
    pub fn take_events(&mut self) -> Option<Events> {
        self.events.take()
    }

    /// The events, borrowed (until taken with [`Sidecar::take_events`]).
    pub fn events(&mut self) -> &mut Events {
        self.events.as_mut().expect("the event stream was taken")
    }

    /// The stderr lines as a stream; `None` with a callback, or once taken.
    pub fn diagnostics(&mut self) -> Option<Diagnostics> {
        self.diagnostics.take()
    }

    /// Waits for the process to end by itself.
    pub async fn wait(&self) -> Exit {
        wait_for(self.exit.clone()).await
    }

    /// How the process ended, if it has.
    pub fn try_exit(&self) -> Option<Exit> {
        *self.exit.borrow()
    }

    /// Ends the process: closes its stdin, which stops a running session
    /// and makes the sidecar exit; kills it if it has not ended within
    /// `deadline`. Returns how it ended. Events still to come stay in the
    /// stream.
    pub async fn stop(&mut self, deadline: Duration) -> Exit {
        self.stdin = None;
        if let Ok(exit) = tokio::time::timeout(deadline, self.wait()).await {
            return exit;
        }
        if let Some(kill) = self.kill.take() {
            let _ = kill.send(());
        }
        self.wait().await
    }

    /// Kills the process at once and returns how it ended.
    pub async fn kill(&mut self) -> Exit {
        if let Some(kill) = self.kill.take() {
            let _ = kill.send(());
        }
        self.wait().await
    }
}
