#pragma once
// The step engine behind the scripted peer and the scripted client: plays a
// script of steps on one connected socket (expect a line or a number of
// bytes, send bytes in chunks with gaps, pause, close the sending side, reset,
// wait for the other side's close), records every byte that arrives, and
// bounds every wait by one deadline. Whoever owns the socket (the peer
// accepts it, the client connects it) hands it over with Play().
//
// The steps are added on the test thread before the owner starts its thread;
// Play() and Record() run on that thread; the recorded bytes, the errors and
// the flags may be read from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace pelicore::test {

class ScriptPlayer {
 public:
  using Ms = std::chrono::milliseconds;

  explicit ScriptPlayer(Ms Deadline) : FDeadlineLength(Deadline) {}

  void ExpectLine(std::string Line) { FSteps.push_back({StepKind::ExpectLine, std::move(Line), 0, Ms(0)}); }
  void ExpectBytes(std::size_t Count) { FSteps.push_back({StepKind::ExpectBytes, {}, Count, Ms(0)}); }
  void Send(std::string Bytes, std::size_t ChunkSize, Ms Gap) {
    FSteps.push_back({StepKind::Send, std::move(Bytes), ChunkSize, Gap});
  }
  void Pause(Ms Delay) { FSteps.push_back({StepKind::Pause, {}, 0, Delay}); }
  // Waits for the next of the test's Signal() calls (the n-th such step for
  // the n-th call), under the deadline.
  void WaitForSignal() { FSteps.push_back({StepKind::WaitForSignal, {}, ++FSignalSteps, Ms(0)}); }
  void Close() { FSteps.push_back({StepKind::Close, {}, 0, Ms(0)}); }
  void Reset() { FSteps.push_back({StepKind::Reset, {}, 0, Ms(0)}); }
  void ExpectClose() { FSteps.push_back({StepKind::ExpectClose, {}, 0, Ms(0)}); }

  // Starts the deadline; the owner calls it when its thread starts.
  void StartClock() { FDeadline = Clock::now() + FDeadlineLength; }
  Ms Remaining() const;
  // Lets the next WaitForSignal step go on; from any thread.
  void Signal();
  // Asks every wait to end soon; Stopping() says whether that was asked.
  void RequestStop();
  bool Stopping() const;

  // Plays every step on Fd, which the player then owns (it closes it).
  // True when every step went as scripted; the first one that does not ends
  // the script. Marks the script ended either way.
  bool Play(int Fd);
  // Ends the script without playing it, as failed for Why.
  void GiveUp(std::string Why);
  // After Play(): goes on recording until RequestStop(), then takes in what
  // has arrived by then.
  void Record();
  // Waits until the script has ended.
  void WaitForEnd();
  // Closes the connection (if a step has not already done so).
  void CloseConnection();

  void Fail(std::string Why);
  std::string Received() const;
  std::vector<std::string> Errors() const;
  std::string ErrorText() const;  // Errors() joined, for assertion messages
  bool OtherSideClosed() const;
  bool ScriptEnded() const;
  bool ScriptDone() const;  // ended with every step played

 private:
  enum class StepKind { ExpectLine, ExpectBytes, Send, Pause, WaitForSignal, Close, Reset, ExpectClose };
  struct Step {
    StepKind Kind;
    std::string Bytes;
    std::size_t Count = 0;
    Ms Delay{0};
  };
  using Clock = std::chrono::steady_clock;

  bool PlayStep(const Step& S);
  bool Expect(const Step& S);
  // Reads what is there (waiting up to Wait); false when the other side
  // closed or an error occurred.
  bool ReadSome(Ms Wait);
  bool SendAll(const char* Data, std::size_t Length);
  void EndScript(bool Done);

  std::vector<Step> FSteps;
  Ms FDeadlineLength;
  Clock::time_point FDeadline;
  int FFd = -1;
  bool FConnectionDone = false;  // closed or reset by the script
  std::string FUnmatched;        // received bytes no Expect step has taken yet

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::string FReceived;
  std::vector<std::string> FErrors;
  bool FOtherSideClosed = false;
  bool FScriptDone = false;
  bool FScriptEnded = false;
  bool FStop = false;
  std::size_t FSignals = 0;      // Signal() calls so far
  std::size_t FSignalSteps = 0;  // WaitForSignal steps scripted
};

}  // namespace pelicore::test
