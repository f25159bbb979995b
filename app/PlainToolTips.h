#pragma once
// Item tooltips shown as plain text. Qt shows a tooltip as rich text as soon
// as it merely looks like markup, and the mailbox cells' tooltips hold server
// text (a Subject or From, decoded): "<img src=...>" or "<font size=7>" must
// read as those characters, never load or draw anything. The model keeps the
// plain text; only the showing turns it into markup that means exactly it.

#include <QString>
#include <QStyledItemDelegate>

namespace pelicore {

class TPlainToolTipDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  bool helpEvent(QHelpEvent* Event, QAbstractItemView* View, const QStyleOptionViewItem& Option,
                 const QModelIndex& Index) override;
};

// Rich text that shows Text character for character, blanks included.
QString PlainAsRichText(const QString& Text);

}  // namespace pelicore
