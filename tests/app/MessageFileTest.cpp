// Message files: names made from untrusted Subjects, no file ever replaced,
// and a file that is whole or absent.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "app/MessageFile.h"
#include "platform/Exceptions.h"
#include "tests/app/ReadOnlyFolder.h"
#include "tests/support/FileNameCases.h"
#include "tests/support/TempFolder.h"

namespace pelicore::test {
namespace {

// Each "/" and each control byte, including NUL, tab, CR, LF and 0x7F, becomes "_", which leaves
// no path separator; the dots, the leading blank and an empty subject (which gives ".eml") all
// stand as they are.
TEST(MessageFileName, KeepsTheNameInsideTheFolder) {
  struct Case {
    std::string Subject, Expected;
  } Cases[] = {
      {"", ".eml"},
      {" Hello", " Hello.eml"},
      {" ../../x", " .._.._x.eml"},
      {"a/b", "a_b.eml"},
      {std::string("a\0b", 3) + "\x01\t\r\n\x1f\x7f" + "c", "a_b______c.eml"},
  };
  for (const Case& C : Cases) EXPECT_EQ(MessageFileName(C.Subject), C.Expected) << C.Subject;
  // Cut as every file name is, ".eml" kept.
  for (const FileNameCase& C : FileNameCases()) {
    // Only the shared cases ending in ".eml" apply. The extension is stripped before the call,
    // because MessageFileName appends it itself.
    if (C.Given.ends_with(".eml")) {
      EXPECT_EQ(MessageFileName(C.Given.substr(0, C.Given.size() - 4)), C.Fitted) << C.Given;
    }
  }
}

class MessageFileTest : public ::testing::Test {
 protected:
  std::set<std::string> Entries() const {
    std::set<std::string> Names;
    for (const auto& E : std::filesystem::directory_iterator(Temp.Path())) Names.insert(E.path().filename());
    return Names;
  }
  // Every write uses the fixture's shared Head and Body.
  std::string Write(const std::string& Name) { return WriteMessageFile(Folder, Name, Head, Body); }

  TempFolder Temp{"pelicore-file"};
  const std::string Folder = Temp.Path() + "/";
  TStringList Head, Body;
};

// The files x.eml and x_2.eml already exist, so the first write takes x_1.eml and the second skips
// the taken x_2.eml to land on x_3.eml. Every line, the empty ones included, ends in CRLF.
TEST_F(MessageFileTest, WritesEveryLineWithCrLfAndNeverReplacesAFile) {
  Head.Add("Subject: x");
  Head.Add("");
  Body.Add("line");
  Body.Add(std::string(3 << 20, 'y'));  // longer than one write
  Body.Add("");
  const std::string Content = "Subject: x\r\n\r\nline\r\n" + std::string(3 << 20, 'y') + "\r\n\r\n";
  TempFolder::WriteFile(Folder + "x.eml", "old");
  TempFolder::WriteFile(Folder + "x_2.eml", "older");
  EXPECT_EQ(Write("x.eml"), Folder + "x_1.eml");
  EXPECT_EQ(Write("x.eml"), Folder + "x_3.eml");
  EXPECT_EQ(TempFolder::ReadFile(Folder + "x.eml"), "old");
  EXPECT_EQ(TempFolder::ReadFile(Folder + "x_2.eml"), "older");
  EXPECT_EQ(TempFolder::ReadFile(Folder + "x_1.eml"), Content);
  EXPECT_EQ(TempFolder::ReadFile(Folder + "x_3.eml"), Content);
  // Only the four message files exist, so no temporary or partial file is left behind.
  EXPECT_EQ(Entries(), (std::set<std::string>{"x.eml", "x_1.eml", "x_2.eml", "x_3.eml"}));
}

// The first write of a fitted name keeps it unchanged, and the second write finds that name taken
// and gets the numbered form from the shared cases.
TEST_F(MessageFileTest, TakenNamesNumberAsEveryFileNameDoes) {
  for (const FileNameCase& C : FileNameCases()) {
    SCOPED_TRACE(C.Given);
    EXPECT_EQ(Write(C.Fitted), Folder + C.Fitted);
    EXPECT_EQ(Write(C.Fitted), Folder + C.Numbered);
  }
}

TEST_F(MessageFileTest, FailuresLeaveNothingBehind) {
  Body.Add(std::string(1000, 'z'));
  {
    ReadOnlyFolder Locked(Temp.Path());
    try {
      Write("m.eml");
      ADD_FAILURE() << "created in a read-only folder";
    } catch (const EFCreateError& E) {
      // The error text names the full path of the file that could not be created.
      EXPECT_EQ(E.Message(), "ファイル " + Folder + "m.eml を作成できません");
    }
  }
  // A full disk: a file size limit, which binds root as well.
  std::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ is ignored so that passing the limit makes the write fail with an error instead of
  // killing the test process; the 100-byte limit lies below the 1000-byte body.
  rlimit Old{};
  ::getrlimit(RLIMIT_FSIZE, &Old);
  rlimit Small = Old;
  Small.rlim_cur = 100;
  ::setrlimit(RLIMIT_FSIZE, &Small);
  std::string Error;
  try {
    Write("m.eml");
  } catch (const EWriteError& E) {
    Error = E.Message();
  }
  ::setrlimit(RLIMIT_FSIZE, &Old);
  std::signal(SIGXFSZ, SIG_DFL);
  // The limit and the signal are restored before the checks, so a failed expectation cannot leave
  // them lowered for the tests that follow.
  EXPECT_EQ(Error, Folder + "m.eml に書き込めません");
  // The partly written m.eml must be removed, which leaves the folder empty.
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
}  // namespace pelicore::test
