// Retrieving messages from a private Dovecot with GetMailMessage, against
// curl fetching the same messages in the same run, and a bare client (a
// blocking POSIX socket, lines found with memchr, nothing stored) as the
// floor that the round trips and the bytes allow anyone:
//
//   large   one message of <large> MiB, single part, Parse off; curl writes
//           it to a file. Also the peak resident memory of our retrieval.
//   small   <small> small messages, one RETR each over one connection; curl
//           fetches all of them over one connection into files.
//   attach  a multipart message with an <attach> MiB Base64 attachment,
//           retrieved and extracted; curl's RETR to a file plus base64 -d of
//           the same part (prepared beforehand) is the baseline.
//
//   pop3_retrieve_bench [large=100] [small=2000] [attach=20] [rounds=3]
//
// Rounds take turns between the sides; each figure is the median round with
// the range of the rounds (bench/support/Measure.h), and every side's output
// is checked.

#include <QCoreApplication>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/BareClient.h"
#include "bench/support/Measure.h"
#include "codec/NMUUE.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "pop3/NMpop3.h"
#include "tests/pop3/support/DovecotServer.h"

using namespace pelicore;

namespace {

constexpr std::size_t kMiB = std::size_t{1024} * 1024;

// Kilobytes of a /proc/self/status field (VmRSS, VmHWM).
long StatusKb(const char* Field) {
  std::ifstream In("/proc/self/status");
  std::string Line;
  const std::string Prefix = std::string(Field) + ":";
  while (std::getline(In, Line))
    if (Line.rfind(Prefix, 0) == 0) return std::atol(Line.c_str() + Prefix.size());
  return -1;
}

// Resets the peak resident size to the current one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string Base64Lines(std::size_t Bytes, unsigned Seed) {
  // Lines of 76 alphabet characters, as attachments arrive.
  std::string Text;
  Text.reserve(Bytes / 76 * 77 + 80);
  unsigned X = Seed;
  while (Text.size() < Bytes) {
    for (int I = 0; I < 76; ++I) {
      X = X * 1103515245u + 12345u;
      Text += MimeTable[(X >> 16) & 63];
    }
    Text += '\n';
  }
  return Text;
}

std::string Encoded(const std::string& Data) {
  auto Codec = MakeComponent<TNMUUProcessor>(nullptr);
  TMemoryStream In, Out;
  In.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
  Codec->InputStream = &In;
  Codec->OutputStream = &Out;
  Codec->Encode();
  std::string Text;
  Text.reserve(static_cast<std::size_t>(Out.Size()));
  for (const char C : Out.DataString())
    if (C != '\r') Text += C;
  return Text;
}

// A session of the bare client: log in as User (the password is the name),
// Work, QUIT.
template <class F>
void BareSession(int Port, const std::string& User, F Work) {
  bench::BareClient C(Port);
  C.LogIn(User, User);
  Work(C);
  C.Quit();
}

ComponentPtr<TNMPOP3> Connected(int Port, const std::string& User) {
  ComponentPtr<TNMPOP3> Pop = MakeComponent<TNMPOP3>(nullptr);
  Pop->Host = "127.0.0.1";
  Pop->Port = Port;
  Pop->UserID = User;
  Pop->Password = User;
  Pop->Connect();
  return Pop;
}

void Run(const std::string& Command) {
  if (std::system(Command.c_str()) != 0) throw std::runtime_error("failed: " + Command);
}

std::string CurlUrl(int Port, const std::string& User, const std::string& Path) {
  return "curl -s -S -u " + User + ":" + User + " pop3://127.0.0.1:" + std::to_string(Port) + "/" + Path;
}

// Seconds at the median round and the range: "0.212 s (0.201-0.240)".
std::string SecondsText(const bench::Samples& S) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.3f s (%.3f-%.3f)", S.Median(), S.Min(), S.Max());
  return Text;
}

void Report(const char* What, const bench::Samples& Ours, const char* Baseline, const bench::Samples& Base,
            const bench::Samples& Bare, double Target) {
  std::printf("  %-8s pelicore %s   %s %s   bare %s\n", What, SecondsText(Ours).c_str(), Baseline,
              SecondsText(Base).c_str(), SecondsText(Bare).c_str());
  std::printf("           %s x %s (target %.2fx), %s x bare\n", bench::RatioText(Base, Ours).c_str(), Baseline, Target,
              bench::RatioText(Bare, Ours).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const std::size_t LargeMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int Small = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::size_t AttachMiB = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 20;
  const int Rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  if (test::DovecotServer::BinaryPath().empty()) {
    std::printf("dovecot is not installed (package dovecot-pop3d); nothing to measure\n");
    return 0;
  }
  namespace fs = std::filesystem;
  std::string Template = (fs::temp_directory_path() / "pelicore-retrieve-bench.XXXXXX").string();
  if (!mkdtemp(Template.data())) return 1;
  const fs::path Work = Template;
  try {
    test::DovecotServer Server;
    std::size_t LargeWire = 0, AttachBytes = 0;
    {
      std::string Large =
          "Subject: large\nContent-Type: application/octet-stream\n\n" + Base64Lines(LargeMiB * kMiB, 1);
      LargeWire = test::WireSize(Large);
      Server.AddUser("large", "large", {Large});
    }
    std::vector<std::string> Smalls;
    for (int I = 1; I <= Small; ++I)
      Smalls.push_back("Subject: small " + std::to_string(I) + "\nFrom: b@example.test\nMessage-ID: <" +
                       std::to_string(I) + "@bench>\n\nA small body.\nSecond line.\n");
    Server.AddUser("small", "small", Smalls);
    {
      std::string Payload(AttachMiB * kMiB, '\0');
      unsigned X = 7;
      for (char& C : Payload) C = static_cast<char>((X = X * 1103515245u + 12345u) >> 16);
      AttachBytes = Payload.size();
      const std::string Part = Encoded(Payload);
      std::ofstream(Work / "part.b64", std::ios::binary) << Part;
      Server.AddUser(
          "attach", "attach",
          {"Subject: attach\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
           "See the file.\n--b\nContent-Type: application/octet-stream; name=\"payload.bin\"\n"
           "Content-Transfer-Encoding: base64\n\n" +
           Part + "--b--\n"});
    }
    Server.Start();
    const int Port = Server.Port();

    bench::Samples LargeOurs, LargeCurl, LargeBare;
    bench::Samples SmallOurs, SmallCurl, SmallBare;
    bench::Samples AttachOurs, AttachBase, AttachBare;
    bench::Checks Check;
    long PeakKb = 0;
    for (int R = 0; R < Rounds; ++R) {
      {
        auto Pop = Connected(Port, "large");
        ResetPeak();
        const long Before = StatusKb("VmRSS");
        LargeOurs.Add(bench::SecondsOf([&] { Pop->GetMailMessage(1); }));
        PeakKb = std::max(PeakKb, StatusKb("VmHWM") - Before);
        Check.Expect(Pop->MailMessage->RawBody.Count() >= static_cast<int>(LargeMiB * kMiB / 77),
                     "pelicore: the large message whole");
        Pop->Disconnect();
      }
      LargeCurl.Add(
          bench::SecondsOf([&] { Run(CurlUrl(Port, "large", "1") + " -o " + (Work / "large.eml").string()); }));
      Check.Expect(fs::file_size(Work / "large.eml") + 5 >= LargeWire, "curl: the large message whole");
      LargeBare.Add(bench::SecondsOf([&] { BareSession(Port, "large", [](bench::BareClient& C) { C.Retrieve(1); }); }));

      {
        auto Pop = Connected(Port, "small");
        int Received = 0;
        SmallOurs.Add(bench::SecondsOf([&] {
          for (int N = 1; N <= Small; ++N) {
            Pop->GetMailMessage(N);
            Received += Pop->MailMessage->Subject == " small " + std::to_string(N) ? 1 : 0;
          }
        }));
        Check.Expect(Received == Small, "pelicore: every small message");
        Pop->Disconnect();
      }
      fs::create_directory(Work / "small");
      SmallCurl.Add(bench::SecondsOf([&] {
        Run(CurlUrl(Port, "small", "[1-" + std::to_string(Small) + "]") + " -o " + (Work / "small" / "#1").string());
      }));
      Check.Expect(fs::exists(Work / "small" / std::to_string(Small)), "curl: every small message");
      fs::remove_all(Work / "small");
      SmallBare.Add(bench::SecondsOf([&] {
        BareSession(Port, "small", [&](bench::BareClient& C) {
          for (int N = 1; N <= Small; ++N) C.Retrieve(N);
        });
      }));

      {
        auto Pop = Connected(Port, "attach");
        fs::create_directory(Work / "attach");
        Pop->SetAttachFilePath((Work / "attach").string());
        AttachOurs.Add(bench::SecondsOf([&] { Pop->GetMailMessage(1); }));
        Check.Expect(fs::exists(Work / "attach" / "payload.bin") &&
                         fs::file_size(Work / "attach" / "payload.bin") == AttachBytes,
                     "pelicore: the extracted attachment");
        fs::remove_all(Work / "attach");
        Pop->Disconnect();
      }
      AttachBase.Add(bench::SecondsOf([&] {
        Run(CurlUrl(Port, "attach", "1") + " -o " + (Work / "attach.eml").string());
        Run("base64 -d " + (Work / "part.b64").string() + " > " + (Work / "payload.bin").string());
      }));
      Check.Expect(fs::file_size(Work / "payload.bin") == AttachBytes, "base64 -d: the attachment");
      AttachBare.Add(
          bench::SecondsOf([&] { BareSession(Port, "attach", [](bench::BareClient& C) { C.Retrieve(1); }); }));
    }
    std::printf("retrieval from Dovecot, %d rounds a side taking turns: median (fastest-slowest)\n", Rounds);
    Report("large", LargeOurs, "curl", LargeCurl, LargeBare, 0.9);
    std::printf(
        "           one message of %.1f MB on the wire: %s; peak resident memory of the retrieval %.0f MiB = "
        "%.2fx the message\n",
        static_cast<double>(LargeWire) / 1e6,
        bench::RateText(static_cast<double>(LargeWire) / 1e6, LargeOurs, "MB/s").c_str(),
        static_cast<double>(PeakKb) / 1024.0, static_cast<double>(PeakKb) * 1024.0 / static_cast<double>(LargeWire));
    Report("small", SmallOurs, "curl", SmallCurl, SmallBare, 1.2);
    std::printf("           %d messages: %s\n", Small, bench::RateText(Small, SmallOurs, "messages/s").c_str());
    Report("attach", AttachOurs, "curl + base64 -d", AttachBase, AttachBare, 0.7);
    std::printf("%s\n", Check.Summary().c_str());
    fs::remove_all(Work);
    return Check.ExitCode();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "benchmark failed: %s\n", E.what());
    fs::remove_all(Work);
    return 1;
  }
  fs::remove_all(Work);
  return 0;
}
