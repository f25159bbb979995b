// The window's controls, actions and menus, placed and named as designed.
#include "app/PelicoreMainFm.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/LogEdit.h"
#include "app/PelicoreFont.h"
#include "app/PlainToolTips.h"
#include "app/SecurityIndicator.h"
#include "platform/Application.h"

namespace pelicore {

namespace {

// Handed to TLogEdit as the log's limit (131072 = 128 × 1024).
constexpr int MemoMaxLength = 131072;

// A label positioned as designed that grows to its text, so that glyphs of
// the substitute font are never cut. Plain text: the status line can show
// what a server or the file system named.
QLabel* NewLabel(QWidget* Parent, const char* Caption, int Left, int Top, int Width, int Height) {
  // Each side takes the larger of the designed size and the text's size hint: a label designed
  // 66×12 whose text needs 80×14 becomes 80×14, and a shorter text keeps 66×12.
  auto* Label = new QLabel(QString::fromUtf8(Caption), Parent);
  Label->setTextFormat(Qt::PlainText);
  const QSize Hint = Label->sizeHint();
  Label->setGeometry(Left, Top, qMax(Width, Hint.width()), qMax(Height, Hint.height()));
  return Label;
}

// Every edit gets the same 121×20 box; only its position and object name differ.
QLineEdit* NewEdit(QWidget* Parent, const char* Name, int Left, int Top) {
  auto* Edit = new QLineEdit(Parent);
  Edit->setObjectName(QString::fromLatin1(Name));
  Edit->setGeometry(Left, Top, 121, 20);
  return Edit;
}

}  // namespace

// Stacks the mailbox list, which takes all spare height, over a panel fixed at 144 pixels whose
// children sit at fixed pixel positions. Must run before CreateActions, which connects
// CancelButton.
void TPelicoreMainForm::CreateControls() {
  auto* Client = new QWidget(this);
  auto* Layout = new QVBoxLayout(Client);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  setCentralWidget(Client);

  MailListView = new QTreeWidget(Client);
  MailListView->setObjectName(QStringLiteral("MailListView"));
  // A flat list with single-row selection that the user can neither sort nor edit, so rows stay in
  // the order they are inserted.
  MailListView->setRootIsDecorated(false);
  MailListView->setItemsExpandable(false);
  MailListView->setUniformRowHeights(true);
  MailListView->setSelectionMode(QAbstractItemView::SingleSelection);
  MailListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  MailListView->setSortingEnabled(false);
  MailListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The Subject and From tooltips are server text.
  MailListView->setItemDelegate(new TPlainToolTipDelegate(MailListView));
  MailListView->setHeaderLabels({QStringLiteral("No."), QStringLiteral("Size"), QStringLiteral("Subject"),
                                 QStringLiteral("From"), QStringLiteral("MessageID")});
  // One width per header label; the loop bound 5 must match both this array and the five labels.
  const int Widths[] = {50, 50, 300, 150, 70};
  for (int Column = 0; Column < 5; ++Column) MailListView->setColumnWidth(Column, Widths[Column]);
  // Without this, the MessageID column would stretch to fill the list instead of keeping its 70
  // pixels.
  MailListView->header()->setStretchLastSection(false);
  MailListView->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  // Stretch 1 gives the list every pixel of height that the fixed panel does not take.
  Layout->addWidget(MailListView, 1);

  Panel1 = new QFrame(Client);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setFixedHeight(144);
  Layout->addWidget(Panel1);

  // Rows are 24 pixels apart (16, 40, 64, 88), and each edit starts 4 pixels above its label, so
  // the 12-pixel text is centred on the 20-pixel field (both centres at 22 on the first row).
  Label1 = NewLabel(Panel1, "サーバー名：", 8, 16, 66, 12);
  HostEdit = NewEdit(Panel1, "HostEdit", 80, 12);
  Label2 = NewLabel(Panel1, "ユーザー名：", 8, 40, 66, 12);
  UserIDEdit = NewEdit(Panel1, "UserIDEdit", 80, 36);
  Label3 = NewLabel(Panel1, "パスワード：", 8, 64, 60, 12);
  PasswordEdit = NewEdit(Panel1, "PasswordEdit", 80, 60);
  PasswordEdit->setEchoMode(QLineEdit::Password);
  // The platform's mask character would be a bullet; the window shows "*".
  PasswordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
  Label4 = NewLabel(Panel1, "ポート番号：", 8, 88, 61, 12);
  PortEdit = NewEdit(Panel1, "PortEdit", 80, 84);
  // The standard POP3 port; FormShow replaces it with 11110 on a first start, or with the stored
  // port.
  PortEdit->setText(QStringLiteral("110"));

  SaveDataCheckBox = new QCheckBox(QStringLiteral("ユーザー設定の保存"), Panel1);
  SaveDataCheckBox->setObjectName(QStringLiteral("SaveDataCheckBox"));
  SaveDataCheckBox->setGeometry(40, 112, 129, 17);
  // FormShow sets this from the settings file, defaulting to checked; when it is unchecked,
  // FormClose writes no account fields.
  SaveDataCheckBox->setChecked(true);

  Memo1 = new TLogEdit(Panel1, MemoMaxLength);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(208, 8, 409, 89);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab moves focus on to the next control instead of typing a tab into the log.
  Memo1->setTabChangesFocus(true);

  GroupBox1 = new QGroupBox(QStringLiteral("状態"), Panel1);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(312, 96, 297, 41);
  // The coordinates are relative to GroupBox1, so within the panel the label sits at 328, 116.
  StateLabel = NewLabel(GroupBox1, "ここに通信状態が表示されます。", 16, 20, 167, 12);
  StateLabel->setObjectName(QStringLiteral("StateLabel"));

  SecurityLabel = NewSecurityLabel(Panel1);
  // In the free corner between the log and the status frame.
  ProgressBar = new QProgressBar(Panel1);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  // The bar spans 208–306 across and 101–115 down, and the button below it spans 117–139, inside
  // the panel's 144-pixel height; both start hidden until a command waits.
  ProgressBar->setGeometry(208, 101, 98, 14);
  ProgressBar->setTextVisible(false);
  ProgressBar->hide();
  CancelButton = new QPushButton(QStringLiteral("キャンセル"), Panel1);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->setGeometry(208, 117, 98, 22);
  // Clicking Cancel leaves keyboard focus where it was, in the list or in an edit.
  CancelButton->setFocusPolicy(Qt::NoFocus);
  CancelButton->hide();

  setTabOrder(MailListView, HostEdit);
  setTabOrder(HostEdit, UserIDEdit);
  setTabOrder(UserIDEdit, PasswordEdit);
  setTabOrder(PasswordEdit, PortEdit);
  setTabOrder(PortEdit, SaveDataCheckBox);
  setTabOrder(SaveDataCheckBox, Memo1);
}

// Each action goes onto the window and into ActionList1, so ActionList1 holds exactly the actions
// built here: the six commands and never CancelAction.
QAction* TPelicoreMainForm::NewAction(const char* Name, const char* Category, const char* Caption, int Key,
                                      bool Enabled) {
  auto* Action = new QAction(QString::fromUtf8(Caption), this);
  Action->setObjectName(QString::fromLatin1(Name));
  Action->setProperty("category", QString::fromUtf8(Category));
  if (Key != 0) Action->setShortcut(QKeySequence(Key));
  // The key fires anywhere inside this window, but not while another top-level window has the
  // focus.
  Action->setShortcutContext(Qt::WindowShortcut);
  Action->setEnabled(Enabled);
  // Added to the window too, so that its key works wherever the focus is.
  addAction(Action);
  ActionList1.append(Action);
  return Action;
}

// Server commands start disabled except Connect; About starts enabled.
void TPelicoreMainForm::CreateActions() {
  ConnectAction = NewAction("ConnectAction", "サーバー", "メールサーバーに接続(&C)", 0, true);
  DisconnectAction = NewAction("DisconnectAction", "サーバー", "メールサーバーから切断(&D)", 0, false);
  GetSummaryAction = NewAction("GetSummaryAction", "サーバー", "概要情報の取得(&G)", 0, false);
  DeleteMailAction = NewAction("DeleteMailAction", "メール操作", "選択されたメールの削除(&D)", Qt::Key_Delete, false);
  DownloadMailAction = NewAction("DownloadMailAction", "メール操作", "メールのダウンロード(&G)", Qt::Key_Insert, false);
  AboutAction = NewAction("AboutAction", "", "バージョン情報(&A)", Qt::Key_F12, true);
  // Not one of the six: on no menu, and not in ActionList1.
  CancelAction = new QAction(QStringLiteral("キャンセル"), this);
  CancelAction->setObjectName(QStringLiteral("CancelAction"));
  CancelAction->setShortcut(QKeySequence(Qt::Key_Escape));
  CancelAction->setShortcutContext(Qt::WindowShortcut);
  CancelAction->setEnabled(false);
  addAction(CancelAction);
  // Cancel goes through Guarded alone and not through RunCommand, so it is not turned away while a
  // server command waits, which is exactly when it has to run.
  connect(CancelAction, &QAction::triggered, this, [this] { Guarded([this] { CancelActionExecute(CancelAction); }); });
  connect(CancelButton, &QPushButton::clicked, CancelAction, &QAction::trigger);

  // TalksToServer is true for the five server commands and false only for About, so RunCommand
  // lets About open while a server command waits.
  auto Bind = [this](QAction* Action, void (TPelicoreMainForm::*Handler)(QObject*), bool TalksToServer) {
    connect(Action, &QAction::triggered, this,
            [this, Action, Handler, TalksToServer] { RunCommand(Handler, Action, TalksToServer); });
  };
  Bind(ConnectAction, &TPelicoreMainForm::ConnectActionExecute, true);
  Bind(DisconnectAction, &TPelicoreMainForm::DisconnectActionExecute, true);
  Bind(GetSummaryAction, &TPelicoreMainForm::GetSummaryActionExecute, true);
  Bind(DeleteMailAction, &TPelicoreMainForm::DeleteMailActionExecute, true);
  Bind(DownloadMailAction, &TPelicoreMainForm::DownloadMailActionExecute, true);
  Bind(AboutAction, &TPelicoreMainForm::AboutActionExecute, false);
}

void TPelicoreMainForm::CreateMenus() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  setMenuBar(MainMenu1);
  // Menus are windows of their own and take no font from the main window.
  S1 = MainMenu1->addMenu(QStringLiteral("サーバー(&S)"));
  S1->setObjectName(QStringLiteral("S1"));
  S1->setFont(PelicoreFont());
  S1->addAction(ConnectAction);
  S1->addAction(DisconnectAction);
  N1 = S1->addSeparator();
  S1->addAction(GetSummaryAction);
  M1 = MainMenu1->addMenu(QStringLiteral("メール(&M)"));
  M1->setObjectName(QStringLiteral("M1"));
  M1->setFont(PelicoreFont());
  M1->addAction(DeleteMailAction);
  M1->addAction(DownloadMailAction);
  MainMenu1->addAction(AboutAction);  // About1: a command on the bar itself
}

}  // namespace pelicore
