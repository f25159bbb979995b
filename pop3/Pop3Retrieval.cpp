// Retrieving one message with RETR: the header and body lines into
// MailMessage, the header values picked out, and the body treated as its
// content type and Parse ask; Extract looks a value up in the stored header.
#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "pop3/MimeText.h"
#include "pop3/NMpop3.h"
#include "pop3/Pop3Replies.h"

namespace pelicore {

using pop3::Accepts;
using pop3::FirstWord;
using pop3::FlagScope;
using pop3::IsEndLine;
using pop3::RuleOf;

std::int32_t LineIndex = 0;

namespace {

constexpr std::int64_t kMaxValue = 256;  // characters kept of a header value

// The header fields picked out by their first word (compared in upper case),
// with the 1-based position their value starts at in the line: the blank
// after the colon stays in Subject and ContentType, not in From and
// MessageId.
struct HeaderField {
  const char* Name;
  std::string TMailMessage::*Value;
  std::int64_t From;
};
// clang-format off
constexpr HeaderField kHeaderFields[] = {
    {"SUBJECT:",      &TMailMessage::Subject,     9},
    {"FROM:",         &TMailMessage::From,        7},
    {"CONTENT-TYPE:", &TMailMessage::ContentType, 15},
    {"MESSAGE-ID:",   &TMailMessage::MessageId,   13},
};
// clang-format on
// A received line as it is stored: without its line end (CR LF, or a bare LF
// alone) and with the dot-stuffing undone, so that the stored lines written
// out with CR LF are the message as it was sent.
// Made in place: a large message is a million lines or more.
std::string StoredLine(std::string Line) {
  if (Line.ends_with("\r\n")) {
    Line.resize(Line.size() - 2);
  } else if (Line.ends_with('\n')) {
    Line.pop_back();
  }
  if (Line.starts_with('.')) Line.erase(0, 1);
  return Line;
}

}  // namespace

void TNMPOP3::BeginMessage() {
  LineIndex = 0;
  TMailMessage& M = *MailMessage;
  M.Head.Clear();
  M.Body.Clear();
  M.RawBody.Clear();
  M.Attachments.Clear();
  M.Subject.clear();
  M.ContentType.clear();
  M.From.clear();
  M.MessageId.clear();
  BytesRecvd = 0;
  FMessageEnded = false;
}

std::string TNMPOP3::NextMessageLine() { return ReadReplyLine(FRetrieveBudget, kRetrieveLimitText, RetrieveLimit); }

void TNMPOP3::GetMailMessage(std::int32_t MsgNum) {
  if (FBusy) return;
  FlagScope Busy(FBusy);
  CertifyConnect();
  if (OnRetrieveStart) OnRetrieveStart(this);
  // The final step, on every way out from here: OnRetrieveEnd, then the busy
  // flag is cleared (by Busy), also when the handler fails.
  auto Finish = [this] {
    if (OnRetrieveEnd) OnRetrieveEnd(this);
  };
  try {
    FTransferEncoding.clear();
    MailMessage->Boundary.clear();
    FAttachFileName.clear();
    FBodyMode = 2;

    DiscardReadAhead();
    const std::string Reply = Command("RETR " + IntToStr(MsgNum));
    if (!Accepts(RuleOf("RETR"), Reply)) throw Exception(Reply);

    BeginMessage();
    FRetrieveBudget = RetrieveLimit;
    ReadHeader(false, *MailMessage);
    if (!FMessageEnded) {
      TStringList& RawBody = MailMessage->RawBody;
      for (;;) {
        std::string Line = NextMessageLine();
        if (IsEndLine(Line)) break;
        RawBody.Add(StoredLine(std::move(Line)));
      }
    }
    TreatBody();

    if (DeleteOnRead) {
      const std::string Dele = Command("DELE " + IntToStr(MsgNum));
      if (!Accepts(RuleOf("DELE"), Dele)) throw Exception(Dele);
    }
    StatusMessage(StatusLevel::Replies, "Message Retrieved");
  } catch (...) {
    try {
      Finish();
    } catch (...) {
      // The retrieval's own failure is the one the caller hears of.
    }
    throw;
  }
  Finish();
}

void TNMPOP3::ParseMessageLines(const TStringList& Lines) {
  if (FBusy) return;
  FlagScope Busy(FBusy);
  FTransferEncoding.clear();
  MailMessage->Boundary.clear();
  FAttachFileName.clear();
  FBodyMode = 2;
  BeginMessage();

  TStringList& RawBody = MailMessage->RawBody;
  RawBody.Assign(Lines);
  ReadHeader(true, *MailMessage);
  // The header lines are in Head now; RawBody keeps only the body.
  TStringList Body;
  for (int I = LineIndex; I < RawBody.Count(); ++I) Body.Add(RawBody[I]);
  RawBody = Body;
  LineIndex = 0;
  FBodyMode = 1;
  TreatBody();
}

void TNMPOP3::TreatBody() {
  TMailMessage& M = *MailMessage;
  if (Pos("multipart", LowerCase(M.ContentType)) > 0) {
    ReadMailParts();
  } else if (!Parse) {
    M.Body.Assign(M.RawBody);
  } else if (Pos("BASE64", UpperCase(FTransferEncoding)) > 0) {
    FBodyMode = 0;
    ReadBody(M);
    // The decoded text replaces the entry that names the file.
    M.Body.Clear();
    if (M.Attachments.Count() > 0) M.Body.LoadFromFile(FAttachFilePath + M.Attachments[0]);
  } else {
    ReadBody(M);
  }
}

void TNMPOP3::ReadHeader(bool FromStored, TMailMessage& R) {
  for (;;) {
    std::string Line;
    if (FromStored) {
      if (LineIndex >= MailMessage->RawBody.Count()) return;
      Line = MailMessage->RawBody[LineIndex++];
    } else {
      std::string Received = NextMessageLine();
      if (IsEndLine(Received)) {
        // No empty line after the header: the message ends here, bodiless.
        FMessageEnded = true;
        break;
      }
      Line = StoredLine(std::move(Received));
    }
    if (FBodyMode == 2) MailMessage->Head.Add(Line);
    if (Line.empty()) break;
    ParseHeaderLine(Line, R);
  }
  if (FBodyMode == 2) FBodyMode = 1;
}

void TNMPOP3::ParseHeaderLine(const std::string& Line, TMailMessage& R) {
  TMailMessage& M = *MailMessage;
  const std::string Upper = UpperCase(Line);
  const std::string Field = FirstWord(Upper);
  // Values are copied from the line as it is.
  for (const HeaderField& H : kHeaderFields)
    if (Field == H.Name) M.*H.Value = Copy(Line, H.From, kMaxValue);
  if (const int At = Pos("BOUNDARY=", Upper); At > 0)
    R.Boundary = mime::BoundaryParameter(Copy(Line, At + 9, kMaxValue));
  if (Pos("CONTENT-TRANSFER-ENCODING", Upper) > 0) FTransferEncoding = Copy(Line, 28, kMaxValue);
  if (Pos("NAME", Upper) > 0) {
    // Between the first and the second double quote; untrusted, made a file
    // name only when a part is written.
    const std::size_t First = Line.find('"');
    if (First == std::string::npos) {
      FAttachFileName.clear();
    } else {
      const std::size_t Second = Line.find('"', First + 1);
      FAttachFileName = Line.substr(First + 1, Second == std::string::npos ? std::string::npos : Second - First - 1);
    }
  }
}

void TNMPOP3::Extract(const std::string& Key, std::string& Value) {
  CertifyConnect();
  Value.clear();
  const TExStringList& Head = MailMessage->Head;
  for (int I = 0; I < Head.Count(); ++I) {
    const std::string& Entry = Head[I];
    if (Pos(Key, Entry) == 0) continue;
    const std::size_t Colon = Entry.find(':');
    Value = Trim(Copy(Entry, Colon == std::string::npos ? 1 : static_cast<std::int64_t>(Colon) + 2, 255));
    return;
  }
}

}  // namespace pelicore
