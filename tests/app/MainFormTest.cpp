// The window as it opens: layout, actions, menus, keys, the About box, the
// error box's text and a render of the whole window.
#include <QCheckBox>
#include <QClipboard>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/LogEdit.h"
#include "app/PelicoreAbout.h"
#include "tests/app/MainFormFixture.h"

namespace pelicore::test {
namespace {

// Renders go beside the test program, wherever it was started from.
QString RenderPath(const char* Name) { return QStringLiteral(QT_TESTCASE_BUILDDIR "/") + QString::fromLatin1(Name); }

// With no settings file in the fresh program folder, the window must come up with its designed
// title, the demo account and its designed outer frame; the check that IniPath does not exist
// shows that opening alone writes nothing, and SettingsFileName must point at the folder set in
// SetUp.
TEST_F(MainFormTest, FirstStartWithoutSettingsShowsTheDesignedValuesAndTheDemoAccount) {
  Open();
  EXPECT_EQ(Form->windowTitle().toStdString(), "Pelicore2000");
  EXPECT_EQ(Form->HostEdit->text(), "127.0.0.1");
  EXPECT_EQ(Form->UserIDEdit->text(), "demo");
  EXPECT_EQ(Form->PasswordEdit->text(), "demo");
  EXPECT_EQ(Form->PortEdit->text(), "11110");
  EXPECT_TRUE(Form->SaveDataCheckBox->isChecked());
  EXPECT_EQ(Form->OuterLeft(), 224);
  EXPECT_EQ(Form->OuterTop(), 112);
  EXPECT_EQ(Form->OuterWidth(), 639);
  EXPECT_EQ(Form->OuterHeight(), 378);
  EXPECT_EQ(Status(), "ここに通信状態が表示されます。");
  EXPECT_EQ(Actions(), Disconnected);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(Boxes.Shown.empty());
  EXPECT_FALSE(std::filesystem::exists(IniPath()));
  EXPECT_EQ(Form->SettingsFileName(), IniPath());
}

TEST_F(MainFormTest, PanelControlsKeepTheirPlacesWhileTheListGrows) {
  Open();
  struct Place {
    QWidget* Control;
    int Left, Top, Width, Height;
  } Places[] = {
      {Form->HostEdit, 80, 12, 121, 20},          {Form->UserIDEdit, 80, 36, 121, 20},
      {Form->PasswordEdit, 80, 60, 121, 20},      {Form->PortEdit, 80, 84, 121, 20},
      {Form->SaveDataCheckBox, 40, 112, 129, 17}, {Form->Memo1, 208, 8, 409, 89},
      {Form->GroupBox1, 312, 96, 297, 41},
  };
  // The first size equals the starting size, the second is larger and the third smaller, so the
  // layout is checked both growing and shrinking.
  for (QSize Size : {QSize(639, 378), QSize(900, 600), QSize(500, 300)}) {
    Form->SetOuterWidth(Size.width());
    Form->SetOuterHeight(Size.height());
    Application().ProcessMessages();
    // The width labels each failure with the size that produced it.
    SCOPED_TRACE(Size.width());
    // The panel and list sit inside the central widget, so the expected rectangles are computed
    // from its geometry and not from the outer size just set.
    const QRect Client = Form->centralWidget()->geometry();
    // The panel stays 144 pixels high at the bottom, and the list takes all the height above it.
    EXPECT_EQ(Form->Panel1->geometry(), QRect(0, Client.height() - 144, Client.width(), 144));
    EXPECT_EQ(Form->MailListView->geometry(), QRect(0, 0, Client.width(), Client.height() - 144));
    // The panel controls keep fixed offsets at every size, so they follow the panel's top-left
    // corner and never stretch.
    for (const auto& P : Places)
      EXPECT_EQ(P.Control->geometry(), QRect(P.Left, P.Top, P.Width, P.Height))
          << P.Control->objectName().toStdString();
  }
  // Labels start where designed and are at least their designed size.
  struct LabelPlace {
    QLabel* Label;
    const char* Caption;
    int Left, Top, Width;
  } Labels[] = {{Form->Label1, "サーバー名：", 8, 16, 66},
                {Form->Label2, "ユーザー名：", 8, 40, 66},
                {Form->Label3, "パスワード：", 8, 64, 60},
                {Form->Label4, "ポート番号：", 8, 88, 61},
                {Form->StateLabel, "ここに通信状態が表示されます。", 16, 20, 167}};
  // Widths and heights are only lower bounds, because a label sizes itself to its text in whatever
  // font is installed.
  for (const auto& L : Labels) {
    EXPECT_EQ(L.Label->text().toStdString(), L.Caption);
    EXPECT_EQ(L.Label->pos(), QPoint(L.Left, L.Top));
    EXPECT_GE(L.Label->width(), L.Width);
    EXPECT_GE(L.Label->height(), 12);
  }
  // The status label's position of 16,20 is measured inside the group box, not inside the panel.
  EXPECT_EQ(Form->StateLabel->parentWidget(), Form->GroupBox1);
  EXPECT_EQ(Form->GroupBox1->title().toStdString(), "状態");
  EXPECT_EQ(Form->SaveDataCheckBox->text().toStdString(), "ユーザー設定の保存");
}

TEST_F(MainFormTest, ControlsBehaveAsDesigned) {
  Open();
  QTreeWidget* List = Form->MailListView;
  ASSERT_EQ(List->columnCount(), 5);
  struct Column {
    const char* Caption;
    int Width;
    bool Right;
  } Columns[] = {
      {"No.", 50, false}, {"Size", 50, true}, {"Subject", 300, false}, {"From", 150, false}, {"MessageID", 70, false}};
  // For each column the test checks the caption, the width and whether the header is
  // right-aligned; only Size is right-aligned.
  for (int I = 0; I < 5; ++I) {
    EXPECT_EQ(List->headerItem()->text(I).toStdString(), Columns[I].Caption);
    EXPECT_EQ(List->columnWidth(I), Columns[I].Width);
    EXPECT_EQ((List->headerItem()->textAlignment(I) & Qt::AlignRight) != 0, Columns[I].Right) << I;
  }
  EXPECT_EQ(List->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(List->isSortingEnabled());
  EXPECT_FALSE(List->rootIsDecorated());

  // Rows keep the order they came in, with a check box each and sizes on
  // the right; one row is selected at a time.
  for (auto [Msg, Size] : {std::pair{3, 1024}, {1, 0}, {2, 1023}}) Form->NMPOP3List(Msg, Size);
  // Rows stay in arrival order 3, 1, 2 rather than sorted. Sizes work out as bytes / 1024 + 1:
  // 1024 gives 2, 0 gives 1 and 1023 gives 1.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"3:2", "1:1", "2:1"}));
  EXPECT_EQ(List->topLevelItem(0)->checkState(0), Qt::Unchecked);
  EXPECT_TRUE(List->topLevelItem(0)->flags() & Qt::ItemIsUserCheckable);
  EXPECT_TRUE(List->topLevelItem(0)->textAlignment(1) & Qt::AlignRight);
  // Selecting row 0 and then making row 2 current must leave one selected item, so a new selection
  // replaces the old one.
  List->topLevelItem(0)->setSelected(true);
  List->setCurrentItem(List->topLevelItem(2));
  EXPECT_EQ(List->selectedItems().size(), 1);

  EXPECT_EQ(Form->PasswordEdit->echoMode(), QLineEdit::Password);
  Form->PasswordEdit->setText("abc");
  // There is one mask character for each of the three characters typed.
  EXPECT_EQ(Form->PasswordEdit->displayText(), "***");

  TLogEdit* Memo = Form->Memo1;
  EXPECT_EQ(Memo->MaxLength(), 131072);
  EXPECT_EQ(Memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(Memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(Memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_FALSE(Memo->isReadOnly());
  QString Lines;
  // 1310 lines of 100 characters each (99 letters and a newline) make 131000, so with the tail of
  // 70 the memo is two short of its limit.
  for (int I = 0; I < 1310; ++I) Lines += QString(99, QChar('a')) + "\n";
  Memo->setPlainText(Lines + QString(70, QChar('a')));  // 131070 characters
  Memo->moveCursor(QTextCursor::End);
  // Of the three typed characters only two fit, so the text ends in "axy" and the length lands
  // exactly on the limit; the overflow is dropped from the new text, never from the old.
  QTest::keyClicks(Memo, "xyz");
  EXPECT_EQ(Memo->Length(), 131072);
  EXPECT_TRUE(Memo->toPlainText().endsWith("axy"));

  // Tab order from the list through the panel.
  std::vector<QWidget*> Order{Form->MailListView, Form->HostEdit,         Form->UserIDEdit, Form->PasswordEdit,
                              Form->PortEdit,     Form->SaveDataCheckBox, Form->Memo1};
  // The walk starts at the list and follows the focus chain, skipping hidden widgets and widgets
  // that take no Tab focus, such as labels and frames.
  QWidget* W = Form->MailListView;
  for (std::size_t I = 1; I < Order.size(); ++I) {
    // The do-while moves at least one step, so a control can never match itself.
    do W = W->nextInFocusChain();
    while (!(W->focusPolicy() & Qt::TabFocus) || !W->isVisible());
    EXPECT_EQ(W, Order[I]) << I;
  }
}

// Whatever way text arrives, the box keeps the text before it and drops what
// passes the limit, also when the change reaches the end of the text.
TEST(LogEdit, CutsWhatPassesItsLimit) {
  // Each case fills a fresh box with Before, puts the cursor at the end, applies Change and
  // compares the text with After.
  struct Case {
    const char* Name;
    const char* Before;
    std::function<void(TLogEdit&)> Change;
    const char* After;
  } Cases[] = {
      {"typed at the end", "12345678", [](TLogEdit& E) { QTest::keyClicks(&E, "abc"); }, "12345678ab"},
      {"inserted at the start", "12345",
       [](TLogEdit& E) {
         // With 5 characters present and 8 inserted, the total of 13 is 3 over the limit, so the
         // insert is cut to "ABCDE" and the old "12345" after it survives.
         E.moveCursor(QTextCursor::Start);
         E.insertPlainText("ABCDEFGH");
       },
       "ABCDE12345"},
      {"pasted over everything", "12345",
       [](TLogEdit& E) {
         E.selectAll();
         // The selection is replaced, so all 20 pasted characters compete for 10 places and 10 are
         // kept.
         QApplication::clipboard()->setText(QString(20, QChar('z')));
         E.paste();
       },
       "zzzzzzzzzz"},
      {"set as a whole", "", [](TLogEdit& E) { E.setPlainText("abc\ndef\nghijkl"); }, "abc\ndef\ngh"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Every expected result in the table shows the box cutting at 10 characters.
    TLogEdit Edit(nullptr, 10);
    Edit.setPlainText(C.Before);
    Edit.moveCursor(QTextCursor::End);
    C.Change(Edit);
    EXPECT_EQ(Edit.toPlainText().toStdString(), C.After);
    // After each kind of change, Length must still equal the real text length.
    EXPECT_EQ(Edit.Length(), Edit.toPlainText().size());
  }
}

// The window font must resolve to 12 pixels in a family whose name contains "IPA". Each sample
// character taken from the captions must have a glyph, and a failure reports its code point.
TEST_F(MainFormTest, WindowFontRendersJapanese) {
  Open();
  const QFontInfo Info(Form->font());
  EXPECT_EQ(Info.pixelSize(), 12);
  EXPECT_TRUE(Info.family().contains("IPA")) << Info.family().toStdString();
  const QFontMetrics Metrics(Form->font());
  for (QChar C : QStringLiteral("サーバー名：状態取得")) EXPECT_TRUE(Metrics.inFont(C)) << int(C.unicode());

  // A render for the eye (and the docs): every Japanese text in the font.
  Form->NMPOP3List(1, 2000);
  Form->NMPOP3List(2, 1023);
  Form->HostEdit->setText("127.0.0.1");
  Form->UserIDEdit->setText("pelicore");
  Form->PasswordEdit->setText("secret");
  Form->Memo1->setPlainText("MessageNo.:1\nSubject: 会議の資料\nFrom: sato@example.jp");
  const QImage Shot = Form->grab().toImage();
  // The grabbed image must match the window size scaled by the pixel ratio.
  EXPECT_EQ(Shot.size(), Form->size() * Shot.devicePixelRatio());
  EXPECT_TRUE(Shot.save(RenderPath("pelicore-window.png")));
}

// Each action carries its category as the dynamic property "category"; the text after "&" is the
// mnemonic letter, the server commands have no key, and About has an empty category.
TEST_F(MainFormTest, ActionsCarryTheirCategoriesCaptionsAndKeys) {
  Open();
  struct Expected {
    QAction* Action;
    const char* Category;
    const char* Caption;
    QKeySequence Key;
  } Cases[] = {
      {Form->ConnectAction, "サーバー", "メールサーバーに接続(&C)", {}},
      {Form->DisconnectAction, "サーバー", "メールサーバーから切断(&D)", {}},
      {Form->GetSummaryAction, "サーバー", "概要情報の取得(&G)", {}},
      {Form->DeleteMailAction, "メール操作", "選択されたメールの削除(&D)", QKeySequence(Qt::Key_Delete)},
      {Form->DownloadMailAction, "メール操作", "メールのダウンロード(&G)", QKeySequence(Qt::Key_Insert)},
      {Form->AboutAction, "", "バージョン情報(&A)", QKeySequence(Qt::Key_F12)},
  };
  // Exactly six actions are registered, so any action added or removed must also be reflected in
  // the cases below.
  ASSERT_EQ(Form->ActionList1.size(), 6);
  for (const auto& C : Cases) {
    EXPECT_EQ(C.Action->property("category").toString().toStdString(), C.Category);
    EXPECT_EQ(C.Action->text().toStdString(), C.Caption);
    EXPECT_EQ(C.Action->shortcut(), C.Key) << C.Caption;
  }

  // The menu bar: two menus and the About command on the bar itself.
  const auto Bar = Form->MainMenu1->actions();
  // ASSERT stops the test before Bar is indexed, in case it holds fewer than three entries.
  ASSERT_EQ(Bar.size(), 3);
  EXPECT_EQ(Bar[0]->menu(), Form->S1);
  EXPECT_EQ(Form->S1->title().toStdString(), "サーバー(&S)");
  EXPECT_EQ(Bar[1]->menu(), Form->M1);
  EXPECT_EQ(Form->M1->title().toStdString(), "メール(&M)");
  EXPECT_EQ(Bar[2], Form->AboutAction);
  // The separator N1 divides the connection commands from GetSummary.
  EXPECT_EQ(Form->S1->actions(),
            (QList<QAction*>{Form->ConnectAction, Form->DisconnectAction, Form->N1, Form->GetSummaryAction}));
  EXPECT_TRUE(Form->N1->isSeparator());
  EXPECT_EQ(Form->M1->actions(), (QList<QAction*>{Form->DeleteMailAction, Form->DownloadMailAction}));
}

// Delete and Insert run their commands only while enabled, and not while a
// text box has the focus: there they edit the text.
TEST_F(MainFormTest, KeysRunOnlyEnabledCommandsOutsideTextBoxes) {
  // Key shortcuts reach only an active window, and the ASSERT stops the test if activation never
  // happens instead of letting the counts below fail for the wrong reason.
  Open();
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  QSignalSpy Deletes(Form->DeleteMailAction, &QAction::triggered);
  QSignalSpy Downloads(Form->DownloadMailAction, &QAction::triggered);

  Form->MailListView->setFocus();
  QTest::keyClick(Form->MailListView, Qt::Key_Delete);
  QTest::keyClick(Form->MailListView, Qt::Key_Insert);
  // In the Disconnected state both commands are disabled, so neither key fires anything.
  EXPECT_EQ(Deletes.count() + Downloads.count(), 0) << "disconnected";

  // The commands are enabled directly, without connecting, so that only the key path is tested.
  Form->DeleteMailAction->setEnabled(true);
  Form->DownloadMailAction->setEnabled(true);
  QTest::keyClick(Form->MailListView, Qt::Key_Delete);
  QTest::keyClick(Form->MailListView, Qt::Key_Insert);
  EXPECT_EQ(Deletes.count(), 1);
  EXPECT_EQ(Downloads.count(), 1);
  // Shift+Delete does not match the plain Delete shortcut.
  QTest::keyClick(Form->MailListView, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(Deletes.count(), 1) << "the keys take no modifier";

  Form->HostEdit->setText("mail");
  Form->HostEdit->setFocus();
  Form->HostEdit->setCursorPosition(0);
  // The cursor is at position 0, so Delete removes the "m" inside the edit, and the command count
  // stays at 1.
  QTest::keyClick(Form->HostEdit, Qt::Key_Delete);
  EXPECT_EQ(Deletes.count(), 1);
  EXPECT_EQ(Form->HostEdit->text(), "ail");
  Form->Memo1->setPlainText("log");
  Form->Memo1->setFocus();
  Form->Memo1->moveCursor(QTextCursor::Start);
  QTest::keyClick(Form->Memo1, Qt::Key_Delete);
  EXPECT_EQ(Deletes.count(), 1);
  EXPECT_EQ(Form->Memo1->toPlainText(), "og");
  // No key press in this test may show any box.
  EXPECT_TRUE(Boxes.Shown.empty());
}

// Inspect runs from a zero-delay timer that is queued just before the box opens, so it fires
// inside the box's modal loop; it checks the box and then presses Return to close it. An ASSERT
// inside the lambda only leaves the lambda, so Seen stays short and the final count still fails.
TEST_F(MainFormTest, AboutBoxShowsModallyAndChangesNothing) {
  Open();
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  const std::string Before = Actions();
  int Seen = 0;
  auto Inspect = [&] {
    auto* Box = dynamic_cast<TAboutBox*>(QApplication::activeModalWidget());
    ASSERT_NE(Box, nullptr);
    ++Seen;
    EXPECT_EQ(Form->AboutBox, Box);
    EXPECT_EQ(Box->parent(), Form.get());
    EXPECT_EQ(Box->windowTitle().toStdString(), "バージョン情報");
    EXPECT_EQ(Box->size(), QSize(298, 198));
    EXPECT_EQ(Box->minimumSize(), Box->maximumSize());
    EXPECT_FALSE(Box->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(Box->ProductName->text().toStdString(), "Pelicore");
    EXPECT_EQ(Box->Version->text().toStdString(), "Version 0.10");
    EXPECT_EQ(Box->Comments->text().toStdString(), "Thank you for taking this software!!");
    EXPECT_EQ(Box->BitBtn1->text().toStdString(), "最新版のダウンロード");
    EXPECT_FALSE(Box->BitBtn1->isEnabled());
    EXPECT_TRUE(Box->OKButton->isDefault());
    EXPECT_EQ(Box->OKButton->geometry(), QRect(39, 164, 75, 25));
    EXPECT_EQ(Box->ProgramIcon->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(Actions(), Before);
    EXPECT_TRUE(Box->grab().save(RenderPath("pelicore-about.png")));  // for the eye
    QTest::keyClick(Box, Qt::Key_Return);                             // the default button closes it
  };
  // The box is opened first through the action and then, after the window is active again, through
  // the F12 shortcut, so that both paths are checked.
  QTimer::singleShot(0, Form.get(), Inspect);
  Form->AboutAction->trigger();
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  QTimer::singleShot(0, Form.get(), Inspect);
  QTest::keyClick(Form.get(), Qt::Key_F12);
  EXPECT_EQ(Seen, 2);
  // Once the box is closed, the form's pointer to it is cleared and no child box remains.
  EXPECT_EQ(Form->AboutBox, nullptr);
  EXPECT_TRUE(Form->findChildren<TAboutBox*>().isEmpty()) << "destroyed when closed";
  EXPECT_EQ(Actions(), Before);
}

// A full stop is added only when the last byte is greater than '.': '!' and '-' are smaller, a
// trailing '.' is equal, and '/' and '7' are greater. An empty text stays empty, and text ending
// in CRLF keeps its line break with no stop added. The final byte of the multibyte character
// counts as greater.
TEST(ErrorBoxText, AppendsAFullStopAfterCharactersAboveIt) {
  struct Case {
    const char* Text;
    const char* Shown;
  } Cases[] = {
      {"", ""},
      {"Authentication failed", "Authentication failed."},
      {"'abc' は整数ではありません", "'abc' は整数ではありません."},
      {"done.", "done."},
      {"wow!", "wow!"},     // '!' is below '.'
      {"a-", "a-"},         // so is '-'
      {"path/", "path/."},  // '/' is above
      {"7", "7."},
      {"-ERR no such message\r\n", "-ERR no such message\r\n"},
      {"終わり。", "終わり。."},  // one character of three bytes
  };
  for (const auto& C : Cases) EXPECT_EQ(ErrorBoxText(C.Text), C.Shown) << C.Text;
}

}  // namespace
}  // namespace pelicore::test
