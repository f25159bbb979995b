// Fuzzes the settings file reader with any file content. The first input
// byte picks a section and a key (the program's own names, in other cases
// too); the rest is the file. Every value read must be one line; writing a
// value must read back as written and leave every other value as it was.
#include <stdlib.h>
#include <strings.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Exceptions.h"
#include "platform/IniFile.h"

namespace {

namespace fs = std::filesystem;

struct Name {
  const char* Section;
  const char* Key;
};
// Case variants of one name must find the same line.
constexpr std::array<Name, 8> Names = {{{"Pelicore", "Top"},
                                        {"PRAIVATE", "Host"},
                                        {"praivate", "host"},
                                        {"PRAIVATE", "Password"},
                                        {"PRAIVATE", "Port"},
                                        {"Pelicore", "SavePVData"},
                                        {"a", "b"},
                                        {"new section", "new key"}}};

fs::path Folder;
std::string FileName;

// Detail with its control bytes escaped, so that CRs and zero bytes show.
void Fail(const char* Why, const std::string& Detail) {
  std::string Shown;
  for (const char C : Detail) {
    char Escape[8];
    const auto B = static_cast<unsigned char>(C);
    std::snprintf(Escape, sizeof Escape, B < 0x20 || B == 0x7F ? "\\x%02X" : "%c", B);
    Shown += Escape;
  }
  std::fprintf(stderr, "%s: [%s]\n", Why, Shown.c_str());
  std::abort();
}

std::array<std::string, Names.size()> ReadAll(const pelicore::TIniFile& Ini) {
  std::array<std::string, Names.size()> Values;
  for (std::size_t I = 0; I < Names.size(); ++I) {
    Values[I] = Ini.ReadString(Names[I].Section, Names[I].Key, "(none)");
    if (Values[I].find('\n') != std::string::npos) Fail("a value holds a line feed", Values[I]);
    (void)Ini.ReadInteger(Names[I].Section, Names[I].Key, -1);
  }
  return Values;
}

bool SameName(const Name& A, const Name& B) {
  return ::strcasecmp(A.Section, B.Section) == 0 && ::strcasecmp(A.Key, B.Key) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder in memory where there is one: every input is a file written,
  // read and replaced.
  const fs::path Base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string Template = (Base / "pelicore-fuzz-ini.XXXXXX").string();
  if (!::mkdtemp(Template.data())) Fail("cannot make a temporary folder", Template);
  Folder = Template;
  FileName = (Folder / "Pelicore.ini").string();
  std::atexit([] {
    std::error_code Ignored;
    fs::remove_all(Folder, Ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const Name& Written = Names[Data[0] % Names.size()];
  const bool Write = (Data[0] & 0x80) != 0;
  {
    std::ofstream File(FileName, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char*>(Data) + 1, static_cast<std::streamsize>(Size - 1));
  }
  pelicore::TIniFile Ini(FileName);
  const auto Before = ReadAll(Ini);
  if (!Write) return 0;

  const std::string Value = " a value = with blanks\t";
  try {
    Ini.WriteString(Written.Section, Written.Key, Value);
  } catch (const pelicore::Exception& E) {
    Fail("write failed", E.Message());
  }
  const auto After = ReadAll(Ini);
  for (std::size_t I = 0; I < Names.size(); ++I) {
    if (SameName(Names[I], Written)) {
      if (After[I] != Value) Fail("the value written reads back as", After[I]);
    } else if (After[I] != Before[I]) {
      Fail("a value not written changed from", Before[I] + "] to [" + After[I]);
    }
  }
  return 0;
}
