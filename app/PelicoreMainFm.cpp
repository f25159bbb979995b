// The main window: its life, the commands and their waits, and the
// reactions to the POP3 component's events. Its controls and menus are made
// in PelicoreMainFmLayout.cpp, its settings kept in PelicoreMainFmSettings.cpp.
#include "app/PelicoreMainFm.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "app/LogEdit.h"
#include "app/MessageBoxes.h"
#include "app/PelicoreAbout.h"
#include "app/PelicoreFont.h"
#include "app/QtText.h"
#include "app/SecurityIndicator.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "pop3/NMpop3.h"

namespace pelicore {

namespace {

// The status line after a command that the user ended with Cancel or Esc.
constexpr const char* kCanceledStatus = "キャンセルしました";

}  // namespace

TPelicoreMainForm::TPelicoreMainForm(TMessageBoxes& Boxes) : QMainWindow(nullptr), FBoxes(Boxes) {
  setObjectName(QStringLiteral("PelicoreMainForm"));
  setWindowTitle(QStringLiteral("Pelicore2000"));
  setWindowIcon(QPixmap::fromImage(ProgramPicture()));
  setFont(PelicoreFont());
  CreateControls();
  CreateActions();
  CreateMenus();
  CreatePop3();
  move(224, 112);
  resize(639, 378);
  FOuterSizePending = true;
  FPendingOuterSize = QSize(639, 378);
}

// NMPOP3 goes first (a member, freed before the child widgets): a live
// connection is closed without QUIT and without the disconnect event.
TPelicoreMainForm::~TPelicoreMainForm() = default;

void TPelicoreMainForm::RunCommand(void (TPelicoreMainForm::*Handler)(QObject*), QObject* Sender, bool TalksToServer) {
  // The component would ignore a second operation, but the command around
  // it would go on with the results of the first.
  if (TalksToServer && FServerCommand) return;
  if (TalksToServer) {
    FServerCommand = true;
    FCanceled = false;
    ShowWaiting(true);
  }
  ++FCommandDepth;
  Guarded([&] {
    try {
      (this->*Handler)(Sender);
    } catch (...) {
      // Nothing waits any more: no Cancel beside the error box.
      if (TalksToServer) ShowWaiting(false);
      // The window was closed during the command's wait, which ended it;
      // that end is no error worth a box.
      if (FClosing) return;
      // The user ended the wait: what follows from that (the abort error,
      // or a later step finding the session closed) is no failure to show.
      // The disconnect event has already set the actions and the rows.
      if (TalksToServer && FCanceled) {
        SetStatus(kCanceledStatus);
        return;
      }
      throw;
    }
  });
  --FCommandDepth;
  if (TalksToServer) {
    FServerCommand = false;
    // A cancel that came after the last wait had ended must not end the
    // next command's first wait.
    if (FCanceled) NMPOP3->Canceled = false;
    ShowWaiting(false);
  }
}

void TPelicoreMainForm::ShowWaiting(bool Waiting) {
  CancelAction->setEnabled(Waiting);
  CancelButton->setVisible(Waiting);
  if (!Waiting) ProgressBar->hide();
}

void TPelicoreMainForm::WithoutCancel(const std::function<void()>& ShowBox) {
  // A local class has the access of the function it is in.
  struct Restore {
    TPelicoreMainForm& Form;
    bool Waiting;
    ~Restore() {
      if (Waiting && Form.FServerCommand) Form.ShowWaiting(true);
    }
  } Restored{*this, CancelAction->isEnabled()};
  ShowWaiting(false);
  ShowBox();
}

void TPelicoreMainForm::CancelActionExecute(QObject*) {
  if (!FServerCommand || !CancelAction->isEnabled()) return;
  FCanceled = true;
  NMPOP3->Abort();
}

void TPelicoreMainForm::CreatePop3() {
  NMPOP3 = MakeComponent<TNMPOP3>(nullptr);
  NMPOP3->Name = "NMPOP3";
  NMPOP3->Port = 110;
  NMPOP3->ReportLevel = 0;
  NMPOP3->Parse = false;
  NMPOP3->DeleteOnRead = false;
  BindPop3Events(true);
}

void TPelicoreMainForm::BindPop3Events(bool Bind) {
  TNMPOP3& P = *NMPOP3;
  if (!Bind) {
    P.OnConnect = nullptr;
    P.OnDisconnect = nullptr;
    P.OnConnectionFailed = nullptr;
    P.OnList = nullptr;
    P.OnRetrieveStart = nullptr;
    P.OnRetrieveEnd = nullptr;
    return;
  }
  P.OnConnect = [this](TComponent* Sender) { NMPOP3Connect(Sender); };
  P.OnDisconnect = [this](TComponent* Sender) { NMPOP3Disconnect(Sender); };
  P.OnConnectionFailed = [this](TComponent* Sender) { NMPOP3ConnectionFailed(Sender); };
  P.OnList = [this](std::int32_t Msg, std::int32_t Size) { NMPOP3List(Msg, Size); };
  P.OnRetrieveStart = [this](TComponent* Sender) { NMPOP3RetrieveStart(Sender); };
  P.OnRetrieveEnd = [this](TComponent* Sender) { NMPOP3RetrieveEnd(Sender); };
}

void TPelicoreMainForm::SetStatus(const std::string& Status) {
  StateLabel->setText(Q(Status));
  const QSize Hint = StateLabel->sizeHint();
  StateLabel->resize(qMax(167, Hint.width()), qMax(12, Hint.height()));
}

void TPelicoreMainForm::ShowConnectedActions(bool Connected) {
  GetSummaryAction->setEnabled(Connected);
  DisconnectAction->setEnabled(Connected);
  ConnectAction->setEnabled(!Connected);
  DeleteMailAction->setEnabled(Connected);
  DownloadMailAction->setEnabled(Connected);
}

void TPelicoreMainForm::ConnectActionExecute(QObject*) {
  NMPOP3->Host = FromQ(HostEdit->text());
  NMPOP3->UserID = FromQ(UserIDEdit->text());
  NMPOP3->Password = FromQ(PasswordEdit->text());
  NMPOP3->Port = StrToInt(FromQ(PortEdit->text()));
  ConnectWithCertificateTrust(*NMPOP3, FBoxes, FTrust, IniFileName, SaveDataCheckBox->isChecked());
}

void TPelicoreMainForm::DisconnectActionExecute(QObject*) { NMPOP3->Disconnect(); }

void TPelicoreMainForm::AboutActionExecute(QObject*) {
  std::unique_ptr<TAboutBox> Box(new TAboutBox(this));
  AboutBox = Box.get();
  struct Forget {
    TAboutBox*& Variable;
    ~Forget() { Variable = nullptr; }
  } ForgetOnExit{AboutBox};
  Box->exec();
}

void TPelicoreMainForm::NMPOP3Connect(TComponent*) {
  // The component raises this event even when the server refused STAT and
  // the connection is already closed again; the window then stays in the
  // disconnected state and the error that follows tells why.
  if (!NMPOP3->Connected) return;
  ShowConnectedActions(true);
  Memo1->clear();
  SetStatus(ConnectedStatus(*NMPOP3));
  ShowSecurity(*SecurityLabel, *NMPOP3);
  NMPOP3->List();
}

void TPelicoreMainForm::NMPOP3Disconnect(TComponent*) {
  ShowConnectedActions(false);
  MailListView->clear();
  SecurityLabel->hide();
  SetStatus("切断されました。");
}

void TPelicoreMainForm::NMPOP3ConnectionFailed(TComponent*) {
  // After the user's own cancel the attempt failed as asked: no box. A
  // certificate the user may still accept: the question comes instead.
  const bool QuestionFollows =
      CertificateMayBeAccepted(NMPOP3->TlsFailureReason()) && !NMPOP3->TlsPeerFingerprint().empty();
  if (!FCanceled && !QuestionFollows) WithoutCancel([this] { FBoxes.ShowMessage("接続に失敗しました"); });
  SetStatus("接続に失敗しました");
}

void TPelicoreMainForm::NMPOP3RetrieveStart(TComponent*) { SetStatus("メッセージを取得しています"); }

void TPelicoreMainForm::NMPOP3RetrieveEnd(TComponent*) { SetStatus("メッセージを取得しました"); }

void TPelicoreMainForm::showEvent(QShowEvent* Event) {
  if (!FShown && !Event->spontaneous()) {
    FShown = true;
    Guarded([this] { FormShow(this); });
  }
  QMainWindow::showEvent(Event);
  ApplyPendingOuterSize();
}

void TPelicoreMainForm::closeEvent(QCloseEvent* Event) {
  TCloseAction Action = TCloseAction::Hide;
  bool KeepOpen = false;
  try {
    FormClose(this, Action);
  } catch (const EConvertError&) {
    // A port the user can correct: the window stays open for it.
    Application().HandleException(std::current_exception());
    KeepOpen = true;
  } catch (...) {
    // The file cannot be written at all; keeping the window open would leave
    // no way to close it, so the close completes after the error box.
    Application().HandleException(std::current_exception());
  }
  if (KeepOpen || Action == TCloseAction::None) {
    Event->ignore();
    return;
  }
  Event->accept();
  if (FCommandDepth > 0) {
    // A command still waits for the server inside this close. Without the
    // window nobody could end that wait (the window sets no time-out), so
    // end it here, without QUIT and without raising further events.
    FClosing = true;
    BindPop3Events(false);
    NMPOP3->Abort();
  }
}

}  // namespace pelicore
