#pragma once
// The time-out timer of the socket component.

#include <cstdint>

#include "platform/Component.h"
#include "platform/Messages.h"
#include "socket/Events.h"

namespace pelicore {

// The time-out timer: ticks on the thread that created it, through its own
// hidden window, only while that thread dispatches events. It runs exactly
// while Enabled is true, Interval is above 0 and OnTimer is set; entering the
// running state always starts a full interval.
class TThreadTimer : public TComponent {
 public:
  explicit TThreadTimer(TComponent* AOwner);

  bool Enabled() const { return FEnabled; }
  // Restarts the count only when the value changes.
  void SetEnabled(bool Value);
  std::uint32_t Interval() const { return FInterval; }
  // Milliseconds; 0 stops the timer. Restarts only when the value changes.
  void SetInterval(std::uint32_t Value);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  // Always restarts the count, also for the same callback.
  void SetOnTimer(TNotifyEvent Value);

  win::WindowHandle WindowHandle() const { return FWindowHandle; }

  // A tick calls Timer(); an exception from it goes to the application's
  // exception handler and the timer keeps running. Other messages get the
  // default handling.
  void MessageProc(win::TMessage& Message);

 protected:
  ~TThreadTimer() override;
  // Restarts or stops the platform timer according to the properties.
  // Throws Exception "No Timer" when the platform refuses to start it.
  void UpdateTimer();
  // What a tick does: raise OnTimer.
  virtual void Timer();

 private:
  static constexpr std::uint32_t TimerId = 1;

  std::uint32_t FInterval;
  win::WindowHandle FWindowHandle;
  TNotifyEvent FOnTimer;
  bool FEnabled;
  // Whether the platform timer runs, so that stopping a stopped timer costs
  // nothing (the line readers arm and disarm it for every line).
  bool FRunning = false;
};

}  // namespace pelicore
