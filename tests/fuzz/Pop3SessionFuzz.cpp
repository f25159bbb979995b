// Fuzzes how the POP3 component reads what a server sends: a whole session
// (connect and log in, LIST, a TOP summary, UIDL, RETR, DELE, RSET, QUIT)
// against a server that plays the input.
//
// Input: one byte of options, then the server's replies separated by the
// byte 0x1E. The first reply is the greeting, sent on accept; the next one
// goes out for every command line the component sends, whatever the command,
// so later commands (CAPA, pipelined ones) are answered in order as well.
// When the component waits and nothing is on its way to it, the server sends
// the next reply unasked (a reply cut into pieces, or more than was asked
// for), and closes its side once the replies are used up: every wait has a
// way out, and a component still waiting after that hangs.
//
// The server runs on the component's own thread, inside the waits of the
// component, from Qt's event loop: no thread, no timing, and every input
// replays the same way. Checks: every call returns or throws one of our
// exceptions, no wait runs into the time-out, files appear only inside the
// attachment folder, and no sanitizer report.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "pop3/NMpop3.h"

namespace {

namespace fs = std::filesystem;

constexpr char kReplySeparator = '\x1e';

void Fail(const char* Why, const std::string& Detail = {}) {
  std::fprintf(stderr, "%s %s\n", Why, Detail.c_str());
  std::abort();
}

std::uint16_t LocalPort(int Fd) {
  sockaddr_in A{};
  socklen_t Len = sizeof A;
  if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &Len) != 0 || A.sin_family != AF_INET) return 0;
  return ntohs(A.sin_port);
}

std::uint16_t PeerPort(int Fd) {
  sockaddr_in A{};
  socklen_t Len = sizeof A;
  if (::getpeername(Fd, reinterpret_cast<sockaddr*>(&A), &Len) != 0 || A.sin_family != AF_INET) return 0;
  return ntohs(A.sin_port);
}

bool Readable(int Fd) {
  pollfd P{Fd, POLLIN, 0};
  return ::poll(&P, 1, 0) > 0;
}

// The scripted server: a loopback listener and one connection at a time,
// served from the event loop of the thread that made it.
class ScriptServer {
 public:
  ScriptServer() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
        ::listen(FListener, 8) != 0)
      Fail("cannot listen on the loopback address");
    FPort = LocalPort(FListener);
    FListenWatch = std::make_unique<QSocketNotifier>(FListener, QSocketNotifier::Read);
    QObject::connect(FListenWatch.get(), &QSocketNotifier::activated, [this] { AcceptClient(); });
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [this] { ClientWaits(); });
  }

  std::uint16_t Port() const { return FPort; }

  void Play(std::vector<std::string> Replies, std::size_t ChunkSize) {
    FReplies = std::move(Replies);
    FNext = 0;
    FChunkSize = ChunkSize;
  }

  // Ends the connection and drops any that still wait to be accepted.
  void Reset() {
    CloseConnection();
    for (int Fd; (Fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(Fd);
  }

 private:
  void AcceptClient() {
    const int Fd = ::accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (Fd < 0) return;
    CloseConnection();
    // Replies cut into pieces go out piece by piece, without waiting for the
    // component's acknowledgement of the last one.
    const int On = 1;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
    FConnection = Fd;
    FClient = FindClientSocket(PeerPort(Fd));
    FWatch = std::make_unique<QSocketNotifier>(Fd, QSocketNotifier::Read);
    QObject::connect(FWatch.get(), &QSocketNotifier::activated, [this] { ReadCommands(); });
    NextReply();  // the greeting
  }

  // The component's end of the connection, found by its port, so that the
  // server can tell whether bytes still wait there for the component. -1
  // when it has already closed it (poll then reports nothing to read).
  int FindClientSocket(std::uint16_t ClientPort) const {
    for (int Fd = 0; Fd < 1024; ++Fd)
      if (Fd != FConnection && Fd != FListener && LocalPort(Fd) == ClientPort && PeerPort(Fd) == FPort) return Fd;
    return -1;
  }

  void CloseConnection() {
    FWatch.reset();
    if (FConnection >= 0) ::close(FConnection);
    FConnection = FClient = -1;
    FPending.clear();
    FShut = false;
  }

  void ReadCommands() {
    char Buffer[4096];
    for (;;) {
      const ssize_t N = ::read(FConnection, Buffer, sizeof Buffer);
      if (N == 0 || (N < 0 && errno != EAGAIN && errno != EINTR)) {
        CloseConnection();
        return;
      }
      if (N < 0) break;
      for (ssize_t I = 0; I < N; ++I)
        if (Buffer[I] == '\n') NextReply();
    }
  }

  // The next reply, or the end of the server's side when none is left.
  void NextReply() {
    if (FNext < FReplies.size()) FPending += FReplies[FNext++];
    SendSome();
  }

  void SendSome() {
    if (FConnection < 0) return;
    if (FPending.empty()) {
      if (FNext >= FReplies.size() && !FShut) {
        ::shutdown(FConnection, SHUT_WR);
        FShut = true;
      }
      return;
    }
    const std::size_t Length = FChunkSize == 0 ? FPending.size() : std::min(FChunkSize, FPending.size());
    const ssize_t N = ::send(FConnection, FPending.data(), Length, MSG_NOSIGNAL);
    if (N > 0) FPending.erase(0, static_cast<std::size_t>(N));
  }

  // Qt's loop is about to block: when nothing is on its way to the
  // component and no command waits here, the component waits for more.
  void ClientWaits() {
    if (FConnection < 0 || Readable(FConnection) || Readable(FClient)) return;
    // Something must go out now (an empty reply would leave the loop asleep).
    while (FPending.empty() && FNext < FReplies.size()) FPending += FReplies[FNext++];
    SendSome();
  }

  int FListener = -1;
  std::uint16_t FPort = 0;
  std::unique_ptr<QSocketNotifier> FListenWatch;
  int FConnection = -1;
  int FClient = -1;
  std::unique_ptr<QSocketNotifier> FWatch;
  std::vector<std::string> FReplies;
  std::size_t FNext = 0;
  std::size_t FChunkSize = 0;
  std::string FPending;
  bool FShut = false;
};

ScriptServer* Server = nullptr;
fs::path Parent;  // holds only "attach" between runs
fs::path Attach;

// PELICORE_FUZZ_TRACE set: each call's outcome goes to standard error, to
// read what an input does.
const bool Trace = std::getenv("PELICORE_FUZZ_TRACE") != nullptr;

// Runs one call of the component: it must return or throw one of ours, and
// never wait until the time-out (the server always closes in the end).
template <class F>
void Call(pelicore::TNMPOP3& Pop, const char* What, F&& Body) {
  try {
    Body();
    if (Trace) std::fprintf(stderr, "%s: done\n", What);
  } catch (const pelicore::Exception& E) {
    // A refusal, a closed connection, a malformed number: what a caller sees.
    if (Trace) std::fprintf(stderr, "%s: %s\n", What, E.Message().c_str());
  } catch (const std::exception& E) {
    Fail(What, std::string("threw a foreign exception: ") + E.what());
  } catch (...) {
    Fail(What, "threw something that is no exception");
  }
  if (Pop.TimedOut) Fail(What, "waited until the time-out");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) {
  static QCoreApplication App(*Argc, *Argv);
  static ScriptServer TheServer;
  Server = &TheServer;
  std::string Template = (fs::temp_directory_path() / "pelicore-fuzz.XXXXXX").string();
  if (!::mkdtemp(Template.data())) Fail("cannot make a temporary folder", Template);
  Parent = Template;
  Attach = Parent / "attach";
  fs::create_directory(Attach);
  std::atexit([] {
    std::error_code Ignored;
    fs::remove_all(Parent, Ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const std::uint8_t Options = Data[0];
  std::vector<std::string> Replies;
  const std::string Script(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  for (std::size_t Start = 0; Start <= Script.size();) {
    const std::size_t End = std::min(Script.find(kReplySeparator, Start), Script.size());
    Replies.push_back(Script.substr(Start, End - Start));
    Start = End + 1;
  }
  static constexpr std::size_t ChunkSizes[4] = {0, 1, 2, 7};
  Server->Play(std::move(Replies), ChunkSizes[(Options >> 4) & 3]);

  {
    auto Pop = pelicore::MakeComponent<pelicore::TNMPOP3>(nullptr);
    Pop->Host = "127.0.0.1";
    Pop->Port = Server->Port();
    Pop->UserID = "user";
    Pop->Password = "secret";
    Pop->TimeOut = 10000;
    Pop->SetAttachFilePath(Attach.string());
    Pop->Parse = (Options & 1) != 0;
    Pop->DeleteOnRead = (Options & 2) != 0;
    if ((Options & 4) != 0) Pop->OnAuthenticationFailed = [](bool& Handled) { Handled = true; };
    if ((Options & 8) != 0) Pop->RetrieveLimit = 256;
    // Handlers set, as the window sets them, so that raising them runs too.
    Pop->OnList = [](std::int32_t, std::int32_t) {};
    Pop->OnRetrieveStart = Pop->OnRetrieveEnd = Pop->OnSuccess = Pop->OnFailure = [](pelicore::TComponent*) {};

    Call(*Pop, "Connect", [&] { Pop->Connect(); });
    Call(*Pop, "List", [&] { Pop->List(); });
    Call(*Pop, "GetSummary", [&] { Pop->GetSummary(1); });
    Call(*Pop, "UniqueID", [&] { (void)Pop->UniqueID(1); });
    Call(*Pop, "GetMailMessage", [&] { Pop->GetMailMessage(1); });
    Call(*Pop, "DeleteMailMessage", [&] { Pop->DeleteMailMessage(1); });
    Call(*Pop, "Reset", [&] { Pop->Reset(); });
    Call(*Pop, "Disconnect", [&] { Pop->Disconnect(); });
  }
  Server->Reset();

  for (const auto& Entry : fs::directory_iterator(Parent))
    if (Entry.path() != Attach) Fail("created outside the attachment folder:", Entry.path().string());
  std::error_code Ignored;
  for (const auto& Entry : fs::directory_iterator(Attach, Ignored)) fs::remove_all(Entry.path(), Ignored);
  return 0;
}
