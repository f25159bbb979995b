// The line that ends a multi-line reply: a dot alone, ended by CR LF or by a
// bare LF, for LIST, TOP and RETR; lines that only look like it do not end
// the reply. After each reply the session must be in step.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/pop3/Pop3Dialogue.h"

namespace pelicore {
namespace {

using Lines = std::vector<std::string>;

struct EndLineCase {
  const char* Name;
  const char* Command;  // with the number, as sent
  std::string Reply;
  std::function<Lines(TNMPOP3&)> Run;  // the operation, and what it stored
  Lines Stored;
};

Lines Listed(TNMPOP3& Pop) {
  Lines Out;
  Pop.OnList = [&](std::int32_t Msg, std::int32_t Size) {
    Out.push_back(std::to_string(Msg) + " " + std::to_string(Size));
  };
  Pop.List();
  return Out;
}
Lines Summarised(TNMPOP3& Pop) {
  Pop.GetSummary(1);
  return Pop.Summary->Header.Items();
}
Lines Retrieved(TNMPOP3& Pop) {
  Pop.GetMailMessage(1);
  Lines Out = Pop.MailMessage->Head.Items();
  for (const std::string& Line : Pop.MailMessage->RawBody.Items()) Out.push_back("body " + Line);
  return Out;
}

const EndLineCase EndLineCases[] = {
    {"ListBareLf", "LIST \r\n", "+OK\r\n1 10\r\n.\n", Listed, {"1 10"}},
    {"TopBareLf", "TOP 1 0\r\n", "+OK\r\nSubject: S\r\n\r\n.\n", Summarised, {"Subject: S", "", "."}},
    {"RetrBareLf", "RETR 1\r\n", "+OK\r\nSubject: S\r\n\r\nbody\r\n.\n", Retrieved, {"Subject: S", "", "body body"}},
    {"RetrHeaderOnlyBareLf", "RETR 1\r\n", "+OK\r\nSubject: S\n.\n", Retrieved, {"Subject: S"}},
    // a stuffed dot, a dot with more on its line, a dot and a lone CR are
    // body lines
    {"RetrLookAlikes",
     "RETR 1\r\n",
     "+OK\r\n\r\n..\n. \r\n.x\n.\r.\r\n.\r\n",
     Retrieved,
     {"", "body .", "body  ", "body x", "body \r."}},
};

class Pop3EndLine : public Pop3Dialogue, public ::testing::WithParamInterface<std::tuple<int, std::size_t>> {};

TEST_P(Pop3EndLine, EndsTheReplyAndLeavesTheSessionInStep) {
  const EndLineCase& C = EndLineCases[std::get<0>(GetParam())];
  ChunkSize = std::get<1>(GetParam());
  Login();
  Client(C.Command).Server(C.Reply);
  if (std::string(C.Command).starts_with("TOP")) Client("LIST 1\r\n").Server("+OK 1 40\r\n");
  Client("UIDL 1\r\n").Server("+OK 1 in-step\r\n");
  Start();
  Pop->Connect();
  EXPECT_EQ(C.Run(*Pop), C.Stored);
  EXPECT_EQ(Pop->UniqueID(1), "in-step");
  Verify();
}

INSTANTIATE_TEST_SUITE_P(Replies, Pop3EndLine,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(EndLineCases))),
                                            ::testing::Values(std::size_t{0}, std::size_t{1})),
                         [](const auto& Info) {
                           return std::string(EndLineCases[std::get<0>(Info.param)].Name) +
                                  (std::get<1>(Info.param) == 0 ? "_Whole" : "_ByteByByte");
                         });

}  // namespace
}  // namespace pelicore
