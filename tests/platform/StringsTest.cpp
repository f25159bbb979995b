/*
 * Exercises the platform's string helpers and its string list. Copy and Pos count positions from
 * 1, and Pos returns 0 when nothing is found. Trim drops blanks and control characters, and the
 * case helpers act only on ASCII letters. Integer parsing accepts several hex prefixes and the
 * 32-bit range, and a failed conversion throws an error whose message names the input. The list
 * joins its lines with CR LF, splits on any line end, keeps itself sorted on request, lets copies
 * change independently and round-trips its bytes through a file.
 */
#include <unistd.h>
#include <cstdio>
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

using namespace pelicore;

TEST(Strings, CopyAndPosCountFromOne) {
  // "Subject:" is 8 characters, so position 9 is the blank after the colon, and a count of 3 takes
  // " Hi".
  EXPECT_EQ(Copy("Subject: Hi\r\n", 9, 13 - 10), " Hi");
  EXPECT_EQ(Copy("abc", 0, 2), "ab");  // index below 1 counts from 1
  EXPECT_EQ(Copy("abc", 3, 10), "c");  // count cut at the end
  // A start past the end, or a negative count, gives an empty string rather than an error.
  EXPECT_EQ(Copy("abc", 4, 1), "");
  EXPECT_EQ(Copy("abc", 2, -1), "");
  // The result is 1-based: "OK" starts at the second character of "+OK 1". An empty needle counts
  // as not found.
  EXPECT_EQ(Pos("OK", "+OK 1"), 2);
  EXPECT_EQ(Pos("x", "abc"), 0);
  EXPECT_EQ(Pos("", "abc"), 0);
}

TEST(Strings, TrimRemovesBlanksAndControls) {
  // Trim removes tabs and CR LF as well as spaces. TrimLeft and TrimRight each work on one side
  // only.
  EXPECT_EQ(Trim(" \t1234\r\n"), "1234");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a \r\n"), "  a");
  EXPECT_EQ(Trim("\r\n"), "");
}

TEST(Strings, CaseHelpersTouchOnlyAscii) {
  // Only ASCII letters change, so the multibyte é passes through byte for byte.
  EXPECT_EQ(UpperCase("x-uuencode é"), "X-UUENCODE é");
  EXPECT_EQ(CompareText("Subject", "SUBJECT"), 0);
  // In byte order 'B' sorts before 'a'. A negative result here shows the comparison ignores case.
  EXPECT_LT(CompareText("a", "B"), 0);
  // When one text is a prefix of the other, the longer one compares greater.
  EXPECT_GT(CompareText("ab", "A"), 0);
}

// One parsing case: the input, whether TryStrToInt succeeds, and the value it must give when it
// does.
struct IntCase {
  const char* Text;
  bool Ok;
  std::int32_t Value;
};

// "0x", "0X", "$" and a bare "x" all mark hex, so "6E" gives 6*16+14 = 110. Leading blanks are
// accepted but trailing ones are not. A sign cannot be combined with a hex prefix. A value one
// past either end of the 32-bit range fails.
TEST(Strings, WholeNumberConversion) {
  // clang-format off
  const IntCase Cases[] = {
      {"110", true, 110},        {"  110", true, 110},      {"-5", true, -5},
      {"+7", true, 7},           {"0x6E", true, 110},       {"0X6e", true, 110},
      {"$6E", true, 110},        {"x6E", true, 110},        {"X10", true, 16},
      {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},  {"0x80000000", false, 0},  {"", false, 0},
      {"   ", false, 0},         {"abc", false, 0},         {"1 1", false, 0},
      {"110 ", false, 0},        {"0x", false, 0},          {"$", false, 0},
      {"-", false, 0},           {"-0x5", false, 0},        {"1.0", false, 0},
  };
  // clang-format on
  for (const IntCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    // The value is checked only on success; what V holds after a failure is not asserted.
    std::int32_t V = -1;
    EXPECT_EQ(TryStrToInt(C.Text, V), C.Ok);
    if (C.Ok) {
      EXPECT_EQ(V, C.Value);
    }
  }
  // StrToInt is the throwing form. Its EConvertError message quotes the rejected text.
  try {
    StrToInt("abc");
    FAIL() << "no exception";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "'abc' は整数ではありません");
  }
  // StrToIntDef returns the given default instead of throwing.
  EXPECT_EQ(StrToIntDef("zz", 110), 110);
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(0), "0");
}

TEST(StringList, TextJoinsWithCrLfAndSplitsAnyLineEnd) {
  TStringList L;
  L.Add("a");
  L.Add("");
  L.Add("b");
  // Every item, including an empty one and the last, is followed by CR LF.
  EXPECT_EQ(L.Text(), "a\r\n\r\nb\r\n");
  // CR LF, a lone LF and a lone CR each end one line. So "z\r\rw" gives "z", "" and "w", and the
  // final "\n\n" gives one empty item without adding another after the last line end.
  L.SetText("x\r\ny\nz\r\rw\n\n");
  ASSERT_EQ(L.Count(), 6);
  EXPECT_EQ(L.Items(), (std::vector<std::string>{"x", "y", "z", "", "w", ""}));
}

TEST(StringList, SortedListInsertsInOrderAndFindsWithoutCase) {
  TStringList L;
  // Once sorted, Add places each item in order instead of appending it, and IndexOf matches
  // without regard to case.
  L.SetSorted(true);
  L.Add("pear");
  L.Add("Apple");
  L.Add("banana");
  EXPECT_EQ(L.Items(), (std::vector<std::string>{"Apple", "banana", "pear"}));
  EXPECT_EQ(L.IndexOf("APPLE"), 0);
  EXPECT_EQ(L.IndexOf("cherry"), -1);
}

TEST(StringList, IndexErrorsAndAddStringsOfItself) {
  TStringList L;
  L.Add("a");
  // List indexes start at 0, so 1 is past the single item. Both reading and deleting out of range
  // throw ERangeError.
  EXPECT_THROW(L.Strings(1), ERangeError);
  EXPECT_THROW(L.Delete(-1), ERangeError);
  // Adding a list to itself appends its one item once and then stops, giving 2.
  L.AddStrings(L);
  EXPECT_EQ(L.Count(), 2);
  TStringList M;
  M.Assign(L);
  EXPECT_EQ(M.Items(), L.Items());
}

// Copies share their entries until one changes: every way of changing a
// copy leaves the other copies as they were.
TEST(StringList, CopiesAreIndependentWhateverChangesThem) {
  const std::vector<std::string> Start{"b", "a", "c"};
  const struct {
    const char* What;
    void (*Change)(TStringList&);
  } Changes[] = {
      {"Add", [](TStringList& L) { L.Add("x"); }},
      {"Put", [](TStringList& L) { L.Put(0, "x"); }},
      {"Insert", [](TStringList& L) { L.Insert(1, "x"); }},
      {"Delete", [](TStringList& L) { L.Delete(2); }},
      {"Clear", [](TStringList& L) { L.Clear(); }},
      {"SetText", [](TStringList& L) { L.SetText("x\r\ny"); }},
      {"SetSorted", [](TStringList& L) { L.SetSorted(true); }},
      {"AddStrings of itself", [](TStringList& L) { L.AddStrings(L); }},
  };
  // Each change is applied once to a copy-constructed list, an assigned list and the original. If
  // a change leaked into a list sharing the same entries, that list would carry it twice and the
  // comparisons would fail.
  for (const auto& C : Changes) {
    SCOPED_TRACE(C.What);
    TStringList Original;
    for (const std::string& S : Start) Original.Add(S);
    TStringList Copied(Original);
    TStringList Assigned;
    Assigned.Assign(Original);
    TStringList Appended;
    Appended.AddStrings(Original);
    C.Change(Copied);
    C.Change(Original);
    C.Change(Assigned);
    EXPECT_EQ(Assigned.Items(), Original.Items());
    EXPECT_EQ(Copied.Items(), Original.Items());
    // The one left alone still has what all of them started with.
    EXPECT_EQ(Appended.Items(), Start);
  }
  // Assigning to a sorted list keeps it sorted.
  TStringList Unsorted;
  for (const std::string& S : Start) Unsorted.Add(S);
  TStringList Sorted;
  Sorted.SetSorted(true);
  // Assign into a sorted list reorders b, a, c into a, b, c, while the source keeps its insertion
  // order.
  Sorted.Assign(Unsorted);
  EXPECT_EQ(Sorted.Items(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Unsorted.Items(), Start);
}

TEST(StringList, SaveAndLoadRoundTripBytes) {
  // The process id keeps the temporary file apart from other test runs at the same time.
  const std::string Path = testing::TempDir() + "/pelicore-list-" + std::to_string(::getpid()) + ".txt";
  TStringList L;
  // The item mixes multibyte text with a control byte and a high byte, and an empty last item
  // follows. Loading must return exactly these bytes.
  L.Add("ヘッダ: \x01\xff");
  L.Add("");
  L.SaveToFile(Path);
  TStringList M;
  M.LoadFromFile(Path);
  EXPECT_EQ(M.Items(), L.Items());
  std::remove(Path.c_str());
  try {
    // Saving into a folder that does not exist throws EFCreateError, whose message names the path.
    L.SaveToFile("/nonexistent-folder/x.eml");
    FAIL();
  } catch (const EFCreateError& E) {
    EXPECT_EQ(E.Message(), "ファイル /nonexistent-folder/x.eml を作成できません");
  }
}
