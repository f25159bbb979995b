#pragma once
// An ordered list of byte strings, optionally kept sorted (case-insensitive,
// CompareText). Indexes are 0-based like the list's own API. Files are lines
// ended by CR LF.
//
// Copies share their entries until one of them changes (copy on write), so
// copying or assigning the lines of a whole message costs neither time nor
// memory. A list may be copied for another thread to read while this thread
// goes on using, and changing, its own copy.

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelicore {

namespace detail {

// The entries of a string list, shared by its copies, with the number of
// lists that hold them. The count is changed with the memory order that makes
// a holder's last reads happen before another holder's change in place, on
// whatever thread each of them runs.
class SharedLines {
 public:
  using Lines = std::vector<std::string>;

  SharedLines() = default;
  SharedLines(const SharedLines& Other) noexcept : FBlock(Other.FBlock) {
    if (FBlock) FBlock->Holders.fetch_add(1, std::memory_order_relaxed);
  }
  SharedLines(SharedLines&& Other) noexcept : FBlock(std::exchange(Other.FBlock, nullptr)) {}
  SharedLines& operator=(SharedLines Other) noexcept {
    std::swap(FBlock, Other.FBlock);
    return *this;
  }
  ~SharedLines() { Release(); }

  explicit operator bool() const { return FBlock != nullptr; }
  const Lines& operator*() const { return FBlock->Items; }
  const Lines* operator->() const { return &FBlock->Items; }
  // The entries for a change, this holder's own: copied first when another
  // holder shares them.
  Lines& Own();
  void Reset() noexcept {
    Release();
    FBlock = nullptr;
  }

 private:
  struct Block {
    std::atomic<long> Holders{1};
    Lines Items;
  };
  void Release() noexcept {
    if (FBlock && FBlock->Holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete FBlock;
  }

  Block* FBlock = nullptr;
};

}  // namespace detail

class TStringList {
 public:
  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;

  int Count() const { return FItems ? static_cast<int>(FItems->size()) : 0; }
  // Indexed read and write; an index outside 0..Count-1 raises ERangeError
  // "List index out of bounds (<i>)".
  const std::string& Strings(int Index) const;
  const std::string& operator[](int Index) const { return Strings(Index); }
  void Put(int Index, std::string S);

  // Appends (or, when Sorted, inserts in order) and returns the index.
  int Add(std::string S);
  void Insert(int Index, std::string S);
  void Delete(int Index);
  void Clear();
  void Assign(const TStringList& Source);
  void AddStrings(const TStringList& Source);
  int IndexOf(std::string_view S) const;

  // Every line followed by CR LF.
  std::string Text() const;
  // Splits at CR LF, LF or CR; a final line end adds no empty line.
  void SetText(std::string_view Text);

  // Throws EFOpenError / EFCreateError / EWriteError with the file's name.
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;

  bool Sorted() const { return FSorted; }
  // Turning sorting on sorts the entries.
  void SetSorted(bool Value);

  // "name=value" entries.
  int IndexOfName(std::string_view Name) const;
  std::string Values(std::string_view Name) const;

  const std::vector<std::string>& Items() const;

 protected:
  // Binary search of a sorted list: the index of S, or where it would go.
  bool Find(std::string_view S, int& Index) const;
  void CheckIndex(int Index) const;

 private:
  using Lines = detail::SharedLines::Lines;
  // The entries as this list may change them: its own, never shared.
  Lines& Own() { return FItems.Own(); }
  void SortItems();

  detail::SharedLines FItems;  // none while empty
  bool FSorted = false;
};

}  // namespace pelicore
