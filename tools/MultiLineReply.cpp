#include "tools/MultiLineReply.h"

#include <algorithm>
#include <cstring>

namespace pelicore::demo {

TMultiLineReply::TMultiLineReply(TZedadedar& Connection) : FConnection(Connection) { FChunk.reserve(ChunkSize); }

void TMultiLineReply::Add(std::string_view Bytes) {
  while (!Bytes.empty()) {
    const std::size_t Count = std::min(Bytes.size(), ChunkSize - FChunk.size());
    FChunk.append(Bytes.data(), Count);
    Bytes.remove_prefix(Count);
    if (FChunk.size() == ChunkSize) Flush();
  }
}

void TMultiLineReply::AddStuffed(std::string_view Lines) {
  while (!Lines.empty()) {
    const void* Lf = std::memchr(Lines.data(), '\n', Lines.size());
    const std::size_t Length =
        Lf == nullptr ? Lines.size() : static_cast<std::size_t>(static_cast<const char*>(Lf) - Lines.data()) + 1;
    if (Lines.front() == '.') Add(".");
    Add(Lines.substr(0, Length));
    Lines.remove_prefix(Length);
  }
}

void TMultiLineReply::End() {
  Add(".\r\n");
  Flush();
}

void TMultiLineReply::Flush() {
  if (FChunk.empty()) return;
  try {
    FConnection.SendBuffer(FChunk.data(), static_cast<std::uint16_t>(FChunk.size()));
  } catch (const EAbortError&) {
    // Closing with a reset drops what the system still holds for the
    // client at once; an orderly close would keep it queued until the
    // client reads or the system gives up.
    net::SetLinger(FConnection.SocketHandle, true, 0);
    throw;
  }
  FChunk.clear();
}

}  // namespace pelicore::demo
