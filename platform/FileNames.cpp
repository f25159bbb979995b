#include "platform/FileNames.h"

namespace pelicore {

namespace {

bool IsContinuationByte(char C) { return (static_cast<unsigned char>(C) & 0xC0) == 0x80; }

// Position of the dot that starts the extension, or the name's size.
std::size_t ExtensionStart(std::string_view Name) {
  const std::size_t Dot = Name.rfind('.');
  if (Dot == std::string_view::npos || Name.size() - Dot >= kMaxFileNameBytes / 2) return Name.size();
  return Dot;
}

// Base + Suffix within kMaxFileNameBytes: Base is cut, never Suffix, and
// never inside a UTF-8 sequence.
std::string Fit(std::string_view Base, std::string_view Suffix) {
  const std::size_t Room = kMaxFileNameBytes - Suffix.size();
  if (Base.size() > Room) {
    std::size_t Cut = Room;
    std::size_t Lead = Cut;
    for (int Back = 0; Back < 4 && Lead > 0 && IsContinuationByte(Base[Lead]); ++Back) --Lead;
    if (!IsContinuationByte(Base[Lead]) && static_cast<unsigned char>(Base[Lead]) >= 0xC0) Cut = Lead;
    Base = Base.substr(0, Cut);
  }
  std::string Name(Base);
  Name += Suffix;
  return Name;
}

}  // namespace

std::string FitFileName(std::string_view Name) {
  const std::size_t Dot = ExtensionStart(Name);
  return Fit(Name.substr(0, Dot), Name.substr(Dot));
}

std::string NumberedFileName(std::string_view Name, std::int64_t N) {
  if (N <= 0) return std::string(Name);
  const std::size_t Dot = ExtensionStart(Name);
  std::string Suffix = "_" + std::to_string(N);
  Suffix += Name.substr(Dot);
  return Fit(Name.substr(0, Dot), Suffix);
}

}  // namespace pelicore
