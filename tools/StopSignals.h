#pragma once
// SIGTERM and SIGINT as events of the Qt event loop, so that either ends the
// demo server the orderly way (the loop returns and the server is freed,
// which ends every connection) and the program exits 0.
//
// Both signals are blocked on every thread and read from a signal
// descriptor that a socket notifier watches: no handler runs in between, and
// nothing polls.

#include <memory>

class QSocketNotifier;

namespace pelicore::demo {

class TStopSignals {
 public:
  // Blocks both signals in the calling thread; threads made afterwards
  // inherit the mask. Call it first thing in main, before any thread exists,
  // or a signal could be delivered to a thread that has not blocked it.
  static void Block();

  // Watches for them, on the thread of the running QCoreApplication, which
  // quits at the first one. Throws std::runtime_error when no signal
  // descriptor can be made.
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // The signal that ended the loop; 0 when none did.
  int Received() const { return FReceived; }

 private:
  void Read();

  int FDescriptor = -1;
  int FReceived = 0;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace pelicore::demo
