// pelicore-demo-pop3 [--port N] [--folder DIR] [--idle-timeout SECONDS]: a
// POP3 server on 127.0.0.1 that serves the sample messages of DIR to user
// "demo", password "demo", so that Pelicore can be tried without a mail
// account. Port 0 lets the system choose; the port in use is printed on the
// first line. SIGTERM and SIGINT stop it in order (exit code 0); a command
// line it cannot use exits 2, a server that cannot start 1.

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/Exceptions.h"
#include "tools/DemoOptions.h"
#include "tools/DemoPop3Server.h"
#include "tools/StopSignals.h"

int main(int argc, char** argv) {
  using namespace pelicore;
  // Before QCoreApplication, which may start threads.
  demo::TStopSignals::Block();
  QCoreApplication App(argc, argv);
  demo::TDemoOptions Options;
  try {
    demo::TDemoOptions Defaults;
    Defaults.Port = demo::DemoPort;
    Defaults.Folder = PELICORE_DEMO_MAILBOX;
    Defaults.IdleTimeOut = demo::TDemoPop3Server::DefaultIdleTimeOut;
    Options = demo::ParseDemoOptions({argv + 1, argv + argc}, Defaults);
  } catch (const demo::EDemoUsage& E) {
    std::fprintf(stderr, "pelicore-demo-pop3: %s\n%s", E.what(), demo::DemoUsageText);
    return 2;
  }
  try {
    demo::TStopSignals Signals;
    {
      auto Mailbox = std::make_shared<demo::TDemoMailbox>(Options.Folder);
      auto Server = MakeComponent<demo::TDemoPop3Server>(nullptr);
      Server->Mailbox = Mailbox;
      Server->IdleTimeOut = Options.IdleTimeOut;
      Server->ListenAddress = "127.0.0.1";
      Server->Port = Options.Port;
      Server->BeginLoading();
      Server->EndLoading();
      net::TSocketAddress Local = {};
      net::GetSockName(Server->SocketHandle, Local);
      std::printf("pelicore-demo-pop3: listening on 127.0.0.1:%u with %zu messages (user %s, password %s)\n",
                  net::NetToHost16(Local.Port), Mailbox->Count(), demo::DemoUser, demo::DemoPassword);
      std::fflush(stdout);
      if (App.exec() != 0) return 1;
      // Freeing the server here ends every connection (bounded by its
      // ConnectionEndWait).
    }
    if (Signals.Received() != 0) std::printf("pelicore-demo-pop3: stopped on %s\n", sigabbrev_np(Signals.Received()));
    return 0;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "pelicore-demo-pop3: %s\n", E.what());
    return 1;
  }
}
