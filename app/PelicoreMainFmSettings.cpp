// The window's settings: what it reads from Pelicore.ini when first shown
// and writes when closed, and its outer position and size, which the file
// keeps frame included.
#include "app/PelicoreMainFm.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QWindow>

#include "app/QtText.h"
#include "app/SettingsNames.h"
#include "platform/Application.h"
#include "platform/IniFile.h"
#include "platform/Strings.h"

namespace pelicore {

void TPelicoreMainForm::FormShow(QObject*) {
  namespace Key = SettingsKey;
  IniFileName = Application().ProgramFolder() + SettingsFileBaseName;
  TIniFile Ini(IniFileName);
  if (!Ini.Exists()) {
    // A first start: the account of the demo mailbox that scripts/run.sh
    // starts beside the window (tools/pelicore-demo-pop3), so that the
    // program can be tried at once. A settings file of the user's own always
    // wins.
    HostEdit->setText(QStringLiteral("127.0.0.1"));
    UserIDEdit->setText(QStringLiteral("demo"));
    PasswordEdit->setText(QStringLiteral("demo"));
    PortEdit->setText(QStringLiteral("11110"));
    return;
  }
  SetOuterTop(Ini.ReadInteger(WindowSection, Key::Top, OuterTop()));
  SetOuterLeft(Ini.ReadInteger(WindowSection, Key::Left, OuterLeft()));
  SetOuterHeight(Ini.ReadInteger(WindowSection, Key::Height, OuterHeight()));
  SetOuterWidth(Ini.ReadInteger(WindowSection, Key::Width, OuterWidth()));
  SaveDataCheckBox->setChecked(Ini.ReadBool(WindowSection, Key::SaveAccount, true));
  HostEdit->setText(Q(Ini.ReadString(AccountSection, Key::Host, "")));
  UserIDEdit->setText(Q(Ini.ReadString(AccountSection, Key::UserID, "")));
  PasswordEdit->setText(Q(Ini.ReadString(AccountSection, Key::Password, "")));
  PortEdit->setText(Q(IntToStr(Ini.ReadInteger(AccountSection, Key::Port, DefaultPop3Port))));
}

void TPelicoreMainForm::FormClose(QObject*, TCloseAction&) {
  namespace Key = SettingsKey;
  if (IniFileName.empty()) return;  // never shown: nothing was read
  TIniFile Ini(IniFileName);
  Ini.WriteInteger(WindowSection, Key::Top, OuterTop());
  Ini.WriteInteger(WindowSection, Key::Left, OuterLeft());
  Ini.WriteInteger(WindowSection, Key::Height, OuterHeight());
  Ini.WriteInteger(WindowSection, Key::Width, OuterWidth());
  const bool SaveAccount = SaveDataCheckBox->isChecked();
  Ini.WriteBool(WindowSection, Key::SaveAccount, SaveAccount);
  if (!SaveAccount) return;
  Ini.WriteString(AccountSection, Key::Host, FromQ(HostEdit->text()));
  Ini.WriteString(AccountSection, Key::UserID, FromQ(UserIDEdit->text()));
  Ini.WriteString(AccountSection, Key::Password, FromQ(PasswordEdit->text()));
  Ini.WriteInteger(AccountSection, Key::Port, StrToInt(FromQ(PortEdit->text())));
}

QSize TPelicoreMainForm::FrameExtra() const { return frameGeometry().size() - geometry().size(); }

int TPelicoreMainForm::OuterLeft() const { return frameGeometry().x(); }
int TPelicoreMainForm::OuterTop() const { return frameGeometry().y(); }
int TPelicoreMainForm::OuterWidth() const { return frameGeometry().width(); }
int TPelicoreMainForm::OuterHeight() const { return frameGeometry().height(); }

// move() places a window by its frame.
void TPelicoreMainForm::SetOuterLeft(int Value) { move(Value, pos().y()); }
void TPelicoreMainForm::SetOuterTop(int Value) { move(pos().x(), Value); }

void TPelicoreMainForm::SetOuterWidth(int Value) {
  FPendingOuterSize = QSize(Value, OuterHeight());
  FOuterSizePending = FrameExtra().isNull();
  resize(Value - FrameExtra().width(), height());
}

void TPelicoreMainForm::SetOuterHeight(int Value) {
  FPendingOuterSize = QSize(OuterWidth(), Value);
  FOuterSizePending = FrameExtra().isNull();
  resize(width(), Value - FrameExtra().height());
}

void TPelicoreMainForm::ApplyPendingOuterSize() {
  if (!FOuterSizePending || windowHandle() == nullptr) return;
  const QSize Extra = FrameExtra();
  if (Extra.isNull()) return;
  FOuterSizePending = false;
  resize(FPendingOuterSize - Extra);
}

void TPelicoreMainForm::moveEvent(QMoveEvent* Event) {
  QMainWindow::moveEvent(Event);
  ApplyPendingOuterSize();
}

void TPelicoreMainForm::resizeEvent(QResizeEvent* Event) {
  QMainWindow::resizeEvent(Event);
  ApplyPendingOuterSize();
}

}  // namespace pelicore
