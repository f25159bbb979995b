/*
 * Carries out the string list's operations on its shared entries: every read goes through FItems,
 * and every change first calls Own, which gives this list a block no other copy holds. A sorted
 * list keeps its order through Find, a case-insensitive lower-bound search that Add and IndexOf
 * use. SetText and LoadFromFile build lists through Add, so they keep a sorted list sorted too.
 * Text and the files use CR LF line ends, and name=value lookups scan the entries in order.
 */
#include "platform/StringList.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/Strings.h"

namespace pelicore {

namespace detail {

SharedLines::Lines& SharedLines::Own() {
  if (!FBlock) {
    FBlock = new Block;
  } else if (FBlock->Holders.load(std::memory_order_acquire) != 1) {
    auto Copy = std::make_unique<Block>();
    Copy->Items = FBlock->Items;
    Release();
    FBlock = Copy.release();
  }
  return FBlock->Items;
}

}  // namespace detail

const std::vector<std::string>& TStringList::Items() const {
  // An empty list holds no block, and the static empty vector gives callers a reference that stays
  // valid.
  static const Lines None;
  return FItems ? *FItems : None;
}

void TStringList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count()) throw ERangeError("List index out of bounds (" + IntToStr(Index) + ")");
}

const std::string& TStringList::Strings(int Index) const {
  CheckIndex(Index);
  return (*FItems)[static_cast<std::size_t>(Index)];
}

void TStringList::Put(int Index, std::string S) {
  CheckIndex(Index);
  Own()[static_cast<std::size_t>(Index)] = std::move(S);
}

int TStringList::Add(std::string S) {
  if (FSorted) {
    int Index = 0;
    // Find leaves Index at the first entry not below S, so a duplicate goes before its equals.
    Find(S, Index);
    Lines& Items = Own();
    Items.insert(Items.begin() + Index, std::move(S));
    return Index;
  }
  Own().push_back(std::move(S));
  return Count() - 1;
}

void TStringList::Insert(int Index, std::string S) {
  if (Index < 0 || Index > Count()) throw ERangeError("List index out of bounds (" + IntToStr(Index) + ")");
  Lines& Items = Own();
  Items.insert(Items.begin() + Index, std::move(S));
}

void TStringList::Delete(int Index) {
  CheckIndex(Index);
  Lines& Items = Own();
  Items.erase(Items.begin() + Index);
}

void TStringList::Clear() { FItems.Reset(); }

void TStringList::Assign(const TStringList& Source) {
  if (&Source == this) return;
  FItems = Source.FItems;
  if (FSorted) SortItems();
}

void TStringList::AddStrings(const TStringList& Source) {
  if (!FSorted && Count() == 0) {
    FItems = Source.FItems;
    return;
  }
  // Held apart from this list's own entries, which Source may be.
  const detail::SharedLines Added = Source.FItems;
  // Added is a holder too, so when Source is this list, Own in Add copies the entries instead of
  // growing the vector being walked.
  if (!Added) return;
  for (const std::string& S : *Added) Add(S);
}

int TStringList::IndexOf(std::string_view S) const {
  if (FSorted) {
    int Index = 0;
    return Find(S, Index) ? Index : -1;
  }
  for (int I = 0; I < Count(); ++I)
    if (SameText((*FItems)[static_cast<std::size_t>(I)], S)) return I;
  return -1;
}

std::string TStringList::Text() const {
  std::size_t Total = 0;
  // Two bytes per line are for CR LF, so {"a","bc"} gives 7 bytes.
  for (const std::string& S : Items()) Total += S.size() + 2;
  std::string R;
  R.reserve(Total);
  for (const std::string& S : Items()) {
    R += S;
    R += "\r\n";
  }
  return R;
}

void TStringList::SetText(std::string_view Text) {
  Clear();
  std::size_t Start = 0;
  while (Start < Text.size()) {
    std::size_t End = Text.find_first_of("\r\n", Start);
    if (End == std::string_view::npos) End = Text.size();
    Add(std::string(Text.substr(Start, End - Start)));
    // For example, "a\r\n\nb" gives "a", "" and "b", while LF then CR counts as two line ends.
    if (End < Text.size() && Text[End] == '\r') ++End;  // CR, or the CR of CR LF
    if (End < Text.size() && Text[End] == '\n') ++End;  // LF, or the LF of CR LF
    Start = End;
  }
}

namespace {
struct FileCloser {
  void operator()(std::FILE* F) const { std::fclose(F); }
};
}  // namespace

void TStringList::LoadFromFile(const std::string& FileName) {
  std::unique_ptr<std::FILE, FileCloser> F(std::fopen(FileName.c_str(), "rb"));
  if (!F) throw EFOpenError("ファイル " + FileName + " を開けません");
  std::string Data;
  char Buf[65536];
  std::size_t N;
  while ((N = std::fread(Buf, 1, sizeof Buf, F.get())) > 0) Data.append(Buf, N);
  if (std::ferror(F.get())) throw EReadError("Stream read error");
  SetText(Data);
}

void TStringList::SaveToFile(const std::string& FileName) const {
  std::unique_ptr<std::FILE, FileCloser> F(std::fopen(FileName.c_str(), "wb"));
  if (!F) throw EFCreateError("ファイル " + FileName + " を作成できません");
  const std::string Data = Text();
  if (std::fwrite(Data.data(), 1, Data.size(), F.get()) != Data.size() || std::fflush(F.get()) != 0)
    throw EWriteError("Stream write error");
}

void TStringList::SetSorted(bool Value) {
  if (Value && !FSorted) SortItems();
  FSorted = Value;
}

void TStringList::SortItems() {
  // Fewer than two entries need no order, and returning here skips Own, so a shared block is not
  // copied.
  if (Count() < 2) return;
  Lines& Items = Own();
  std::stable_sort(Items.begin(), Items.end(),
                   [](const std::string& A, const std::string& B) { return CompareText(A, B) < 0; });
}

bool TStringList::Find(std::string_view S, int& Index) const {
  int Low = 0;
  int High = Count() - 1;
  bool Found = false;
  // For example, with {"a","b","b","c"} and "b": Mid 1 matches and High becomes 0; Mid 0 is below,
  // so Low becomes 1; Index ends at 1, the first equal entry.
  while (Low <= High) {
    const int Mid = Low + (High - Low) / 2;
    const int C = CompareText((*FItems)[static_cast<std::size_t>(Mid)], S);
    if (C < 0) {
      Low = Mid + 1;
    } else {
      High = Mid - 1;
      if (C == 0) Found = true;
    }
  }
  Index = Low;
  return Found;
}

int TStringList::IndexOfName(std::string_view Name) const {
  for (int I = 0; I < Count(); ++I) {
    const std::string& S = (*FItems)[static_cast<std::size_t>(I)];
    const auto Eq = S.find('=');
    if (Eq != std::string::npos && SameText(std::string_view(S).substr(0, Eq), Name)) return I;
  }
  return -1;
}

std::string TStringList::Values(std::string_view Name) const {
  const int I = IndexOfName(Name);
  // The result is empty both when no entry has the name and when its value is empty.
  if (I < 0) return std::string();
  const std::string& S = (*FItems)[static_cast<std::size_t>(I)];
  return S.substr(Name.size() + 1);
}

}  // namespace pelicore
