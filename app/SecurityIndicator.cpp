/*
 * Builds the label that shows how the open session is protected, and the status text after a
 * login. NewSecurityLabel makes the label once, hidden. ShowSecurity then shows or hides it from
 * Pop's state. ConnectedStatus builds the status text from the same component.
 */
#include "app/SecurityIndicator.h"

#include <QLabel>

#include "app/QtText.h"
#include "platform/Strings.h"
#include "pop3/NMpop3.h"

namespace pelicore {

QLabel* NewSecurityLabel(QWidget* Panel) {
  auto* Label = new QLabel(Panel);
  Label->setObjectName(QStringLiteral("SecurityLabel"));
  // The progress bar's place, in the corner between the log and the status.
  Label->setGeometry(208, 101, 98, 14);
  Label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Label->hide();
  return Label;
}

void ShowSecurity(QLabel& Label, const TNMPOP3& Pop) {
  // A closed session hides the label, so the protection text of an earlier session does not stay
  // on screen.
  if (!Pop.Connected) {
    Label.hide();
    return;
  }
  Label.setText(Q(Pop.TlsProtected() ? TlsSessionText : PlainSessionText));
  Label.show();
}

std::string ConnectedStatus(const TNMPOP3& Pop) {
  std::string Status = IntToStr(Pop.MailCount) + "件のメッセージが存在します";
  // For example, 3 messages sent with a clear password give the count text followed directly by
  // ClearPasswordWarning, with no separator.
  if (Pop.PasswordSentInClear()) Status += ClearPasswordWarning;
  return Status;
}

}  // namespace pelicore
