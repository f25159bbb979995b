// STLS (RFC 2595): a plain session whose server offers it goes on in TLS
// before any credential is sent.
#include "platform/Tls.h"
#include "pop3/NMpop3.h"
#include "pop3/Pop3Replies.h"

namespace pelicore {

using pop3::Accepts;
using pop3::RuleOf;
using pop3::WithoutLineEnd;

void TNMPOP3::UpgradeWithStls() {
  if (TlsProtected() || !HasCapability("STLS")) return;
  const std::string Reply = Command("STLS");
  // The server offered TLS and then refused it: going on in plain text
  // would send the password where the user was promised it would not go.
  if (!Accepts(RuleOf("STLS", false), Reply))
    throw ETlsError(net::TlsErrors::UpgradeRefused, "TLS failed: the server refused STLS: " + WithoutLineEnd(Reply));
  // Closes the connection itself on any failure, so no QUIT goes out in
  // plain text afterwards either.
  StartTls();
  // What the server announced in plain text may have been changed on the
  // way, and may differ now: the list is asked again under TLS.
  QueryCapabilities();
}

}  // namespace pelicore
