// POP3 over TLS against a private Dovecot whose certificate comes from a test
// CA made in the run, with one TLS 1.3 cipher suite allowed, so that every
// client uses the same:
//
// 1. One large message: our Connect, GetMailMessage (every line stored) and
//    Disconnect, against curl fetching the same message over TLS into a
//    file (the same session: login, RETR, QUIT), rounds taking turns.
// 2. Summaries of a mailbox of small messages (List, then GetSummary for
//    each: the window's summary command) over TLS against the same from a
//    server that offers no TLS (on the same mailbox), rounds taking turns.
//
//   pop3_tls_bench [megabytes=100] [messages=2000] [rounds=5]
//
// Medians and ranges over the rounds (bench/support/Measure.h); every side's
// result is checked: our lines, the size of curl's file, every summary.

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/Measure.h"
#include "bench/support/ProcessorTime.h"
#include "pop3/NMpop3.h"
#include "tests/pop3/support/DovecotServer.h"
#include "tests/support/TestCa.h"

using namespace pelicore;

namespace {

// The suite OpenSSL's clients put first by default.
constexpr const char* kCipherSuite = "TLS_AES_256_GCM_SHA384";
constexpr std::size_t kLineBytes = 76;

std::string LargeMessage(std::size_t Megabytes) {
  std::string Text = "Subject: large\nFrom: bench@example.test\n\n";
  const std::string Line = std::string(kLineBytes, 'm') + "\n";
  while (Text.size() < Megabytes << 20) Text += Line;
  return Text;
}

std::vector<std::string> SmallMessages(int Count) {
  std::vector<std::string> Messages;
  for (int I = 1; I <= Count; ++I)
    Messages.push_back("Subject: Bench message " + std::to_string(I) + "\nFrom: Bench <bench@example.test>\n" +
                       "Message-ID: <" + std::to_string(I) + "@bench.example.test>\n\nA small body.\n");
  return Messages;
}

struct Account {
  const test::DovecotServer& Server;
  const std::string& CaFile;
  bool Secure;
};

ComponentPtr<TNMPOP3> Client(const Account& A, const std::string& User) {
  auto Pop = MakeComponent<TNMPOP3>(nullptr);
  Pop->Host = "localhost";  // the name the certificate was issued for
  Pop->Port = A.Secure ? A.Server.TlsPort() : A.Server.Port();
  Pop->ImplicitTlsPort = A.Server.TlsPort();  // the free port stands in for 995
  Pop->TlsCaFile = A.CaFile;
  Pop->UserID = User;
  Pop->Password = User;
  return Pop;
}

// The whole session, as curl's: connect, log in, retrieve, log out. The
// component, with the message it holds, is freed after the clock stops (a
// program keeps the message it fetched, and curl's process ends without
// freeing anything).
ComponentPtr<TNMPOP3> OurRetrieval(const Account& A) {
  auto Pop = Client(A, "large");
  Pop->Connect();
  Pop->GetMailMessage(1);
  Pop->Disconnect();
  return Pop;
}

bool AllLines(const TNMPOP3& Pop, std::size_t BodyLines) {
  const TStringList& Body = Pop.MailMessage->RawBody;
  return Body.Count() == static_cast<int>(BodyLines) && Body[0] == std::string(kLineBytes, 'm') &&
         Body[Body.Count() - 1] == Body[0];
}

// curl's session, writing the message to File (as it sends the message to
// its output: every line with CR LF, the final "." left out).
bool CurlRetrieval(const Account& A, const std::string& File) {
  const std::string Command = "curl -s -o '" + File + "' --cacert '" + A.CaFile +
                              "' -u large:large pop3s://localhost:" + std::to_string(A.Server.TlsPort()) + "/1";
  return std::system(Command.c_str()) == 0;
}

// Summaries of every message; the number that came back right.
int OurSummaries(const Account& A, int Count) {
  auto Pop = Client(A, "summary");
  Pop->Connect();
  int Listed = 0;
  Pop->OnList = [&](std::int32_t, std::int32_t) { ++Listed; };
  Pop->List();
  int Right = 0;
  for (int N = 1; N <= Pop->MailCount; ++N) {
    Pop->GetSummary(N);
    if (Pop->Summary->MessageId == "<" + std::to_string(N) + "@bench.example.test>") ++Right;
  }
  Pop->Disconnect();
  return Listed == Count ? Right : 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const std::size_t Megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int Count = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int Rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  if (test::DovecotServer::BinaryPath().empty()) {
    std::printf("dovecot is not installed (package dovecot-pop3d); nothing to measure\n");
    return 0;
  }
  try {
    test::TestCa Ca;
    const test::TestCa::Leaf Leaf = Ca.Issue("dovecot", {});
    test::DovecotServer Server;
    Server.EnableTls(Leaf.CertFile, Leaf.KeyFile, kCipherSuite);
    // A server with a certificate offers STLS on its plain port, which the
    // client takes: plain text needs a server of its own without TLS.
    test::DovecotServer PlainServer;
    const std::string Large = LargeMessage(Megabytes);
    const std::size_t WireSize = test::WireSize(Large);
    const std::size_t BodyLines = (Large.size() - Large.find("\n\n") - 2) / (kLineBytes + 1);
    Server.AddUser("large", "large", {Large});
    Server.AddUser("summary", "summary", SmallMessages(Count));
    PlainServer.AddUser("summary", "summary", SmallMessages(Count));
    Server.Start();
    PlainServer.Start();
    const Account Secure{Server, Ca.CaFile(), true};
    const Account Plain{PlainServer, Ca.CaFile(), false};

    const std::string CurlFile =
        (std::filesystem::temp_directory_path() / ("pelicore-tls-bench-" + std::to_string(::getpid()) + ".eml"))
            .string();
    bench::Samples Ours, Curl, SummariesTls, SummariesPlain;
    bench::Samples OursCpu, CurlCpu;  // processor seconds of the client, the server's left out
    bench::Checks Check;
    for (int R = 0; R < Rounds; ++R) {
      ComponentPtr<TNMPOP3> Retrieved;
      double Before = bench::ProcessorSeconds();
      Ours.Add(bench::SecondsOf([&] { Retrieved = OurRetrieval(Secure); }));
      OursCpu.Add(bench::ProcessorSeconds() - Before);
      Check.Expect(AllLines(*Retrieved, BodyLines), "pelicore over TLS: every line of the message");
      Retrieved.reset();
      bool Right = false;
      Before = bench::ProcessorSeconds(RUSAGE_CHILDREN);
      Curl.Add(bench::SecondsOf([&] { Right = CurlRetrieval(Secure, CurlFile); }));
      CurlCpu.Add(bench::ProcessorSeconds(RUSAGE_CHILDREN) - Before);
      std::error_code Ec;
      const std::uintmax_t Written = std::filesystem::file_size(CurlFile, Ec);
      Check.Expect(Right && !Ec && Written == WireSize,
                   "curl over TLS: " + std::to_string(Written) + " bytes of " + std::to_string(WireSize));
      std::filesystem::remove(CurlFile, Ec);
      int Summarised = 0;
      SummariesTls.Add(bench::SecondsOf([&] { Summarised = OurSummaries(Secure, Count); }));
      Check.Expect(Summarised == Count, "summaries over TLS: " + std::to_string(Summarised) + " right");
      SummariesPlain.Add(bench::SecondsOf([&] { Summarised = OurSummaries(Plain, Count); }));
      Check.Expect(Summarised == Count, "summaries in plain: " + std::to_string(Summarised) + " right");
    }

    const double Mb = static_cast<double>(WireSize) / 1e6;
    std::printf("POP3 over TLS 1.3 (%s), Dovecot on loopback, %d rounds a side taking turns\n", kCipherSuite, Rounds);
    std::printf("median (slowest-fastest); ratios as median (range over the rounds)\n");
    std::printf("one message of %.1f MB, whole session:\n", Mb);
    std::printf("  pelicore  %-24s\n", bench::RateText(Mb, Ours, "MB/s").c_str());
    std::printf("  curl      %-24s pelicore at %s of it (target 0.9)\n", bench::RateText(Mb, Curl, "MB/s").c_str(),
                bench::RatioText(Curl, Ours).c_str());
    std::printf("  processor time of the client, median: pelicore %.3f s, curl %.3f s\n", OursCpu.Median(),
                CurlCpu.Median());
    std::printf("summaries of %d messages, whole session:\n", Count);
    std::printf("  over TLS  %-24s\n", bench::RateText(Count, SummariesTls, "messages/s").c_str());
    std::printf("  plain     %-24s TLS at %s of plain\n", bench::RateText(Count, SummariesPlain, "messages/s").c_str(),
                bench::RatioText(SummariesPlain, SummariesTls).c_str());
    std::printf("%s\n", Check.Summary().c_str());
    return Check.ExitCode();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "benchmark failed: %s\n", E.what());
    return 1;
  }
}
