#include "platform/Threads.h"

#include <QEvent>
#include <QThread>

#include "platform/Application.h"
#include "platform/HandOver.h"

namespace pelicore {

struct TThread::Impl : QThread {
  explicit Impl(TThread* Owner) : FOwner(Owner) {}
  void run() override {
    Guarded([this] { FOwner->Execute(); });
    if (FOwner->FreeOnTerminate) {
      // Nobody waits for a self-freeing thread: detach the Qt thread object
      // from its owner and have the thread that made it (where it lives) free
      // it once it has finished. Qt still uses the object after it announces
      // the end, so the freeing side joins the thread first (at once: it is
      // about to exit).
      static_cast<void>(FOwner->FImpl.release());
      delete FOwner;
      detail::PostTask(this, [this] {
        wait();
        detail::TakeOver(&FEnded);
        delete this;
      });
    }
    // This thread's own mark: a wait for another thread's end orders nothing
    // of this one.
    detail::HandOver(&FEnded);
  }
  bool event(QEvent* E) override { return detail::RunTaskEvent(E) || QThread::event(E); }

  // What the thread did before it ended happens before what follows a wait
  // for its end (Qt's own join is invisible to the thread checker).
  char FEnded = 0;
  TThread* FOwner;
};

TThread::TThread() : FImpl(std::make_unique<Impl>(this)) {}

TThread::~TThread() {
  if (FImpl) {
    Terminate();
    FImpl->wait();
    detail::TakeOver(&FImpl->FEnded);
  }
}

void TThread::Start() {
  if (FImpl && !FImpl->isRunning()) FImpl->start();
}

void TThread::WaitFor() {
  if (FImpl) {
    FImpl->wait();
    detail::TakeOver(&FImpl->FEnded);
  }
}

}  // namespace pelicore
