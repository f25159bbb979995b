#pragma once
// A multi-line reply of the demo server, sent while it is made, in chunks of
// at most ChunkSize bytes: a message goes out straight from the mailbox,
// byte-stuffed on the way, and no copy of it is made, whatever its size.
//
// Each chunk is one SendBuffer of the connection, which the connection's
// time-out bounds: a client that stops reading ends the reply after that
// time (the time-out starts again with every chunk, so it measures how long
// the client takes for 64 KiB, that is, its inactivity). The abandoned reply
// resets the connection, so that nothing of it stays queued in the system.

#include <cstddef>
#include <string>
#include <string_view>

#include "socket/Psock.h"

namespace pelicore::demo {

class TMultiLineReply {
 public:
  static constexpr std::size_t ChunkSize = 65535;  // the most SendBuffer takes

  explicit TMultiLineReply(TZedadedar& Connection);

  // Bytes as they are (the status line, listing lines).
  void Add(std::string_view Bytes);
  // Lines that each end in LF, with a dot doubled where a line starts with one.
  void AddStuffed(std::string_view Lines);
  // The terminating line, and whatever is not sent yet. EAbortError when the
  // client took nothing for the time-out (or the server is stopping).
  void End();

 private:
  void Flush();

  TZedadedar& FConnection;
  std::string FChunk;
};

}  // namespace pelicore::demo
