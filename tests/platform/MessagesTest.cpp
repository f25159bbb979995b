#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/Messages.h"

using namespace pelicore;
using namespace pelicore::win;

namespace {

struct Received {
  WindowHandle Window;
  std::uint32_t Msg, WParam;
  std::int32_t LParam;
};
std::vector<Received> Got;

// Timer 3's tick restarts timer 1 with 200 ms (and stops timer 3).
constexpr std::uint32_t RestartingTimer = 3;

std::int32_t RecordingProc(WindowHandle W, std::uint32_t Msg, std::uint32_t WParam, std::int32_t LParam) {
  Got.push_back({W, Msg, WParam, LParam});
  if (Msg == TimerMessage && WParam == RestartingTimer) {
    StopWindowTimer(W, RestartingTimer);
    StartWindowTimer(W, 1, 200);
  }
  if (Msg == UserMessage + 99) DestroyHiddenWindow(W);  // a handler that destroys its own window
  if (Msg == UserMessage + 1 && WParam > 0) PostWindowMessage(W, Msg, WParam - 1, 0);  // a chain of posts
  if (Msg == UserMessage + 2) PostWindowMessage(W, Msg, WParam + 1, 0);                // posts for ever
  return 0;
}

WindowHandle NewWindow() {
  if (!IsWindowClassRegistered("PelicoreTestWindow"))
    RegisterWindowClass({"PelicoreTestWindow", RecordingProc, sizeof(void*), ProgramInstance()});
  return CreateHiddenWindow("PelicoreTestWindow");
}

// Dispatches until Done() holds; the deadline only keeps a fault from hanging
// the test.
template <class F>
bool DispatchUntil(F Done, int Ms = 20000) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > End) return false;
    Application().ProcessMessages();
    SleepMs(1);
  }
  return true;
}

}  // namespace

TEST(Messages, PostedMessagesArriveInOrderOnlyWhileDispatching) {
  Got.clear();
  const WindowHandle W = NewWindow();
  ASSERT_NE(W, 0u);
  for (std::uint32_t I = 0; I < 100; ++I) PostWindowMessage(W, UserMessage, I, 0);
  std::thread Other([W] {
    for (std::uint32_t I = 100; I < 200; ++I) PostWindowMessage(W, UserMessage, I, 0);
  });
  Other.join();
  EXPECT_TRUE(Got.empty());
  Application().ProcessMessages();
  ASSERT_EQ(Got.size(), 200u);
  for (std::uint32_t I = 0; I < 200; ++I) EXPECT_EQ(Got[I].WParam, I);
  DestroyHiddenWindow(W);
}

TEST(Messages, TheMessagePumpDeliversWhatHandlersPostButAlwaysReturns) {
  Got.clear();
  const WindowHandle W = NewWindow();
  PostWindowMessage(W, UserMessage + 1, 3, 0);
  Application().ProcessMessages();
  ASSERT_EQ(Got.size(), 4u);  // 3, 2, 1, 0 in one call
  EXPECT_EQ(Got.back().WParam, 0u);
  Got.clear();
  PostWindowMessage(W, UserMessage + 2, 0, 0);
  Application().ProcessMessages();  // returns although the handler never stops posting
  EXPECT_FALSE(Got.empty());
  DestroyHiddenWindow(W);
}

TEST(Messages, DestroyingAWindowDropsItsMessagesAndRefusesNewOnes) {
  Got.clear();
  const WindowHandle W = NewWindow();
  SetWindowData(W, &Got);
  EXPECT_EQ(GetWindowData(W), &Got);
  PostWindowMessage(W, UserMessage, 1, 0);
  EXPECT_TRUE(DestroyHiddenWindow(W));
  EXPECT_FALSE(PostWindowMessage(W, UserMessage, 2, 0));
  EXPECT_FALSE(IsWindow(W));
  EXPECT_EQ(GetWindowData(W), nullptr);
  Application().ProcessMessages();
  EXPECT_TRUE(Got.empty());
}

TEST(Messages, AHandlerMayDestroyItsOwnWindow) {
  Got.clear();
  const WindowHandle W = NewWindow();
  PostWindowMessage(W, UserMessage + 99, 0, 0);
  PostWindowMessage(W, UserMessage, 7, 0);
  Application().ProcessMessages();
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_FALSE(IsWindow(W));
}

// Judged by order, not by the clock: timers are precise and expire in the
// order of their deadlines, so a reference timer whose deadline lies between
// the two candidates tells which one a timer was given.
TEST(Messages, TimersTickWithTheirIdAndRestartTheirInterval) {
  Got.clear();
  const WindowHandle W = NewWindow();
  // Timer 1 ticks 200 ms from now, or from its restart by timer 3's tick at
  // least 100 ms later; reference timer 2 ticks 250 ms from now, between the
  // two.
  ASSERT_TRUE(StartWindowTimer(W, 1, 200));
  ASSERT_TRUE(StartWindowTimer(W, 2, 250));
  ASSERT_TRUE(StartWindowTimer(W, RestartingTimer, 100));
  ASSERT_TRUE(DispatchUntil([] { return Got.size() >= 2; }));
  EXPECT_EQ(Got[0].Msg, TimerMessage);
  EXPECT_EQ(Got[0].WParam, RestartingTimer);
  EXPECT_EQ(Got[1].Msg, TimerMessage);
  EXPECT_EQ(Got[1].WParam, 2u) << "the restart moved timer 1 behind the reference";
  ASSERT_TRUE(DispatchUntil([] { return Got.size() >= 3; }));
  EXPECT_EQ(Got[2].WParam, 1u);

  // A stopped timer ticks no more while a longer one goes on ticking.
  StopWindowTimer(W, 1);
  ASSERT_TRUE(StartWindowTimer(W, 2, 250));
  Got.clear();
  ASSERT_TRUE(DispatchUntil([] { return Got.size() >= 2; }));
  for (const Received& R : Got) EXPECT_EQ(R.WParam, 2u);
  StopWindowTimer(W, 2);
  EXPECT_FALSE(StartWindowTimer(W, 3, 0));
  DestroyHiddenWindow(W);
}

// The scheduler's state of a thread of this process: 'S' while it sleeps in
// a wait that an event ends, 'R' while it runs.
char ThreadState(pid_t Thread) {
  std::ifstream Stat("/proc/self/task/" + std::to_string(Thread) + "/stat");
  const std::string Line((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
  const std::size_t NameEnd = Line.rfind(')');  // the state follows the name in parentheses
  return NameEnd != std::string::npos && NameEnd + 2 < Line.size() ? Line[NameEnd + 2] : '?';
}

TEST(Messages, WaitForNextEventBlocksUntilAPostArrives) {
  Got.clear();
  const WindowHandle W = NewWindow();
  // The poster waits until this thread sleeps inside the wait, so the wait
  // is known to block rather than return or spin.
  const pid_t Waiter = ::gettid();
  std::atomic<bool> Waiting{false};
  std::atomic<bool> Posted{false};
  bool SawItAsleep = false;
  std::thread Poster([&] {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // hang guard
    while (!(Waiting && ThreadState(Waiter) == 'S') && std::chrono::steady_clock::now() < End) SleepMs(1);
    SawItAsleep = Waiting && ThreadState(Waiter) == 'S';
    Posted = true;
    PostWindowMessage(W, UserMessage, 5, 0);
  });
  int Passes = 0;
  while (Got.empty()) {
    Waiting = true;
    Application().WaitForNextEvent();
    ++Passes;
  }
  Poster.join();
  EXPECT_TRUE(SawItAsleep);
  EXPECT_TRUE(Posted) << "the wait ended with the post";
  EXPECT_LT(Passes, 20);  // a wait that spun would have passed thousands of times
  DestroyHiddenWindow(W);
}

// The work runs aside while this thread keeps dispatching: a message posted
// to one of our windows is handled during the work (the work waits for that
// handler, so without the dispatch it would never end), and the work's own
// exception arrives here.
std::atomic<bool> HandledDuringWork{false};

std::int32_t FlagProc(WindowHandle, std::uint32_t Msg, std::uint32_t, std::int32_t) {
  if (Msg == UserMessage) HandledDuringWork = true;
  return 0;
}

TEST(Messages, WorkInTheBackgroundKeepsThisThreadDispatching) {
  if (!IsWindowClassRegistered("PelicoreFlagWindow"))
    RegisterWindowClass({"PelicoreFlagWindow", FlagProc, sizeof(void*), ProgramInstance()});
  const WindowHandle W = CreateHiddenWindow("PelicoreFlagWindow");
  ASSERT_NE(W, 0u);
  HandledDuringWork = false;
  bool WorkSawIt = false;
  Application().RunInBackground([&] {
    PostWindowMessage(W, UserMessage, 0, 0);
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // hang guard
    while (!HandledDuringWork && std::chrono::steady_clock::now() < End)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    WorkSawIt = HandledDuringWork;
  });
  EXPECT_TRUE(WorkSawIt);

  try {
    Application().RunInBackground([] { throw std::runtime_error("disk full"); });
    FAIL() << "no exception";
  } catch (const std::runtime_error& E) {
    EXPECT_STREQ(E.what(), "disk full");
  }
  DestroyHiddenWindow(W);
}
