// Summaries read ahead (RFC 2449 PIPELINING): the commands the next calls of
// GetSummary will send go out before their replies are awaited, so that one
// round trip serves a window of messages instead of one command.
//
// The commands and their order are those of lock-step; only when they are
// sent changes. Every reply still owed is in FAhead, in order. Any other
// operation first reads and discards them; a call that fails leaves the
// session in step (every reply owed read) or closed.
#include <string>

#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "pop3/NMpop3.h"
#include "pop3/Pop3Replies.h"

namespace pelicore {

using pop3::Accepts;
using pop3::kEndLine;
using pop3::ReplyRule;
using pop3::RuleOf;

namespace {

// The window: commands sent and not yet answered. RFC 2449 asks a client not
// to send more unanswered than the server's TCP window, so that a server
// that does not read while it writes cannot dead-lock with it; 16 KiB is
// far below the receive window any TCP stack opens with (64 KiB), and holds
// 256 messages' TOP and LIST (about 22 bytes each): a mailbox of a few
// hundred messages costs one round trip, and a caller that stops early
// costs at most 256 headers read and dropped. The replies need no bound of
// their own: they are taken only as they are read, so TCP's flow control
// holds the rest at the server, and each is bounded by kReplyLimit.
constexpr std::size_t kAheadCommands = 512;
constexpr std::size_t kAheadBytes = 16384;

}  // namespace

void TNMPOP3::ForgetReadAhead() { FAhead.clear(); }

void TNMPOP3::SendSummaryCommands(std::int32_t MsgNum) {
  // Commands for MsgNum itself when nothing is on its way, then ahead while
  // the window has room, never past the last message.
  if (FAhead.empty()) FAheadNext = MsgNum;
  std::size_t Bytes = 0;
  for (const TSentAhead& A : FAhead) Bytes += A.Command.size() + 2;
  std::string Batch;
  while (FAhead.empty() || FAheadNext <= MailCount) {
    const std::string Top = "TOP " + IntToStr(FAheadNext) + " 0";
    const std::string Size = "LIST " + IntToStr(FAheadNext);
    const std::size_t More = Top.size() + Size.size() + 4;
    if (!FAhead.empty() && (FAhead.size() + 2 > kAheadCommands || Bytes + More > kAheadBytes)) break;
    Batch.append(Top).append("\r\n").append(Size).append("\r\n");
    FAhead.push_back({Top, &RuleOf("TOP")});
    FAhead.push_back({Size, &RuleOf("LIST")});
    Bytes += More;
    ++FAheadNext;
  }
  if (Batch.empty()) return;
  try {
    Write(Batch);  // one send for the whole batch
  } catch (...) {
    // Some of it may have gone out: what is owed is unknown.
    CloseSocket();
    throw;
  }
}

std::string TNMPOP3::NextAheadReply(const std::string& Command) {
  if (FAhead.empty() || FAhead.front().Command != Command) {
    // Never happens while FAhead is kept as the commands were sent.
    CloseSocket();
    throw Exception("Reply out of step with its command");
  }
  FAhead.pop_front();
  std::string Reply = ReadReply();
  TransactionReply = Reply;
  StatusMessage(StatusLevel::Replies, Reply);
  return Reply;
}

void TNMPOP3::DiscardReadAhead() { DiscardAhead(FAhead.size()); }

void TNMPOP3::DiscardAhead(std::size_t Count) {
  try {
    for (; Count > 0 && !FAhead.empty(); --Count) {
      if (!Connected) {
        ForgetReadAhead();
        return;
      }
      const ReplyRule& Rule = *FAhead.front().Rule;
      FAhead.pop_front();
      const std::string Reply = ReadReply();
      if (!Rule.MultiLine || !Accepts(Rule, Reply)) continue;
      std::int64_t Budget = kReplyLimit;
      while (NextListLine(Budget) != kEndLine) {
      }
    }
  } catch (...) {
    CloseSocket();
    throw;
  }
}

void TNMPOP3::GetSummaryAhead(std::int32_t MsgNum) {
  const std::string Top = "TOP " + IntToStr(MsgNum) + " 0";
  try {
    // Replies to commands for other messages (a caller that skipped some)
    // come first; an unknown number empties the window.
    while (!FAhead.empty() && FAhead.front().Command != Top) DiscardAhead(1);
    SendSummaryCommands(MsgNum);
    ReadSummary(MsgNum, true);
  } catch (const EAbortError&) {
    // A cancel or the time-out: the user wants out, not the rest of the
    // window.
    CloseSocket();
    throw;
  } catch (...) {
    // A refusal or a size that is no number: back in step, or closed.
    try {
      DiscardReadAhead();
    } catch (...) {
      // The call's own failure is the one the caller hears of.
    }
    throw;
  }
}

}  // namespace pelicore
