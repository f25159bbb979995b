// Fuzzes the readable form of Subject and From values, which runs iconv over
// bytes and charset names that a server chose: whatever the input, the
// result must be valid UTF-8 (Qt shows anything else as replacement
// characters at best) and no sanitizer may report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/ReadableHeader.h"

namespace {

// Well-formed UTF-8 as RFC 3629 defines it: shortest forms only, no
// surrogates, nothing above U+10FFFF.
bool ValidUtf8(std::string_view S) {
  for (std::size_t I = 0; I < S.size();) {
    const auto B = static_cast<unsigned char>(S[I]);
    std::size_t Len = 0;
    char32_t C = 0;
    if (B < 0x80) {
      ++I;
      continue;
    }
    if (B >= 0xC2 && B <= 0xDF) {
      Len = 2;
      C = B & 0x1Fu;
    } else if (B >= 0xE0 && B <= 0xEF) {
      Len = 3;
      C = B & 0x0Fu;
    } else if (B >= 0xF0 && B <= 0xF4) {
      Len = 4;
      C = B & 0x07u;
    } else {
      return false;
    }
    if (I + Len > S.size()) return false;
    for (std::size_t K = 1; K < Len; ++K) {
      const auto Next = static_cast<unsigned char>(S[I + K]);
      if ((Next & 0xC0u) != 0x80u) return false;
      C = (C << 6) | (Next & 0x3Fu);
    }
    if ((Len == 3 && C < 0x800) || (Len == 4 && C < 0x10000) || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF))
      return false;
    I += Len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Raw(reinterpret_cast<const char*>(Data), Size);
  const std::string Text = pelicore::ReadableHeader(Raw);
  if (!ValidUtf8(Text)) {
    std::fprintf(stderr, "not valid UTF-8 (%zu bytes)\n", Text.size());
    std::abort();
  }
  return 0;
}
