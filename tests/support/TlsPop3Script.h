#pragma once
// A POP3 mailbox served over a TlsPeer's session (AfterGreeting): CAPA, USER,
// PASS, STAT, LIST and QUIT answered, every line the client sent noted, and
// after QUIT the end of the session, with or without close_notify.

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <string>

#include "tests/support/TlsPeer.h"

namespace pelicore::test {

struct TlsPop3Script {
  std::string CapaReply = "-ERR unknown command\r\n";
  std::string StatReply = "+OK 0 0\r\n";
  bool CloseNotify = true;
  std::string Read = {};  // what the client sent under TLS, over every session

  // Plays one session; returns when the client quits, strays or closes.
  void Play(ssl_st* Session) {
    for (;;) {
      const std::string Line = RecvLine(Session);
      Read += Line;
      if (Line == "CAPA\r\n") {
        SendText(Session, CapaReply);
      } else if (Line == "STAT\r\n") {
        SendText(Session, StatReply);
      } else if (Line.starts_with("LIST")) {
        SendText(Session, "+OK\r\n.\r\n");
      } else if (Line == "QUIT\r\n") {
        SendText(Session, "+OK bye\r\n");
        if (CloseNotify)
          SSL_shutdown(Session);
        else
          ::shutdown(SSL_get_fd(Session), SHUT_WR);
        return;
      } else if (Line.starts_with("USER ") || Line.starts_with("PASS ")) {
        SendText(Session, "+OK\r\n");
      } else {
        return;
      }
    }
  }
};

}  // namespace pelicore::test
