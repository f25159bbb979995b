#pragma once
// Helpers shared by the socket component's tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "socket/Psock.h"
#include "tests/support/ScriptedPeer.h"

namespace pelicore::test {

using SocketPtr = ComponentPtr<TZedadedar>;

inline SocketPtr NewSocket() { return MakeComponent<TZedadedar>(nullptr); }

// A component connected to the peer (which must have been started).
inline SocketPtr ConnectedTo(const ScriptedPeer& Peer) {
  SocketPtr S = NewSocket();
  S->Host = "127.0.0.1";
  S->Port = Peer.Port();
  S->Connect();
  return S;
}

// A fixture of a table of wire bytes replayed in one chunk size (0: all at
// once). Every fixture is replayed in chunks of 1, 2 and 7 bytes and whole,
// a test case each: however the bytes are cut up on the way, the same
// result must come out.
template <typename F>
struct ChunkedReplay {
  const F* Fixture;
  std::size_t ChunkSize;
};

template <typename F>
void PrintTo(const ChunkedReplay<F>& C, std::ostream* Out) {
  *Out << C.Fixture->Name << " in chunks of " << C.ChunkSize;
}

template <typename F, std::size_t N>
std::vector<ChunkedReplay<F>> ChunkedReplays(const F (&Fixtures)[N]) {
  std::vector<ChunkedReplay<F>> Cases;
  for (const F& Fixture : Fixtures)
    for (const std::size_t Chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{0}})
      Cases.push_back({&Fixture, Chunk});
  return Cases;
}

template <typename F>
std::string ChunkedReplayName(const ::testing::TestParamInfo<ChunkedReplay<F>>& I) {
  const std::size_t Chunk = I.param.ChunkSize;
  return std::string(I.param.Fixture->Name) + "_" + (Chunk == 0 ? std::string("Whole") : "By" + std::to_string(Chunk));
}

// Records status texts and, in the same list, marks written by event handlers,
// so that a test can assert the order of both.
struct EventLog {
  std::vector<std::string> Lines;
  void RecordStatus(TZedadedar& S) {
    S.OnStatus = [this](TComponent*, const std::string& Status) { Lines.push_back(Status); };
  }
  void Mark(const std::string& What) { Lines.push_back("<" + What + ">"); }
};

}  // namespace pelicore::test
