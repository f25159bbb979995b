#pragma once
// The demo POP3 server: a listening server whose connection servers speak
// POP3 (RFC 1939: USER, PASS, STAT, LIST, TOP, UIDL, RETR, DELE, RSET, NOOP,
// QUIT) over the demo mailbox, one thread per client. One account: user
// "demo", password "demo".
//
// Clients are not trusted: a client that sends or reads nothing for
// IdleTimeOut is dropped (also in the middle of a reply), a reply holds no
// copy of a message, command lines are bounded, and at most MaxClients are
// served at once.

#include <cstdint>
#include <memory>
#include <string>

#include "socket/Psock.h"
#include "tools/DemoMailbox.h"

namespace pelicore::demo {

inline constexpr const char* DemoUser = "demo";
inline constexpr const char* DemoPassword = "demo";
inline constexpr int DemoPort = 11110;

class TDemoPop3Server : public TNMServerClass<TDemoPop3Server> {
 public:
  using TNMServerClass::TNMServerClass;

  // RFC 1939 asks for an idle time of at least ten minutes before a session
  // is dropped.
  static constexpr std::int32_t DefaultIdleTimeOut = 10 * 60 * 1000;
  // Each client takes a thread and three descriptors (its socket, the epoll
  // set that watches it and its thread's event loop), so 100 clients hold
  // about 300 descriptors, well within the usual limit of 1024 per process
  // (and buffers of about 400 KiB each); a demo mailbox is never busier. The
  // next client is answered "-ERR" and closed on the listening thread,
  // before any thread is made for it.
  static constexpr int MaxClients = 100;
  // RFC 2449: a command line is at most 255 octets, CR LF included. Longer
  // lines are answered "-ERR" and the session goes on.
  static constexpr std::size_t MaxCommandLine = 255;

  // Set on the listening server before it is loaded.
  std::shared_ptr<TDemoMailbox> Mailbox;
  // Milliseconds without a command from the client, or without progress of
  // a reply to it, before its connection is closed.
  std::int32_t IdleTimeOut = DefaultIdleTimeOut;

  void Serve() override;
  // Listening server: a client beyond MaxClients is turned away here.
  net::TSocket Accept() override;
};

}  // namespace pelicore::demo
