// What the window shows while a command waits for the server, and the way out
// of a wait: the download's progress bar, Esc and the Cancel button.
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "tests/app/ScriptedWindow.h"

namespace pelicore::test {
namespace {

class WaitsTest : public ScriptedWindowTest {
 protected:
  void SetUp() override {
    ScriptedWindowTest::SetUp();
    Open();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  }
  // Presses Esc at the first read of the next command that has to wait.
  void EscAtTheFirstWait() {
    Form->NMPOP3->ReportLevel = 8;
    Form->NMPOP3->OnStatus = [this](TComponent*, const std::string& Text) {
      if (Pressed || !Text.starts_with("Read")) return;
      Pressed = true;
      QTimer::singleShot(0, Form.get(), [this] { QTest::keyClick(Form->MailListView, Qt::Key_Escape); });
    };
  }
  bool Waiting() const { return Form->CancelButton->isVisible() || Form->CancelAction->isEnabled(); }

  bool Pressed = false;
};

// A slow server: the second half of the body comes only once the bar has
// shown the first.
TEST_F(WaitsTest, DownloadShowsItsProgressAndHidesItAtTheEnd) {
  const std::string Header = HeaderOf(1);
  const std::string Body(std::size_t{10} * 1000, 'b');
  std::string Wire = Header;
  for (std::size_t I = 0; I < Body.size(); I += 100) Wire += Body.substr(I, 98) + "\r\n";
  Login({static_cast<int>(Wire.size())});
  Client("RETR 1\r\n");
  Server("+OK\r\n" + Header);
  const std::string Rest = Wire.substr(Header.size()) + ".\r\n";
  Peer.Send(Rest.substr(0, Rest.size() / 2)).WaitForSignal().Send(Rest.substr(Rest.size() / 2));
  Peer.ExpectClose();
  ConnectToPeer();
  EXPECT_FALSE(Form->ProgressBar->isVisible());
  Select(0);

  std::vector<int> Seen;  // the bar's values while shown
  bool Signalled = false;
  QTimer Watch;
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    if (!Form->ProgressBar->isVisible()) return;
    Seen.push_back(Form->ProgressBar->value());
    if (!Signalled && Seen.back() > 0) {
      Signalled = true;
      Render("pelicore-progress.png");
      Peer.Signal();
    }
  });
  Watch.start(10);
  Form->DownloadMailAction->trigger();
  Watch.stop();

  EXPECT_TRUE(Boxes.Shown.empty());
  EXPECT_FALSE(Form->ProgressBar->isVisible());
  EXPECT_FALSE(Waiting());
  ASSERT_FALSE(Seen.empty());
  EXPECT_EQ(Form->ProgressBar->maximum(), static_cast<int>(Wire.size()));
  EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
  EXPECT_TRUE(std::any_of(Seen.begin(), Seen.end(), [&](int V) { return V > 0 && V < static_cast<int>(Wire.size()); }))
      << "some value between nothing and all";
  Form.reset();
  Verify();
}

// Esc or Cancel ends each kind of wait through the component's abort: no box
// (none at all beside a question), the status line says so, the connection
// is closed, nothing is written, and the next connect works.
TEST_F(WaitsTest, CancelEndsAStalledWaitQuietlyAndLeavesAUsableWindow) {
  struct Case {
    const char* Name;
    std::function<void(test::Dialogue&)> Script;  // up to the stall
    std::function<void(test::Dialogue&)> Run;
    std::vector<ShownBox> Shown;  // the boxes the command itself shows
  } Cases[] = {
      {"connect still under way",
       [](test::Dialogue&) {},
       [this](test::Dialogue& D) {
         // The button, as the connect starts waiting for the TCP connection;
         // a plain box would say that the connection failed.
         Form->NMPOP3->ReportLevel = 8;
         Form->NMPOP3->OnStatus = [this](TComponent*, const std::string& Text) {
           if (Pressed || Text != "Timer On") return;
           Pressed = true;
           Form->CancelButton->click();
         };
         ConnectTo(D);
       },
       {}},
      {"connect that is never greeted",
       [](test::Dialogue&) {},
       [this](test::Dialogue& D) {
         EscAtTheFirstWait();
         ConnectTo(D);
       },
       {}},
      {"summary that stops half-way",
       [](test::Dialogue& D) {
         ScriptLogin(D, {1}, {100});
         D.Client("TOP 1 0\r\n").Server("+OK\r\nSubject: S1\r\n");
       },
       [this](test::Dialogue& D) {
         ConnectTo(D);
         EscAtTheFirstWait();
         Form->GetSummaryAction->trigger();
       },
       {}},
      {"download that stops half-way",
       [](test::Dialogue& D) {
         ScriptLogin(D, {1}, {100});
         D.Client("RETR 1\r\n").Server("+OK\r\n" + HeaderOf(1) + "the first line\r\nthe sec");
       },
       [this](test::Dialogue& D) {
         ConnectTo(D);
         Select(0);
         EscAtTheFirstWait();
         Form->DownloadMailAction->trigger();
       },
       {}},
      {"delete, after its question",
       [](test::Dialogue& D) {
         ScriptLogin(D, {1}, {100});
         D.Client("DELE 1\r\n");
       },
       [this](test::Dialogue& D) {
         ConnectTo(D);
         Select(0);
         Boxes.Answers = {true};
         EscAtTheFirstWait();
         Form->DeleteMailAction->trigger();
       },
       {{"question", "現在選択中のメールを削除してよろしいですか？", "削除確認"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    test::Dialogue D;
    Boxes.Shown.clear();
    Pressed = false;
    Form->NMPOP3->OnStatus = nullptr;
    C.Script(D);
    D.ExpectClose();
    bool CancelBesideABox = false;
    Boxes.WhileShown = [&](const ShownBox&) { CancelBesideABox = CancelBesideABox || Waiting(); };
    C.Run(D);
    Boxes.WhileShown = nullptr;
    EXPECT_TRUE(Pressed);
    EXPECT_EQ(Boxes.Shown, C.Shown);
    EXPECT_FALSE(CancelBesideABox);
    EXPECT_EQ(Status(), "キャンセルしました");
    EXPECT_EQ(Actions(), Disconnected);
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(Waiting());
    EXPECT_FALSE(Form->ProgressBar->isVisible());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Temp.Path()), {}), 0) << "no file";
    D.Verify();
  }

  // The cancel is spent: the next connect and summary run to their end.
  test::Dialogue D;
  Boxes.Shown.clear();
  ScriptLogin(D, {1}, {100});
  D.Client("TOP 1 0\r\n").Server("+OK\r\n" + HeaderOf(1) + ".\r\n");
  D.Client("LIST 1\r\n").Server("+OK 1 100\r\n");
  D.ExpectClose();
  Form->NMPOP3->OnStatus = nullptr;
  ConnectTo(D);
  Form->GetSummaryAction->trigger();
  EXPECT_TRUE(Boxes.Shown.empty());
  EXPECT_EQ(Actions(), "010111");
  Form.reset();
  D.Verify();
}

// A time-out ends the wait as a cancel does, but the user asked for nothing:
// the error box tells what happened.
TEST_F(WaitsTest, ATimeOutKeepsItsErrorBox) {
  Peer.ExpectClose();  // no greeting
  Start();
  Form->NMPOP3->TimeOut = 200;
  Connect("127.0.0.1", Port(), "user", "pw");
  ASSERT_EQ(Boxes.Shown.size(), 1u);
  EXPECT_EQ(Boxes.Shown[0].Kind, "error");
  EXPECT_EQ(Status(), "切断されました。");
  EXPECT_EQ(Actions(), Disconnected);
  EXPECT_FALSE(Waiting());
  Verify();
}

// Nothing waits: Esc and the (hidden) Cancel do nothing, and leave nothing
// behind that would end the next command's wait.
TEST_F(WaitsTest, CancelWhileNothingWaitsDoesNothing) {
  Login({100});
  Summary(1);
  Peer.ExpectClose();
  ConnectToPeer();
  EXPECT_FALSE(Waiting());
  QTest::keyClick(Form->MailListView, Qt::Key_Escape);
  Form->CancelActionExecute(Form.get());
  Form->CancelButton->click();
  EXPECT_FALSE(Form->NMPOP3->Canceled);
  EXPECT_EQ(Actions(), Connected);
  Form->GetSummaryAction->trigger();
  EXPECT_TRUE(Boxes.Shown.empty());
  EXPECT_EQ(Actions(), "010111");
  Form.reset();
  Verify();
}

}  // namespace
}  // namespace pelicore::test
