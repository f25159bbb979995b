// The capability list (RFC 2449): CAPA after the greeting, and the look-ups
// that decide which extensions the session may use.
#include <cstddef>

#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "pop3/NMpop3.h"
#include "pop3/Pop3Replies.h"

namespace pelicore {

using pop3::Accepts;
using pop3::BoundedTimeOut;
using pop3::FlagScope;
using pop3::kEndLine;
using pop3::RuleOf;

namespace {

// Real servers announce a dozen capabilities; a list without end is a
// server that means harm.
constexpr std::size_t kMaxCapabilities = 256;

// The blank-separated words of a capability line, runs of blanks skipped.
std::vector<std::string> WordsOf(const std::string& Line) {
  std::vector<std::string> Words;
  std::size_t At = 0;
  while (At < Line.size()) {
    const std::size_t Start = Line.find_first_not_of(' ', At);
    if (Start == std::string::npos) break;
    const std::size_t End = Line.find(' ', Start);
    Words.push_back(Line.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    At = End == std::string::npos ? Line.size() : End;
  }
  return Words;
}

const std::string* LineOf(const std::vector<std::string>& Capabilities, const std::string& Name) {
  const std::string Wanted = UpperCase(Name);
  for (const std::string& Line : Capabilities) {
    const std::vector<std::string> Words = WordsOf(Line);
    if (!Words.empty() && UpperCase(Words.front()) == Wanted) return &Line;
  }
  return nullptr;
}

}  // namespace

bool TNMPOP3::HasCapability(const std::string& Capability) const {
  return LineOf(FCapabilities, Capability) != nullptr;
}

std::vector<std::string> TNMPOP3::CapabilityArguments(const std::string& Capability) const {
  const std::string* Line = LineOf(FCapabilities, Capability);
  if (!Line) return {};
  std::vector<std::string> Words = WordsOf(*Line);
  Words.erase(Words.begin());
  return Words;
}

void TNMPOP3::QueryCapabilities() {
  FCapabilities.clear();
  std::vector<std::string> Lines;
  std::string Reply;
  try {
    BoundedTimeOut Bounded(TimeOut, CapabilityTimeOut);
    // The wait's own time-out ends however the wait ends.
    FlagScope Waiting(FCapabilityWait);
    Reply = Command("CAPA");
    if (!Accepts(RuleOf("CAPA", false), Reply)) return;
    std::int64_t Budget = kReplyLimit;
    for (;;) {
      std::string Line = NextListLine(Budget);
      if (Line == kEndLine) break;
      if (Lines.size() == kMaxCapabilities) {
        CloseSocket();
        throw Exception("Capability list too long");
      }
      Lines.push_back(std::move(Line));
    }
  } catch (const EAbortError&) {
    // No answer in time: the server ignores CAPA, and the session goes on
    // without extensions. A cancel by the user, or a list that stopped
    // half-way (the rest would be taken for the next replies), ends it.
    if (!TimedOut || !Reply.empty()) {
      CloseSocket();
      throw;
    }
    return;
  }
  FCapabilities = std::move(Lines);
}

}  // namespace pelicore
