/*
 * Plays a list of steps on one socket from the owner's thread and keeps received bytes twice.
 * FUnmatched is touched only by that thread and is consumed by Expect steps; FReceived is guarded
 * by FLock and keeps everything for readers on other threads. Every wait polls or sleeps in slices
 * of at most Slice and rechecks Stopping() and Remaining() between them, so RequestStop() or the
 * deadline ends it within about one slice. Play() runs steps until the first failure, then
 * EndScript() sets the flags and wakes WaitForEnd(); Record() may follow to keep reading until a
 * stop is requested.
 */
#include "tests/support/ScriptPlayer.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace pelicore::test {
namespace {

// Waits are cut into slices so that a stop request is seen soon.
constexpr ScriptPlayer::Ms Slice{20};

// Shows control bytes, so that a mismatch of line ends is readable.
std::string Visible(const std::string& Bytes) {
  std::string Out;
  for (const char C : Bytes) {
    if (C == '\r')
      Out += "\\r";
    else if (C == '\n')
      Out += "\\n";
    else if (static_cast<unsigned char>(C) < 32)
      Out += "\\x" + std::to_string(static_cast<unsigned char>(C));
    else
      Out += C;
  }
  // Caps the escaped text at 200 characters, so a long unmatched buffer does not flood an error
  // message.
  return Out.size() > 200 ? Out.substr(0, 200) + "..." : Out;
}

}  // namespace

ScriptPlayer::Ms ScriptPlayer::Remaining() const {
  // Clamps to zero once the deadline has passed, so callers can test for Ms(0) and hand the value
  // to poll() without a negative timeout.
  return std::max(std::chrono::duration_cast<Ms>(FDeadline - Clock::now()), Ms(0));
}

void ScriptPlayer::RequestStop() {
  {
    std::lock_guard<std::mutex> G(FLock);
    FStop = true;
  }
  // Wakes a WaitForSignal step blocked on FChanged, so it sees FStop at once instead of at the
  // deadline.
  FChanged.notify_all();
}

void ScriptPlayer::Signal() {
  {
    std::lock_guard<std::mutex> G(FLock);
    ++FSignals;
  }
  FChanged.notify_all();
}

bool ScriptPlayer::Stopping() const {
  std::lock_guard<std::mutex> G(FLock);
  return FStop;
}

bool ScriptPlayer::Play(int Fd) {
  FFd = Fd;
  bool Played = true;
  // Played turns false at the first failing step, which stops the loop; later steps are never
  // tried.
  for (std::size_t I = 0; Played && I < FSteps.size(); ++I) Played = PlayStep(FSteps[I]);
  EndScript(Played);
  return Played;
}

void ScriptPlayer::GiveUp(std::string Why) {
  Fail(std::move(Why));
  EndScript(false);
}

void ScriptPlayer::EndScript(bool Done) {
  {
    std::lock_guard<std::mutex> G(FLock);
    FScriptDone = Done;
    FScriptEnded = true;
  }
  FChanged.notify_all();
}

void ScriptPlayer::Record() {
  if (FFd < 0) return;
  // Nothing is read after a Reset step closed the socket or once the other side has closed;
  // otherwise this reads in slices until RequestStop().
  bool Open = !FConnectionDone && !OtherSideClosed();
  while (Open && !Stopping()) Open = ReadSome(Slice);
  // After the stop, this drains with zero waits until a read adds no bytes, so data already queued
  // by then is still recorded.
  while (Open && !FConnectionDone) {
    const std::size_t Before = FUnmatched.size();
    Open = ReadSome(Ms(0));
    if (FUnmatched.size() == Before) break;
  }
}

void ScriptPlayer::WaitForEnd() {
  std::unique_lock<std::mutex> G(FLock);
  FChanged.wait(G, [this] { return FScriptEnded; });
}

void ScriptPlayer::CloseConnection() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

void ScriptPlayer::Fail(std::string Why) {
  std::lock_guard<std::mutex> G(FLock);
  FErrors.push_back(std::move(Why));
}

std::string ScriptPlayer::Received() const {
  std::lock_guard<std::mutex> G(FLock);
  return FReceived;
}

std::vector<std::string> ScriptPlayer::Errors() const {
  std::lock_guard<std::mutex> G(FLock);
  return FErrors;
}

std::string ScriptPlayer::ErrorText() const {
  std::string Text;
  for (const std::string& E : Errors()) Text += E + "\n";
  return Text;
}

bool ScriptPlayer::OtherSideClosed() const {
  std::lock_guard<std::mutex> G(FLock);
  return FOtherSideClosed;
}

bool ScriptPlayer::ScriptEnded() const {
  std::lock_guard<std::mutex> G(FLock);
  return FScriptEnded;
}

bool ScriptPlayer::ScriptDone() const {
  std::lock_guard<std::mutex> G(FLock);
  return FScriptDone;
}

bool ScriptPlayer::ReadSome(Ms Wait) {
  pollfd P{FFd, POLLIN, 0};
  // A timeout, or a poll error, counts as still open with nothing read.
  if (::poll(&P, 1, static_cast<int>(Wait.count())) <= 0) return true;
  char Chunk[65536];
  const ssize_t N = ::recv(FFd, Chunk, sizeof Chunk, MSG_DONTWAIT);
  // Interrupted or would-block reads are not a close; any other error or a zero-byte read, which
  // is an orderly close, marks the other side closed.
  if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (N <= 0) {
    std::lock_guard<std::mutex> G(FLock);
    FOtherSideClosed = true;
    return false;
  }
  FUnmatched.append(Chunk, static_cast<std::size_t>(N));
  std::lock_guard<std::mutex> G(FLock);
  FReceived.append(Chunk, static_cast<std::size_t>(N));
  return true;
}

bool ScriptPlayer::SendAll(const char* Data, std::size_t Length) {
  while (Length > 0) {
    // The socket is written without blocking, so the stop request and the deadline are checked
    // between attempts.
    if (Stopping() || Remaining() == Ms(0)) {
      Fail("could not send: the other side took nothing before the deadline");
      return false;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
    const ssize_t N = ::send(FFd, Data, Length, MSG_NOSIGNAL | MSG_DONTWAIT);
    // When the send buffer is full, this waits at most one slice for room, then loops to recheck
    // the deadline.
    if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd P{FFd, POLLOUT, 0};
      ::poll(&P, 1, static_cast<int>(std::min(Remaining(), Slice).count()));
      continue;
    }
    if (N < 0) {
      Fail("send failed: the other side has gone");
      return false;
    }
    // Partial writes advance the pointer; for example, 10 bytes with 6 accepted leave 4 for the
    // next round.
    Data += N;
    Length -= static_cast<std::size_t>(N);
  }
  return true;
}

bool ScriptPlayer::Expect(const Step& S) {
  for (;;) {
    std::size_t Length = 0;
    // Takes exactly Count bytes; any extra stays in FUnmatched for the next step.
    if (S.Kind == StepKind::ExpectBytes && FUnmatched.size() >= S.Count) Length = S.Count;
    if (S.Kind == StepKind::ExpectLine) {
      const std::size_t Lf = FUnmatched.find('\n');
      // The line includes its LF: for "STAT\r\nLIST", Got is "STAT\r\n" and "LIST" waits for the
      // next step.
      if (Lf != std::string::npos) Length = Lf + 1;
    }
    // An ExpectBytes step with Count 0 matches at once with nothing taken.
    if (Length > 0 || (S.Kind == StepKind::ExpectBytes && S.Count == 0)) {
      const std::string Got = FUnmatched.substr(0, Length);
      FUnmatched.erase(0, Length);
      if (S.Kind == StepKind::ExpectLine && Got != S.Bytes) {
        Fail("expected the line \"" + Visible(S.Bytes) + "\", received \"" + Visible(Got) + "\"");
        return false;
      }
      return true;
    }
    const std::string What =
        S.Kind == StepKind::ExpectLine ? "the line \"" + Visible(S.Bytes) + "\"" : std::to_string(S.Count) + " bytes";
    if (Stopping() || Remaining() == Ms(0)) {
      Fail("deadline passed waiting for " + What + "; unmatched: \"" + Visible(FUnmatched) + "\"");
      return false;
    }
    // Only a close ends the wait early; reads that bring too little loop back to try matching
    // again.
    if (!ReadSome(std::min(Remaining(), Slice))) {
      Fail("the other side closed while waiting for " + What + "; unmatched: \"" + Visible(FUnmatched) + "\"");
      return false;
    }
  }
}

bool ScriptPlayer::PlayStep(const Step& S) {
  switch (S.Kind) {
    case StepKind::ExpectLine:
    case StepKind::ExpectBytes: return Expect(S);
    case StepKind::Send: {
      // Count 0 sends the whole string as one piece, and the floor of 1 keeps At advancing. For 10
      // bytes with Count 4, the pieces are 4, 4 and 2, with Delay slept between them but not
      // before the first.
      const std::size_t Chunk = S.Count == 0 ? std::max<std::size_t>(S.Bytes.size(), 1) : S.Count;
      for (std::size_t At = 0; At < S.Bytes.size(); At += Chunk) {
        if (At > 0 && S.Delay > Ms(0)) std::this_thread::sleep_for(S.Delay);
        if (!SendAll(S.Bytes.data() + At, std::min(Chunk, S.Bytes.size() - At))) return false;
      }
      return true;
    }
    case StepKind::Pause: {
      // Sleeps in slices so a stop request cuts the pause short; the step succeeds either way.
      const auto Until = Clock::now() + S.Delay;
      while (!Stopping() && Clock::now() < Until)
        std::this_thread::sleep_for(std::min(Slice, std::chrono::duration_cast<Ms>(Until - Clock::now())));
      return true;
    }
    case StepKind::WaitForSignal: {
      std::unique_lock<std::mutex> G(FLock);
      // The n-th such step has Count n, so it needs n Signal() calls in total, and signals given
      // early count toward later steps. A stop or the deadline fails the step.
      if (FChanged.wait_until(G, FDeadline, [&] { return FStop || FSignals >= S.Count; }) && !FStop) return true;
      G.unlock();
      Fail("deadline passed waiting for signal " + std::to_string(S.Count) + " of the test");
      return false;
    }
    // Ends only the sending direction; the socket stays open for reading.
    case StepKind::Close: ::shutdown(FFd, SHUT_WR); return true;
    case StepKind::Reset: {
      // Linger on with a zero timeout makes the close abort the connection with a reset instead of
      // an orderly close.
      const linger L{1, 0};
      ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &L, sizeof L);
      CloseConnection();
      // Record() checks this flag and reads nothing after a reset.
      FConnectionDone = true;
      return true;
    }
    case StepKind::ExpectClose:
      while (!OtherSideClosed()) {
        if (Stopping() || Remaining() == Ms(0)) {
          Fail("deadline passed waiting for the other side to close");
          return false;
        }
        // Bytes arriving while waiting are recorded and left unmatched.
        ReadSome(std::min(Remaining(), Slice));
      }
      return true;
  }
  return false;
}

}  // namespace pelicore::test
