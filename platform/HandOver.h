#pragma once
// Between the platform's own files only. Marks a hand-over from one thread to
// another through Qt's event queues, whose locks ThreadSanitizer cannot see
// (Qt's library is not built with it): what the sender did before
// HandOver(token) happens before what the receiver does after TakeOver(token).
// Nothing in other builds.

#include <functional>

class QEvent;
class QObject;

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* Address);
extern "C" void __tsan_release(void* Address);
#endif

namespace pelicore::detail {

inline void HandOver([[maybe_unused]] const void* Token) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(Token));
#endif
}

inline void TakeOver([[maybe_unused]] const void* Token) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(Token));
#endif
}

// The platform's own marked event: runs Task on the thread that Receiver
// lives on, while that thread dispatches. The event is marked when it is
// built, and taken over before anything of it is read, so the hand-over is
// seen whole (a queued Qt call, or deleteLater from another thread, is built
// by Qt after any mark of ours). Receiver's event() passes every event to
// RunTaskEvent first. Thread-safe.
void PostTask(QObject* Receiver, std::function<void()> Task);

// Takes E over, whatever it is, before reading anything of it; when it is
// such an event, runs its task (an exception goes to the application's
// handler); true. Otherwise false.
bool RunTaskEvent(QEvent* E);

}  // namespace pelicore::detail
