// The POP3 session: the records, construction, login, QUIT, RSET, Abort, and
// the guarded reading of replies that every operation uses.
#include "pop3/NMpop3.h"

#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "pop3/Pop3Replies.h"

namespace pelicore {

using pop3::Accepts;
using pop3::BoundedTimeOut;
using pop3::IsPositive;
using pop3::kAuthenticationFailed;
using pop3::RuleOf;

TSummary::TSummary() : Bytes(0) {}
TSummary::~TSummary() = default;

TMailMessage::TMailMessage() = default;
TMailMessage::~TMailMessage() = default;

TNMPOP3::TNMPOP3(TComponent* AOwner)
    : TZedadedar(AOwner),
      FDecoder(new TNMUUProcessor(this)),
      Summary(std::make_unique<TSummary>()),
      MailMessage(std::make_unique<TMailMessage>()) {
  Port = 110;
}

TNMPOP3::~TNMPOP3() = default;

void TNMPOP3::CloseSocket() {
  ForgetReadAhead();
  if (Connected) TZedadedar::Disconnect();
}

// Every reply line enters here, and it is untrusted: the server chose every
// byte. A refusal travels on, unchanged, as the text of an exception, which
// the window shows as plain text only.
std::string TNMPOP3::ReadGuarded(const std::string* CommandText) {
  std::string Line;
  try {
    Line = CommandText ? Transaction(*CommandText) : ReadLn();
  } catch (const EAbortError&) {
    throw;  // a cancel or the time-out; Abort has closed the socket if asked to
  } catch (const ESockError&) {
    // Part of a reply has been read (an over-long line is consumed in part):
    // whatever the server sends next would be taken for the next reply.
    CloseSocket();
    throw;
  }
  if (Line.empty()) {
    // The server has gone; make the next operation fail with "Not Connected"
    // rather than talk to a closed peer.
    CloseSocket();
    throw Exception(kConnectionClosedText);
  }
  return Line;
}

std::string TNMPOP3::Command(const std::string& Text) { return ReadGuarded(&Text); }

std::string TNMPOP3::ReadReply() { return ReadGuarded(nullptr); }

std::string TNMPOP3::ReadReplyLine(std::int64_t& Budget, const char* OverBudgetText,
                                   std::optional<std::int64_t> LimitShown) {
  std::string Line;
  TLongLine Got = TLongLine::Closed;
  try {
    Got = ReadLongLn(Line, Budget);
  } catch (const EAbortError&) {
    throw;
  } catch (const ESockError&) {
    CloseSocket();
    throw;
  }
  if (Got == TLongLine::OverBudget) {
    // The rest of the reply is still coming: the session is out of step.
    CloseSocket();
    std::string Text = OverBudgetText;
    if (LimitShown) Text += " (" + IntToStr(*LimitShown) + " bytes)";
    throw Exception(Text);
  }
  if (Got == TLongLine::Closed) {
    CloseSocket();
    throw Exception(kConnectionClosedText);
  }
  Budget -= static_cast<std::int64_t>(Line.size());
  return Line;
}

std::string TNMPOP3::NextListLine(std::int64_t& Budget) {
  return pop3::WithoutLineEnd(ReadReplyLine(Budget, kReplyLimitText));
}

namespace {

// How long QUIT waits for its reply after a refused greeting, whatever
// TimeOut says (0 included): a server that refuses often closes or falls
// silent at once.
constexpr std::int32_t kQuitAfterRefusalTimeOut = 3000;

}  // namespace

void TNMPOP3::Connect() {
  // Nothing is sent before the credentials are there; the handler is asked
  // at most once, and what it leaves is used as it is.
  int Asked = 0;
  while (Password.empty() || UserID.empty()) {
    if (!OnAuthenticationNeeded) throw Exception(kAuthenticationFailed);
    if (Asked > 0) break;
    bool Handled = false;
    OnAuthenticationNeeded(Handled);
    if (!Handled) throw Exception(kAuthenticationFailed);
    ++Asked;
  }

  // The greeting was refused (or was no reply at all): the refusal is what
  // the user must read. QUIT is still sent, with a bounded wait; only a QUIT
  // that the server answers with a refusal of its own replaces the greeting.
  // A cancel by the user during that wait ends the call with its abort error.
  auto RefuseGreeting = [this](const std::string& Greeting) {
    std::string Reply;
    try {
      BoundedTimeOut Bounded(TimeOut, kQuitAfterRefusalTimeOut);
      Reply = Command("QUIT");
    } catch (const EAbortError&) {
      if (!TimedOut) {
        CloseSocket();
        throw;
      }
    } catch (...) {
      // Closed or broken before an answer: the greeting stands.
    }
    CloseSocket();
    if (!Reply.empty() && !Accepts(RuleOf("QUIT", false), Reply)) throw Exception(Reply);
    throw Exception(Greeting);
  };

  const bool SetBusy = !FBusy;
  FBusy = true;
  bool LoggedIn = false;
  // Runs on every way out, after the session has been closed on a failure;
  // OnConnect reports the login even when STAT then failed.
  auto Finish = [&] {
    if (SetBusy) FBusy = false;
    if (LoggedIn && OnConnect) OnConnect(this);
  };

  try {
    FCapabilities.clear();
    FPasswordSentInClear = false;
    ForgetReadAhead();
    UseTls = Port == ImplicitTlsPort;
    TZedadedar::Connect();
    try {
      const std::string Greeting = ReadReply();
      if (!IsPositive(Greeting)) RefuseGreeting(Greeting);

      QueryCapabilities();
      UpgradeWithStls();
      // Steps that depend on what the server announced come here, before
      // the credentials go out.
      LogIn(Greeting);
      LoggedIn = true;

      const std::string Stat = Command("STAT");
      if (!Accepts(RuleOf("STAT", false), Stat)) throw Exception(Stat);
      MailCount = StrToIntDef(TrimRight(NthWord(Stat, ' ', 2)), 0);
    } catch (...) {
      Disconnect();  // virtual: QUIT while still connected
      throw;
    }
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

void TNMPOP3::LogInWithUserAndPassword() {
  int Attempts = 0;
  // One refusal, of USER or of PASS, may be retried from USER when the
  // handler says it has corrected the credentials; a second one fails.
  auto Accepted = [&](const pop3::ReplyRule& Rule, const std::string& Reply) {
    if (Accepts(Rule, Reply)) return true;
    if (Attempts > 0 || !OnAuthenticationFailed) throw Exception(kAuthenticationFailed);
    bool Handled = false;
    OnAuthenticationFailed(Handled);
    if (!Handled) throw Exception(kAuthenticationFailed);
    ++Attempts;
    return false;
  };
  bool PassAccepted = false;
  while (!PassAccepted) {
    if (Accepted(RuleOf("USER"), Command("USER " + UserID))) {
      FPasswordSentInClear = FPasswordSentInClear || !TlsProtected();
      PassAccepted = Accepted(RuleOf("PASS"), Command("PASS " + Password));
    }
    ++Attempts;
  }
}

void TNMPOP3::Disconnect() {
  if (!Connected) return;
  std::string Reply;
  try {
    DiscardReadAhead();
    Reply = Command("QUIT");
  } catch (...) {
    CloseSocket();
    throw;
  }
  CloseSocket();
  if (!Accepts(RuleOf("QUIT", false), Reply)) throw Exception(Reply);
}

void TNMPOP3::Reset() {
  CertifyConnect();
  DiscardReadAhead();
  const std::string Reply = Command("RSET");
  if (!Accepts(RuleOf("RSET", false), Reply)) throw Exception(Reply);
  if (OnReset) OnReset(this);
}

void TNMPOP3::Abort() {
  Cancel();
  // The time-out of the capability query only ends that wait: a server that
  // ignores CAPA is still logged in to.
  if (FCapabilityWait && TimedOut) return;
  ForgetReadAhead();
  if (Connected) {
    TZedadedar::Disconnect();
    ClearInput();
  }
}

void TNMPOP3::AbortResume(TComponent* /*Sender*/) {}

}  // namespace pelicore
