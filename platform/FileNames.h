#pragma once
// File names made from untrusted text (a Subject, an attachment's name): cut
// to what a folder takes without splitting a character, and numbered when
// taken. Which characters a caller replaces first is the caller's own rule.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelicore {

// Longest file name the common Linux file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The extension starts at the last dot, a dot in front included: ".eml" is an
// empty name with the extension ".eml", so that it numbers as "_1.eml" and
// keeps what the file is. An extension of half the limit or more is no
// extension, so that it never crowds out the rest of the name.
//
// Name cut to kMaxFileNameBytes: the part before the extension gives way, the
// extension stays, and no UTF-8 sequence is split (a run of stray
// continuation bytes that is no sequence is cut where it falls).
std::string FitFileName(std::string_view Name);

// The Nth alternative of a name that is taken: base_N.ext (base_N without an
// extension) for N above 0, the name itself for 0; cut like FitFileName, so
// that the number and the extension are never lost.
std::string NumberedFileName(std::string_view Name, std::int64_t N);

}  // namespace pelicore
