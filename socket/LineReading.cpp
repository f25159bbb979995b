// The wait both line readers share, and the reader of lines of any length.
//
// A line reader searches the component's input buffer first and waits only
// when it holds no line end. Every pass of that wait is the same for both
// readers: receive, block when nothing came, let the window live, notice a
// cancel and what a handler nested in the dispatch did to the input.

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/Application.h"
#include "socket/Psock.h"
#include "socket/TimeOutScope.h"

namespace pelicore {

namespace {
// The longest stretch of receiving without dispatching the window's events.
constexpr auto kDispatchEvery = std::chrono::milliseconds(10);
}  // namespace

TZedadedar::TLineWaitEnd TZedadedar::AwaitLine(TLineWait& W) {
  const std::uint32_t Generation = FInputGeneration;
  const std::uint32_t Consumptions = FInputConsumptions;
  const int Received = FillInput();
  W.Received = Received > 0;
  if (Received == 0) return TLineWaitEnd::Closed;
  bool Dispatch = true;
  if (Received == net::SocketError) {
    LastErrorNo = net::LastError();
    if (LastErrorNo == net::SocketErrors::NotConnected) return TLineWaitEnd::NotConnected;
    ErrorManager(net::SocketErrors::WouldBlock);
    // A cancel left over from before the call ends it without a wait.
    if (!Canceled) Application().WaitForNextEvent();
  } else {
    Dispatch = std::chrono::steady_clock::now() - FDispatched >= kDispatchEvery;
  }
  if (Dispatch) {
    Application().ProcessMessages();
    FDispatched = std::chrono::steady_clock::now();
  }
  if (Generation != FInputGeneration || Consumptions != FInputConsumptions) {
    // The socket was closed, or a read nested in the dispatch took input:
    // the part line is gone, and what is pending now is searched afresh.
    W.Searched = 0;
    if (W.Part) W.Part->clear();
  }
  return Canceled ? TLineWaitEnd::Canceled : TLineWaitEnd::More;
}

TZedadedar::TLongLine TZedadedar::ReadLongLn(std::string& Line, std::int64_t Budget) {
  Line.clear();
  if (++FLinesUnclocked == 32) {
    // Lines that are all here already (replies read ahead, a message that
    // came faster than it is stored) need no wait, and the window would
    // freeze without a dispatch of their own now and then; a cancel made
    // there ends this call below.
    FLinesUnclocked = 0;
    if (std::chrono::steady_clock::now() - FDispatched >= kDispatchEvery) {
      Application().ProcessMessages();
      FDispatched = std::chrono::steady_clock::now();
    }
  }
  TLineWait W;
  W.Part = &Line;
  // Armed at the first wait only: most lines are in the input already.
  std::optional<TimeOutScope> Armed;
  const auto Budgeted = static_cast<std::size_t>(std::max<std::int64_t>(Budget, 0));
  while (!Canceled) {
    const std::size_t Pending = InputPending();
    if (Pending > W.Searched) {
      if (const void* End = std::memchr(InputData() + W.Searched, '\n', Pending - W.Searched)) {
        const std::size_t Length = static_cast<std::size_t>(static_cast<const char*>(End) - InputData()) + 1;
        if (Line.size() + Length > Budgeted) {
          Line.clear();
          return TLongLine::OverBudget;
        }
        Line.append(InputData(), Length);
        ConsumeInput(Length);
        return TLongLine::Line;
      }
      W.Searched = Pending;
    }
    if (Line.size() + W.Searched > Budgeted) {
      Line.clear();
      return TLongLine::OverBudget;
    }
    if (W.Searched >= BufferSize) {
      // A long line leaves the input buffer for the result, so the buffer
      // keeps room to receive.
      Line.append(InputData(), W.Searched);
      ConsumeInput(W.Searched);
      W.Searched = 0;
    }
    if (!Armed) {
      Armed.emplace(*this);
    } else if (W.Received && TimeOut > 0) {
      RearmTimer();  // the time-out counts silence, not the line's length
    }
    const TLineWaitEnd End = AwaitLine(W);
    if (End == TLineWaitEnd::Closed || End == TLineWaitEnd::NotConnected) {
      ConsumeInput(End == TLineWaitEnd::Closed ? InputPending() : W.Searched);
      W.Searched = 0;
      Line.clear();
      if (!Canceled) return TLongLine::Closed;
    }
  }
  ConsumeInput(W.Searched);
  Line.clear();
  Canceled = false;
  throw EAbortError("Socket readln aborted");
}

}  // namespace pelicore
