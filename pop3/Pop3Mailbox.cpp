// The mailbox operations on single messages: LIST, TOP/LIST n summaries,
// UIDL and DELE.
#include <exception>

#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "pop3/NMpop3.h"
#include "pop3/Pop3Replies.h"

namespace pelicore {

namespace {

// The summary's header fields: names compared as sent, case and all, at the
// start of the line; the 1-based position the value starts at (Subject and
// From keep the character after the colon, normally a blank) and the most
// characters kept (0: the rest of the line).
struct SummaryField {
  const char* Name;
  std::string TSummary::*Value;
  std::int64_t From;
  std::int64_t Most;
};
// clang-format off
constexpr SummaryField kSummaryFields[] = {
    {"Subject:",    &TSummary::Subject,   9,  0},
    {"From:",       &TSummary::From,      6,  0},
    {"Message-ID:", &TSummary::MessageId, 13, 256},
};
// clang-format on

}  // namespace

using pop3::Accepts;
using pop3::FlagScope;
using pop3::kEndLine;
using pop3::RuleOf;
using pop3::WithoutLineEnd;

void TNMPOP3::List() {
  if (FBusy) return;
  FlagScope Busy(FBusy);
  CertifyConnect();
  DiscardReadAhead();
  // The listing follows only a positive reply; after a refusal the loop
  // below would wait for lines that never come.
  const std::string Reply = Command("LIST ");
  if (!Accepts(RuleOf("LIST", false), Reply)) throw Exception(Reply);
  // A line that is not a number, or a handler that fails, ends the reports
  // but not the reading: the rest of the listing is read up to its "." so
  // that it is not taken for the reply to the next command.
  std::exception_ptr Failure;
  std::int64_t Budget = kReplyLimit;
  for (;;) {
    const std::string Line = NextListLine(Budget);
    if (Line == kEndLine) break;
    if (!OnList || Failure) continue;
    try {
      const std::int32_t Size = StrToInt(NthWord(Line, ' ', 2));
      const std::int32_t Msg = StrToInt(NthWord(Line, ' ', 1));
      OnList(Msg, Size);
    } catch (...) {
      Failure = std::current_exception();
    }
  }
  if (Failure) std::rethrow_exception(Failure);
}

void TNMPOP3::GetSummary(std::int32_t MsgNum) {
  if (FBusy) return;
  FlagScope Busy(FBusy);
  CertifyConnect();
  if (OnRetrieveStart) OnRetrieveStart(this);
  if (ReadAhead && HasCapability("PIPELINING")) {
    GetSummaryAhead(MsgNum);
  } else {
    ReadSummary(MsgNum, false);
  }
  StatusMessage(StatusLevel::Replies, "Summary Retrieved");
  if (OnRetrieveEnd) OnRetrieveEnd(this);
}

void TNMPOP3::ReadSummary(std::int32_t MsgNum, bool Ahead) {
  auto Reply = [&](const std::string& Text) { return Ahead ? NextAheadReply(Text) : Command(Text); };
  const std::string Top = Reply("TOP " + IntToStr(MsgNum) + " 0");
  if (!Accepts(RuleOf("TOP"), Top)) throw Exception(Top);

  TSummary& S = *Summary;
  S.Header.Clear();
  S.Subject.clear();
  S.From.clear();
  S.MessageId.clear();
  std::int64_t Budget = kReplyLimit;
  for (;;) {
    const std::string Line = NextListLine(Budget);
    for (const SummaryField& F : kSummaryFields)
      if (Line.starts_with(F.Name))
        S.*F.Value = Copy(Line, F.From, F.Most > 0 ? F.Most : static_cast<std::int64_t>(Line.size()));
    S.Header.Add(Line);
    if (Line == kEndLine) break;
  }

  const std::string Size = Reply("LIST " + IntToStr(MsgNum));
  S.Bytes = StrToInt(Trim(NthWord(Size, ' ', 3)));
}

std::string TNMPOP3::UniqueID(std::int32_t MsgNum) {
  if (FBusy) return std::string();
  FlagScope Busy(FBusy);
  CertifyConnect();
  DiscardReadAhead();
  const std::string Reply = Command("UIDL " + IntToStr(MsgNum));
  if (!Accepts(RuleOf("UIDL"), Reply)) {
    if (OnFailure) OnFailure(this);
    throw Exception(Reply);
  }
  return WithoutLineEnd(NthWord(Reply, ' ', 3));
}

void TNMPOP3::DeleteMailMessage(std::int32_t MsgNum) {
  if (FBusy) return;
  {
    FlagScope Busy(FBusy);
    CertifyConnect();
    DiscardReadAhead();
    const std::string Reply = Command("DELE " + IntToStr(MsgNum));
    if (!Accepts(RuleOf("DELE"), Reply)) {
      if (OnFailure) OnFailure(this);
      throw Exception(Reply);
    }
  }
  // Not busy any more: the handler may start the next mailbox operation.
  if (OnSuccess) OnSuccess(this);
}

}  // namespace pelicore
