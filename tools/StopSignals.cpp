/*
 * Turns SIGTERM and SIGINT into a read event on the Qt loop. Block masks both signals, and the
 * constructor opens a non-blocking signal descriptor for the same set, watched by a notifier that
 * calls Read, which drains what is pending, keeps the first signal and quits the application.
 */
#include "tools/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace pelicore::demo {
namespace {

sigset_t StopSet() {
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGTERM);
  sigaddset(&Set, SIGINT);
  return Set;
}

}  // namespace

void TStopSignals::Block() {
  const sigset_t Set = StopSet();
  pthread_sigmask(SIG_BLOCK, &Set, nullptr);
}

TStopSignals::TStopSignals() {
  const sigset_t Set = StopSet();
  // Nonblocking, so that Read's loop ends once the queue is drained instead of stalling the event
  // loop.
  FDescriptor = signalfd(-1, &Set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (FDescriptor < 0) throw std::runtime_error(std::string("no signal descriptor: ") + std::strerror(errno));
  FNotifier = std::make_unique<QSocketNotifier>(FDescriptor, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Read(); });
}

TStopSignals::~TStopSignals() {
  // The notifier goes first, so it never watches a closed descriptor.
  FNotifier.reset();
  if (FDescriptor >= 0) ::close(FDescriptor);
}

void TStopSignals::Read() {
  signalfd_siginfo Info = {};
  // Only the first signal is kept; later ones are drained and ignored.
  while (::read(FDescriptor, &Info, sizeof Info) == static_cast<ssize_t>(sizeof Info))
    if (FReceived == 0) FReceived = static_cast<int>(Info.ssi_signo);
  if (FReceived != 0) QCoreApplication::quit();
}

}  // namespace pelicore::demo
