/*
 * Turns untrusted MIME text into what the message splitting needs: the boundary from a header
 * parameter, the kind of delimiter a body line is, and a file name for an extracted part. Each
 * function is self-contained and keeps no state.
 */
#include "pop3/MimeText.h"

#include <algorithm>

#include "platform/FileNames.h"

namespace pelicore::mime {

namespace {

bool IsBlank(char C) { return C == ' ' || C == '\t'; }
bool IsControl(unsigned char C) { return C < 0x20 || C == 0x7F; }

}  // namespace

std::string BoundaryParameter(std::string_view Value) {
  std::string Result;
  if (!Value.empty() && Value.front() == '"') {
    // The loop stops at the first unescaped quote, so "a\"b" gives a"b. A missing closing quote
    // keeps everything to the end, and a backslash in the last position is kept as it is.
    for (std::size_t I = 1; I < Value.size() && Value[I] != '"'; ++I) {
      if (Value[I] == '\\' && I + 1 < Value.size()) ++I;
      Result += Value[I];
    }
    return Result;
  }
  for (const char C : Value) {
    if (C == ';' || IsBlank(C) || IsControl(static_cast<unsigned char>(C))) break;
    Result += C;
  }
  return Result;
}

Delimiter DelimiterOf(std::string_view Line, std::string_view Boundary) {
  // The size check comes first, which keeps substr in range. With boundary "xy", the line "--xy--
  // " is Close, "--xy" is Part, and "--xyz" is None because "z" is not blank.
  if (Boundary.empty() || Line.size() < Boundary.size() + 2 || !Line.starts_with("--") ||
      Line.substr(2, Boundary.size()) != Boundary)
    return Delimiter::None;
  std::string_view Rest = Line.substr(2 + Boundary.size());
  Delimiter Kind = Delimiter::Part;
  if (Rest.starts_with("--")) {
    Kind = Delimiter::Close;
    Rest.remove_prefix(2);
  }
  return std::all_of(Rest.begin(), Rest.end(), IsBlank) ? Kind : Delimiter::None;
}

std::string SafeFileName(std::string_view Name) {
  // Only the text after the last "/" or "\" survives, so "C:\dir/a.pdf" becomes "a.pdf".
  const std::size_t Slash = Name.find_last_of("/\\");
  if (Slash != std::string_view::npos) Name.remove_prefix(Slash + 1);
  std::string Clean;
  for (const char C : Name)
    if (!IsControl(static_cast<unsigned char>(C))) Clean += C;
  if (Clean.empty() || Clean == "." || Clean == "..") return kDefaultName;
  return FitFileName(Clean);
}

}  // namespace pelicore::mime
