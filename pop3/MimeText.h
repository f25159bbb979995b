#pragma once
// The MIME rules of the message splitting, as plain text functions: the
// boundary parameter, delimiter lines, and attachment file names made from
// untrusted header text.

#include <string>
#include <string_view>

namespace pelicore::mime {

// The boundary from the text that follows "boundary=" in a header line
// (RFC 2045): a quoted string without its quotes (a backslash quotes the next
// character), or the token up to ";", a blank or the end. Case is kept.
std::string BoundaryParameter(std::string_view Value);

enum class Delimiter { None, Part, Close };

// Whether Line is a delimiter line of Boundary (RFC 2046): "--" and the
// boundary, then nothing, blanks, or "--" (the closing delimiter) and
// blanks. A line that merely contains the boundary is no delimiter; an empty
// boundary has none.
Delimiter DelimiterOf(std::string_view Line, std::string_view Boundary);

// Name used for a part that brings none.
inline constexpr const char* kDefaultName = "text.tmp";

// A file name from a name the message gave: its last path component (cut at
// the last "/" or "\"), without NUL and control characters; "text.tmp" when
// that is empty, "." or ".."; cut by FitFileName (the extension and whole
// UTF-8 sequences kept). Numbered alternatives come from NumberedFileName.
std::string SafeFileName(std::string_view Name);

}  // namespace pelicore::mime
