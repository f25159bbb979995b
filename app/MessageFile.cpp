#include "app/MessageFile.h"

#include "platform/Exceptions.h"
#include "platform/WholeFiles.h"

namespace pelicore {

namespace {

constexpr std::string_view kExtension = ".eml";
// Bytes gathered before each write: large enough to keep system calls rare,
// small enough not to matter beside the message itself.
constexpr std::size_t kWriteChunk = 1 << 20;

// The lines, each with CR LF, gathered in chunks.
bool WriteLines(int Fd, const TStringList& Head, const TStringList& Body) {
  std::string Chunk;
  Chunk.reserve(kWriteChunk + 2);
  for (const TStringList* List : {&Head, &Body}) {
    for (const std::string& Line : List->Items()) {
      if (Line.size() >= kWriteChunk) {
        if (!files::WriteAll(Fd, Chunk.data(), Chunk.size()) || !files::WriteAll(Fd, Line.data(), Line.size()))
          return false;
        Chunk.assign("\r\n");
        continue;
      }
      if (Chunk.size() + Line.size() + 2 > kWriteChunk) {
        if (!files::WriteAll(Fd, Chunk.data(), Chunk.size())) return false;
        Chunk.clear();
      }
      Chunk += Line;
      Chunk += "\r\n";
    }
  }
  return files::WriteAll(Fd, Chunk.data(), Chunk.size());
}

[[noreturn]] void FailCreate(const std::string& Path) { throw EFCreateError("ファイル " + Path + " を作成できません"); }

}  // namespace

std::string MessageFileName(std::string_view Subject) {
  std::string Name(Subject);
  for (char& C : Name) {
    const auto Byte = static_cast<unsigned char>(C);
    if (C == '/' || Byte < 0x20 || Byte == 0x7F) C = '_';
  }
  Name += kExtension;
  return FitFileName(Name);
}

std::string WriteMessageFile(const std::string& Folder, const std::string& Name, const TStringList& Head,
                             const TStringList& Body) {
  // Mode 0600: a message is private to its owner.
  const files::Written W = files::WriteDurably(
      Folder, ".pelicore-download-", 0600, [&](int Fd, const std::string&) { return WriteLines(Fd, Head, Body); },
      [&](std::int64_t N) { return Folder + NumberedFileName(Name, N); });
  switch (W.Result) {
    case files::Outcome::Written: break;
    case files::Outcome::CannotWrite: throw EWriteError(W.Path + " に書き込めません");
    case files::Outcome::CannotCreate:
    case files::Outcome::Taken: FailCreate(W.Path);
  }
  return W.Path;
}

}  // namespace pelicore
