#pragma once
// One table of file names for everything that names a file after untrusted
// text (downloads, attachments): how a name is cut to fit a folder and how it
// numbers when taken. The names hold nothing that a caller replaces first.

#include <string>
#include <vector>

namespace pelicore::test {

struct FileNameCase {
  std::string Given;     // the name asked for
  std::string Fitted;    // the name a file gets
  std::string Numbered;  // the name a second file gets
};

inline std::vector<FileNameCase> FileNameCases() {
  const std::string Kana = "\xe3\x81\x82";  // one hiragana letter, 3 bytes in UTF-8
  const std::string Accent = "\xc3\xa9";    // 2 bytes
  auto Repeat = [](const std::string& S, int N) {
    std::string R;
    for (int I = 0; I < N; ++I) R += S;
    return R;
  };
  const std::string LongTail = "x." + std::string(300, 'n');
  return {
      {"a.txt", "a.txt", "a_1.txt"},
      {"a.b.eml", "a.b.eml", "a.b_1.eml"},
      {"README", "README", "README_1"},
      // A dot in front starts the extension, as every other last dot does.
      {".eml", ".eml", "_1.eml"},
      {".profile", ".profile", "_1.profile"},
      {std::string(400, 'a') + ".eml", std::string(251, 'a') + ".eml", std::string(249, 'a') + "_1.eml"},
      {std::string(300, 'n'), std::string(255, 'n'), std::string(253, 'n') + "_1"},
      // 83 letters (249 bytes) fit before ".eml"; the 84th would be split.
      {Repeat(Kana, 130) + ".eml", Repeat(Kana, 83) + ".eml", Repeat(Kana, 83) + "_1.eml"},
      {Repeat(Accent, 200) + ".txt", Repeat(Accent, 125) + ".txt", Repeat(Accent, 124) + "_1.txt"},
      // An extension of half the limit or more is cut as part of the name.
      {LongTail, LongTail.substr(0, 255), LongTail.substr(0, 253) + "_1"},
  };
}

}  // namespace pelicore::test
