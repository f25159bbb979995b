#pragma once
// The window's liveness as the window benchmarks measure it: a timer that
// ticks every millisecond while the watch lives, and the longest gap between
// two ticks (or since the last one), which is how long the event loop went
// without dispatching.

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace pelicore::bench {

class GapWatch {
 public:
  GapWatch() {
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      const auto Now = Clock::now();
      FLongest = std::max(FLongest, Now - FLast);
      FLast = Now;
    });
    FLast = Clock::now();
    FTimer.start(1);
  }
  double LongestMs() {
    FLongest = std::max(FLongest, Clock::now() - FLast);
    return std::chrono::duration<double, std::milli>(FLongest).count();
  }

 private:
  using Clock = std::chrono::steady_clock;

  QTimer FTimer;
  Clock::time_point FLast;
  Clock::duration FLongest{};
};

}  // namespace pelicore::bench
