// The window's Get summary over a distant link: 200 messages from the
// private Dovecot through a loopback proxy that delivers each direction D ms
// late (bench/support/DelayProxy.h, D = 25 by default), on Qt's offscreen
// platform. Per round: the window's command from trigger to return, with a
// timer ticking every millisecond on the window's thread (the longest gap
// between two ticks is how long the window could not repaint or take
// input), against the link's floor, a bare client that sends every TOP and
// LIST at once and reads the replies (the summaries alone, as the command).
//
//   app_window_summary_bench [messages=200] [rounds=5] [delay-ms=25]

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/MessageBoxes.h"
#include "app/PelicoreMainFm.h"
#include "bench/support/BareClient.h"
#include "bench/support/DelayProxy.h"
#include "bench/support/GapWatch.h"
#include "bench/support/Measure.h"
#include "platform/Application.h"
#include "pop3/NMpop3.h"
#include "tests/pop3/support/DovecotServer.h"

using namespace pelicore;
using Clock = std::chrono::steady_clock;

namespace {

using pelicore::bench::GapWatch;

class QuietBoxes : public TMessageBoxes {
 public:
  void ShowMessage(const std::string& Text) override { Failures.push_back(Text); }
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  // No certificate is in question against the bench's plain server.
  bool AskYesNoWarning(const std::string& Text, const std::string&) override {
    Failures.push_back(Text);
    return false;
  }
  void ShowError(const std::string& Text) override { Failures.push_back(Text); }
  std::vector<std::string> Failures;
};

std::vector<std::string> Messages(int Count) {
  std::vector<std::string> M;
  for (int I = 1; I <= Count; ++I)
    M.push_back("Subject: Message " + std::to_string(I) + "\nFrom: bench@example.test\nMessage-ID: <" +
                std::to_string(I) + "@bench.example.test>\n\nA small body.\n");
  return M;
}

// Seconds of the window's Get summary; Gap gets the longest gap in ms.
double WindowPass(int Port, int Count, double& Gap) {
  QuietBoxes Boxes;
  auto Form = std::make_unique<TPelicoreMainForm>(Boxes);
  Form->show();
  Application().ProcessMessages();
  Form->HostEdit->setText("127.0.0.1");
  Form->PortEdit->setText(QString::number(Port));
  Form->UserIDEdit->setText("bench");
  Form->PasswordEdit->setText("bench");
  Form->ConnectAction->trigger();
  if (!Boxes.Failures.empty()) throw std::runtime_error("connect: " + Boxes.Failures[0]);
  double Seconds = 0;
  {
    GapWatch Watch;
    const auto Start = Clock::now();
    Form->GetSummaryAction->trigger();
    Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    Gap = Watch.LongestMs();
  }
  if (!Boxes.Failures.empty()) throw std::runtime_error("summary: " + Boxes.Failures[0]);
  QTreeWidgetItem* Last = Form->MailListView->topLevelItem(Count - 1);
  if (!Last || Last->text(4) != QString::fromStdString("<" + std::to_string(Count) + "@bench.example.test>"))
    throw std::runtime_error("the last row is not summarised");
  Form->DisconnectAction->trigger();
  return Seconds;
}

// The floor: every command at once after the login, the summaries alone.
double FloorPass(int Port, int Count, int& Right) {
  bench::BareClient C(Port);
  C.LogIn("bench", "bench");
  const auto Start = Clock::now();
  std::string Batch;
  for (int N = 1; N <= Count; ++N)
    Batch += (N > 1 ? "\r\n" : "") + ("TOP " + std::to_string(N) + " 0\r\nLIST " + std::to_string(N));
  C.Send(Batch);
  Right = 0;
  for (int N = 1; N <= Count; ++N) {
    const bool Status = C.Line().starts_with("+OK");
    const bool Top = C.ReadToDot("Message-ID: <" + std::to_string(N) + "@bench.example.test>\r\n") && Status;
    if (Top && C.Line().starts_with("+OK " + std::to_string(N) + " ")) ++Right;
  }
  const double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
  C.Quit();
  return Seconds;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  const int Count = argc > 1 ? std::atoi(argv[1]) : 200;
  const int Rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int Delay = argc > 3 ? std::atoi(argv[3]) : 25;
  if (test::DovecotServer::BinaryPath().empty()) {
    std::printf("dovecot is not installed (package dovecot-pop3d); nothing to measure\n");
    return 0;
  }
  bench::Checks Check;
  try {
    test::DovecotServer Server;
    Server.AddUser("bench", "bench", Messages(Count));
    Server.Start();
    const std::string Folder = std::filesystem::temp_directory_path() / "pelicore-window-summary-bench";
    std::filesystem::create_directories(Folder);
    Application().SetProgramFolder(Folder);
    bench::DelayProxy Proxy(Server.Port(), std::chrono::milliseconds(Delay));
    bench::Samples Window, Floor, Gaps;
    for (int R = 0; R < Rounds; ++R) {
      double Gap = 0;
      Window.Add(WindowPass(Proxy.Port(), Count, Gap));
      Gaps.Add(Gap / 1000);
      int Right = 0;
      Floor.Add(FloorPass(Proxy.Port(), Count, Right));
      Check.Expect(Right == Count, "floor: " + std::to_string(Right) + " summaries right");
    }
    std::filesystem::remove_all(Folder);
    std::printf(
        "the window's Get summary of %d messages through a proxy delaying each direction %d ms, "
        "%d rounds taking turns; median (fastest-slowest)\n",
        Count, Delay, Rounds);
    std::printf("  window:  %.3f s (%.3f-%.3f), longest gap %.1f ms (%.1f-%.1f)\n", Window.Median(), Window.Min(),
                Window.Max(), 1000 * Gaps.Median(), 1000 * Gaps.Min(), 1000 * Gaps.Max());
    std::printf("  floor:   %.3f s (%.3f-%.3f)\n", Floor.Median(), Floor.Min(), Floor.Max());
    std::printf("  the window takes %s x the floor's time (target 2); longest gap target 50 ms\n",
                bench::RatioText(Window, Floor).c_str());
  } catch (const std::exception& E) {
    std::fprintf(stderr, "benchmark failed: %s\n", E.what());
    return 1;
  }
  std::printf("%s\n", Check.Summary().c_str());
  return Check.ExitCode();
}
