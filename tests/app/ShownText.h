#pragma once
// What a label shows the user: its text as it is, or, when Qt takes the
// text for markup, the text that the markup renders to. A test compares this
// with what was sent to see that nothing was read as markup.

#include <QLabel>
#include <QTextDocument>

namespace pelicore::test {

inline QString ShownText(const QLabel& Label) {
  QString Text = Label.text();
  QTextDocument Rendered;
  switch (Label.textFormat()) {
    case Qt::PlainText: return Text;
    case Qt::MarkdownText: Rendered.setMarkdown(Text); break;
    case Qt::RichText: Rendered.setHtml(Text); break;
    case Qt::AutoText:
      if (!Qt::mightBeRichText(Text)) return Text;
      Rendered.setHtml(Text);
      break;
  }
  return Rendered.toPlainText();
}

}  // namespace pelicore::test
