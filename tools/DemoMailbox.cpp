/*
 * Reads the folder's .eml regular files once, in path order, into shared immutable messages with
 * CR LF line ends and an identifier hashed from the file name. The mutex guards only the vector,
 * so sessions can take copies and remove identifiers at the same time. Each copy holds pointers to
 * const messages, so a snapshot keeps a removed message alive for the session that took it.
 */
#include "tools/DemoMailbox.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <openssl/evp.h>

#include "platform/Streams.h"

namespace pelicore::demo {

std::string TDemoMailbox::WithCrLf(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size() + Text.size() / 32 + 2);
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    // A CR is added only before a bare LF: "a\r\nb\n" becomes "a\r\nb\r\n".
    if (C == '\n' && (I == 0 || Text[I - 1] != '\r')) Out += '\r';
    Out += C;
  }
  // An unended last line gets CR LF ("last" becomes "last\r\n"); empty text becomes "\r\n".
  if (Out.size() < 2 || Out.compare(Out.size() - 2, 2, "\r\n") != 0) Out += "\r\n";
  return Out;
}

std::string TDemoMailbox::UidOf(const std::string& FileName) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (EVP_Digest(FileName.data(), FileName.size(), Digest, &Length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("cannot hash the file name " + FileName);
  static constexpr char Hex[] = "0123456789abcdef";
  std::string Uid;
  // SHA-256 gives Length 32, so the result has 64 characters, high nibble first.
  for (unsigned int I = 0; I < Length; ++I) {
    Uid += Hex[Digest[I] >> 4];
    Uid += Hex[Digest[I] & 0x0F];
  }
  return Uid;
}

TDemoMailbox::TDemoMailbox(const std::string& Folder) {
  std::vector<std::filesystem::path> Files;
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error))
    if (Entry.is_regular_file() && Entry.path().extension() == ".eml") Files.push_back(Entry.path());
  // A folder that cannot be listed leaves the loop empty with Error set, so the check comes after
  // it.
  if (Error) throw std::runtime_error("cannot read the mail folder " + Folder + ": " + Error.message());
  std::sort(Files.begin(), Files.end());
  for (const auto& Path : Files) {
    TMemoryStream Raw;
    Raw.LoadFromFile(Path.string());
    FMessages.push_back(std::make_shared<const TDemoMessage>(
        TDemoMessage{UidOf(Path.filename().string()), WithCrLf(Raw.DataString())}));
  }
  if (FMessages.empty()) throw std::runtime_error("no .eml message in " + Folder);
}

TDemoMessages TDemoMailbox::Snapshot() const {
  std::lock_guard<std::mutex> G(FLock);
  return FMessages;
}

void TDemoMailbox::Remove(const std::vector<std::string>& Uids) {
  std::lock_guard<std::mutex> G(FLock);
  // Identifiers not present are ignored, so a message deleted by two sessions is removed once.
  std::erase_if(FMessages, [&](const auto& M) { return std::find(Uids.begin(), Uids.end(), M->Uid) != Uids.end(); });
}

std::size_t TDemoMailbox::Count() const {
  std::lock_guard<std::mutex> G(FLock);
  return FMessages.size();
}

}  // namespace pelicore::demo
