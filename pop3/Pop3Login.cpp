// The login itself: the choice of method and the dialogues that prove the
// password without sending it (SASL SCRAM-SHA-256 and CRAM-MD5 through AUTH,
// RFC 5034; APOP, RFC 1939), and USER/PASS where the server offers none of
// them or the session is encrypted.
#include <string>

#include "platform/Digest.h"
#include "platform/Exceptions.h"
#include "pop3/NMpop3.h"
#include "pop3/Pop3Auth.h"
#include "pop3/Pop3Replies.h"

namespace pelicore {

using pop3::Accepts;
using pop3::IsPositive;
using pop3::kAuthenticationFailed;
using pop3::LoginMethod;
using pop3::RuleOf;

namespace {

// Bytes of randomness in a SCRAM client nonce (32 characters of Base64).
constexpr std::size_t kNonceBytes = 24;

// How the server answered one step of an AUTH dialogue.
enum class Step { Challenge, Accepted, Refused, Malformed };

// A continuation is "+", a blank and Base64 (RFC 5034), or "+" alone for an
// empty challenge; a reply that is neither, nor positive, is a refusal.
Step Classify(const std::string& Reply, std::string& Challenge) {
  const std::string Line = pop3::WithoutLineEnd(Reply);
  if (Line == "+") {
    Challenge.clear();
    return Step::Challenge;
  }
  if (Line.starts_with("+ ")) return pop3::Base64Decode(Line.substr(2), Challenge) ? Step::Challenge : Step::Malformed;
  return IsPositive(Reply) ? Step::Accepted : Step::Refused;
}

[[noreturn]] void ThrowMalformed(const std::string& Why) {
  throw Exception(std::string(kMalformedChallengeText) + ": " + Why);
}

}  // namespace

bool TNMPOP3::SessionEncrypted() const { return TlsProtected(); }

std::vector<std::string> TNMPOP3::SaslMechanisms() const { return CapabilityArguments("SASL"); }

std::string TNMPOP3::NewScramNonce() { return pop3::Base64Encode(digest::RandomBytes(kNonceBytes)); }

void TNMPOP3::LogIn(const std::string& Greeting) {
  const std::string Stamp = pop3::ApopTimestamp(Greeting);
  switch (pop3::ChooseLoginMethod(SessionEncrypted(), SaslMechanisms(), !Stamp.empty())) {
    case LoginMethod::ScramSha256: return ProveWithRetry([this] { return AuthScramSha256(); });
    case LoginMethod::CramMd5: return ProveWithRetry([this] { return AuthCramMd5(); });
    case LoginMethod::Apop:
      return ProveWithRetry(
          [&] { return Accepts(RuleOf("APOP"), Command(pop3::ApopCommand(UserID, Stamp, Password))); });
    case LoginMethod::UserPass: return LogInWithUserAndPassword();
  }
}

void TNMPOP3::ProveWithRetry(const std::function<bool()>& Attempt) {
  // As with USER/PASS: one refusal may be retried, with the same method,
  // when the handler says it has corrected the credentials; a second one
  // fails. A refused method never falls back to a weaker one.
  for (int Attempts = 0;; ++Attempts) {
    if (Attempt()) return;
    if (Attempts > 0 || !OnAuthenticationFailed) throw Exception(kAuthenticationFailed);
    bool Handled = false;
    OnAuthenticationFailed(Handled);
    if (!Handled) throw Exception(kAuthenticationFailed);
  }
}

void TNMPOP3::CancelAuth() {
  // "*" ends the exchange (RFC 5034); the server answers with a refusal,
  // which is read to keep the dialogue in step and otherwise ignored.
  Command("*");
}

bool TNMPOP3::AuthCramMd5() {
  std::string Challenge;
  switch (Classify(Command("AUTH CRAM-MD5"), Challenge)) {
    case Step::Refused: return false;
    case Step::Accepted: ThrowMalformed("accepted before any proof");
    case Step::Malformed: CancelAuth(); ThrowMalformed("not Base64");
    case Step::Challenge: break;
  }
  if (Challenge.empty()) {
    CancelAuth();
    ThrowMalformed("empty CRAM-MD5 challenge");
  }
  switch (Classify(Command(pop3::Base64Encode(pop3::CramMd5Response(UserID, Password, Challenge))), Challenge)) {
    case Step::Accepted: return true;
    case Step::Refused: return false;
    case Step::Challenge:
    case Step::Malformed: CancelAuth(); ThrowMalformed("a further CRAM-MD5 challenge");
  }
  return false;
}

bool TNMPOP3::AuthScramSha256() {
  pop3::ScramSha256 Scram(UserID, NewScramNonce());
  std::string Challenge;
  // The client's first message goes with the command (an initial response).
  switch (Classify(Command("AUTH SCRAM-SHA-256 " + pop3::Base64Encode(Scram.ClientFirst())), Challenge)) {
    case Step::Refused: return false;
    case Step::Accepted: throw Exception(kServerProofText);
    case Step::Malformed: CancelAuth(); ThrowMalformed("not Base64");
    case Step::Challenge: break;
  }
  std::string Final, Error;
  if (!Scram.Answer(Challenge, Password, Final, Error)) {
    CancelAuth();
    ThrowMalformed(Error);
  }
  switch (Classify(Command(pop3::Base64Encode(Final)), Challenge)) {
    case Step::Refused: return false;
    // Success without the server's signature: nothing shows that this
    // server knows the password, so the session is not trusted.
    case Step::Accepted: throw Exception(kServerProofText);
    case Step::Malformed: CancelAuth(); ThrowMalformed("not Base64");
    case Step::Challenge: break;
  }
  switch (Scram.Verify(Challenge)) {
    case pop3::ScramSha256::Outcome::ServerError: CancelAuth(); return false;
    case pop3::ScramSha256::Outcome::Wrong: CancelAuth(); throw Exception(kServerProofText);
    case pop3::ScramSha256::Outcome::Verified: break;
  }
  // The signature verified: an empty response completes the exchange.
  switch (Classify(Command(""), Challenge)) {
    case Step::Accepted: return true;
    case Step::Refused: return false;
    case Step::Challenge:
    case Step::Malformed: CancelAuth(); ThrowMalformed("a further SCRAM challenge");
  }
  return false;
}

}  // namespace pelicore
