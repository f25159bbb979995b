// File names from untrusted text, and files that appear whole under a name
// that replaced nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>

#include "platform/FileNames.h"
#include "platform/WholeFiles.h"
#include "tests/support/FileNameCases.h"
#include "tests/support/TempFolder.h"

namespace pelicore::test {
namespace {

// Each shared case fixes the fitted name and its form numbered 1, and number 0 must return the
// fitted name unchanged.
TEST(FileNames, CutToTheLimitAndNumbered) {
  for (const FileNameCase& C : FileNameCases()) {
    SCOPED_TRACE(C.Given);
    EXPECT_EQ(FitFileName(C.Given), C.Fitted);
    EXPECT_EQ(NumberedFileName(C.Fitted, 0), C.Fitted);
    // For a 255-character stem, "_12345" takes 6 characters, so the stem is cut to 249 to keep the
    // whole number within 255.
    EXPECT_EQ(NumberedFileName(C.Fitted, 1), C.Numbered);
  }
  // The number is never cut, however long.
  EXPECT_EQ(NumberedFileName(std::string(255, 'n'), 12345), std::string(249, 'n') + "_12345");
}

class WholeFiles : public ::testing::Test {
 protected:
  // Lists every name in the folder, temporary files included, so a test can show nothing was left
  // behind.
  std::set<std::string> Entries() const {
    std::set<std::string> Names;
    for (const auto& E : std::filesystem::directory_iterator(Temp.Path())) Names.insert(E.path().filename());
    return Names;
  }
  // Writes Content through ".t-" temporary files with mode 0600. Candidates 0, 1 and 2 name f.txt,
  // f_1.txt and f_2.txt, and the empty string from 3 on means no name is left.
  files::Written Write(const std::string& Content, files::Placing How = files::Placing::NoReplace) {
    return files::WriteDurably(
        Temp.Path(), ".t-", 0600,
        [&](int Fd, const std::string&) { return files::WriteAll(Fd, Content.data(), Content.size()); },
        [&](std::int64_t N) { return N < 3 ? Temp.PathOf(NumberedFileName("f.txt", N)) : std::string(); }, How);
  }

  TempFolder Temp{"pelicore-whole"};
};

// A dangling link at f.txt counts as taken, so the writes move on to f_1 and f_2. The third write
// finds every candidate taken, reports Taken and leaves only the three entries.
TEST_F(WholeFiles, NeverReplacesAndNumbersUntilTheCandidatesRunOut) {
  // A link that points nowhere takes its name as well.
  ASSERT_EQ(::symlink("nowhere", Temp.PathOf("f.txt").c_str()), 0);
  EXPECT_EQ(Write("one").Path, Temp.PathOf("f_1.txt"));
  EXPECT_EQ(Write("two").Path, Temp.PathOf("f_2.txt"));
  const files::Written Full = Write("three");
  EXPECT_EQ(Full.Result, files::Outcome::Taken);
  EXPECT_EQ(TempFolder::ReadFile(Temp.PathOf("f_1.txt")), "one");
  EXPECT_EQ(TempFolder::ReadFile(Temp.PathOf("f_2.txt")), "two");
  EXPECT_EQ(Entries(), (std::set<std::string>{"f.txt", "f_1.txt", "f_2.txt"}));
  // The link's target is never created, so the write did not follow the link.
  EXPECT_FALSE(std::filesystem::exists(Temp.PathOf("nowhere")));

  // Replacing is for a file that is rewritten whole.
  const files::Written Replaced = Write("four", files::Placing::Replace);
  // With Replace, the new file takes the link's own place: f.txt becomes a regular file holding
  // the new content.
  EXPECT_EQ(Replaced.Result, files::Outcome::Written);
  EXPECT_FALSE(std::filesystem::is_symlink(Temp.PathOf("f.txt")));
  EXPECT_EQ(TempFolder::ReadFile(Temp.PathOf("f.txt")), "four");
}

TEST_F(WholeFiles, ANameTakenWhileWritingIsPassedBy) {
  const files::Written W = files::WriteDurably(
      Temp.Path(), ".t-", 0600,
      [&](int Fd, const std::string&) {
        // f.txt is created after the name was checked but before the file is placed. Placing must
        // not overwrite it and moves on to f_1.txt instead.
        TempFolder::WriteFile(Temp.PathOf("f.txt"), "theirs");  // another program, after the look
        return files::WriteAll(Fd, "ours", 4);
      },
      [&](std::int64_t N) { return Temp.PathOf(NumberedFileName("f.txt", N)); });
  EXPECT_EQ(W.Result, files::Outcome::Written);
  EXPECT_EQ(W.Path, Temp.PathOf("f_1.txt"));
  EXPECT_EQ(TempFolder::ReadFile(Temp.PathOf("f.txt")), "theirs");
  EXPECT_EQ(TempFolder::ReadFile(W.Path), "ours");
}

// A fill that returns false gives CannotWrite. A fill that throws passes its exception on. A
// missing folder gives CannotCreate, and asking for any name after the first would throw.
TEST_F(WholeFiles, FailuresLeaveNothingBehind) {
  auto Never = [](std::int64_t) -> std::string { throw std::logic_error("no name is asked for"); };
  EXPECT_EQ(files::WriteDurably(
                Temp.Path(), ".t-", 0600, [](int, const std::string&) { return false; },
                [&](std::int64_t N) { return N == 0 ? Temp.PathOf("f.txt") : std::string(); })
                .Result,
            files::Outcome::CannotWrite);
  EXPECT_THROW(files::WriteDurably(
                   Temp.Path(), ".t-", 0600, [](int, const std::string&) -> bool { throw std::runtime_error("fill"); },
                   [&](std::int64_t N) { return N == 0 ? Temp.PathOf("f.txt") : std::string(); }),
               std::runtime_error);
  EXPECT_EQ(files::WriteDurably(
                Temp.PathOf("missing"), ".t-", 0600, [](int, const std::string&) { return true; },
                [&](std::int64_t N) { return N == 0 ? Temp.PathOf("missing/f.txt") : Never(N); })
                .Result,
            files::Outcome::CannotCreate);
  // None of the three failures leaves a temporary file behind.
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
}  // namespace pelicore::test
