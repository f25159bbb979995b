/*
 * Intercepts tooltip requests on item views, escapes the cell's tooltip text into rich text that
 * keeps every blank, and shows it at the pointer; other help events and empty tooltips fall back
 * to the base delegate.
 */
#include "app/PlainToolTips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

namespace pelicore {

QString PlainAsRichText(const QString& Text) { return Qt::convertFromPlainText(Text, Qt::WhiteSpacePre); }

bool TPlainToolTipDelegate::helpEvent(QHelpEvent* Event, QAbstractItemView* View, const QStyleOptionViewItem& Option,
                                      const QModelIndex& Index) {
  if (Event == nullptr || View == nullptr || Event->type() != QEvent::ToolTip)
    return QStyledItemDelegate::helpEvent(Event, View, Option, Index);
  const QString Text = Index.data(Qt::ToolTipRole).toString();
  // No text: the base class hides a tooltip that is still shown.
  if (Text.isEmpty()) return QStyledItemDelegate::helpEvent(Event, View, Option, Index);
  // Returning true marks the event as handled, so the base class shows no tooltip of its own.
  QToolTip::showText(Event->globalPos(), PlainAsRichText(Text), View);
  return true;
}

}  // namespace pelicore
