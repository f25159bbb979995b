// Text from a server reaches the user as plain text, character for character:
// a refused greeting in the error box, decoded Subject and From values in the
// tooltips of their cells, whatever markup they hold.
#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

#include <functional>

#include "tests/app/ScriptedWindow.h"
#include "tests/app/ShownText.h"

namespace pelicore::test {
namespace {

// Markup that Qt's rich text would draw big, as a picture and as a link.
const std::string Markup =
    "<font size=7>大</font> <img src=\"http://tracker.test/p.png\"> <a href=\"http://evil.test/\">x</a>";

std::string EncodedWord(const std::string& Text) {
  return "=?UTF-8?B?" + QByteArray::fromStdString(Text).toBase64().toStdString() + "?=";
}

using ServerTextTest = ScriptedWindowTest;

TEST_F(ServerTextTest, RefusedGreetingWithMarkupReachesTheErrorBoxAsSent) {
  const std::string Greeting = "-ERR " + Markup + "\r\n";
  Server(Greeting);
  Client("QUIT\r\n").Server("+OK\r\n");
  ExpectClose();
  ConnectToPeer();
  EXPECT_EQ(Boxes.Shown, (std::vector<ShownBox>{{"error", Greeting, "Pelicore"}}));
  EXPECT_EQ(Actions(), Disconnected);
  Verify();
}

// The tooltips go through the list's own tooltip handling, as a hovering
// mouse makes them, and the label that pops up is read.
TEST_F(ServerTextTest, SubjectAndFromThatDecodeToMarkupShowAsTextInTheirTooltips) {
  const std::string Subject = Markup;
  const std::string Name = "<a href=\"http://evil.test/\">山田</a>";
  const std::string From = Name + " <yamada@example.test>";
  Login({100});
  Client("TOP 1 0\r\n");
  Server("+OK\r\nSubject: " + EncodedWord(Subject) + "\r\nFrom: " + EncodedWord(Name) +
         " <yamada@example.test>\r\nMessage-ID: <m@example.test>\r\n\r\n.\r\n");
  Client("LIST 1\r\n").Server("+OK 1 100\r\n");
  ExpectClose();
  ConnectToPeer();
  Form->GetSummaryAction->trigger();
  ASSERT_TRUE(Boxes.Shown.empty());

  QTreeWidget* List = Form->MailListView;
  for (const auto& [Column, Expected] : {std::pair{2, Subject}, {3, From}}) {
    SCOPED_TRACE(Column);
    const QPoint Cell = List->visualRect(List->model()->index(0, Column)).center();
    QHelpEvent Hover(QEvent::ToolTip, Cell, List->viewport()->mapToGlobal(Cell));
    QApplication::sendEvent(List->viewport(), &Hover);
    const QLabel* Tip = nullptr;
    for (QWidget* W : QApplication::topLevelWidgets())
      if (W->inherits("QTipLabel") && W->isVisible()) Tip = qobject_cast<QLabel*>(W);
    ASSERT_NE(Tip, nullptr);
    EXPECT_EQ(ShownText(*Tip).toStdString(), Expected);
  }
  QToolTip::hideText();
  Form.reset();
  Verify();
}

// The desktop's own boxes, opened for real and answered once they show.
TEST(ServerTextBoxes, TheBoxesShowTheirTextAsSent) {
  Application().Title = "Pelicore";
  TQtMessageBoxes Boxes;
  const std::string Text = "-ERR " + Markup + " & <b>bold</b>";
  const std::function<void()> Open[] = {
      [&] { Boxes.ShowMessage(Text); },
      [&] { Boxes.AskYesNo(Text, "削除確認"); },
      [&] { Boxes.ShowError(Text); },
  };
  for (std::size_t I = 0; I < std::size(Open); ++I) {
    SCOPED_TRACE(I);
    QString Shown;
    QTimer Answer;
    QObject::connect(&Answer, &QTimer::timeout, [&] {
      auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (Box == nullptr) return;  // not open yet
      Answer.stop();
      if (auto* Label = Box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) Shown = ShownText(*Label);
      Box->buttons().constFirst()->click();
    });
    Answer.start(10);
    Open[I]();
    EXPECT_EQ(Shown.toStdString(), Text);
  }
}

}  // namespace
}  // namespace pelicore::test
