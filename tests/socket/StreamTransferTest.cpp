// Sending files and streams, capturing into files, streams and strings, and
// the header filter, over a loopback connection to a scripted peer.

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <string>

#include "platform/Streams.h"
#include "socket/Psock.h"
#include "tests/socket/SocketTestSupport.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TempFolder.h"

namespace pelicore::test {
namespace {

using pelicore::test::TempFolder;
using std::chrono::milliseconds;

// Bytes that show where they came from: offset-dependent, no repeating block.
std::string Pattern(std::size_t Size, char Seed = 0) {
  std::string Data(Size, '\0');
  for (std::size_t I = 0; I < Size; ++I)
    Data[I] = static_cast<char>((I * 7 + I / 251 + static_cast<std::size_t>(Seed)) & 0xFF);
  return Data;
}

// Counts processor time of the calling thread only, so the peer's and the timer's threads do not
// add to it.
double ThreadProcessorSeconds() {
  timespec T{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

// Cancels the component after a delay, from inside its own wait.
struct CancelAfter {
  CancelAfter(TZedadedar& S, milliseconds Delay) : Timer(MakeComponent<TThreadTimer>(nullptr)) {
    // Disabled while the interval and handler are set so that it cannot fire early.
    Timer->SetEnabled(false);
    Timer->SetInterval(static_cast<std::uint32_t>(Delay.count()));
    // Captures the socket by reference, so the socket must outlive this object; the handler
    // disables the timer first so that it cancels only once.
    Timer->SetOnTimer([&S, this](TComponent*) {
      Timer->SetEnabled(false);
      S.Cancel();
    });
    Timer->SetEnabled(true);
  }
  ComponentPtr<TThreadTimer> Timer;
};

TEST(SendFile, SendsEachWholeFileAndAddsUpTheCountAcrossCalls) {
  TempFolder Folder;
  const std::string First = Pattern(200000, 1);
  const std::string Second = Pattern(70000, 2);
  TempFolder::WriteFile(Folder.PathOf("empty"), "");
  TempFolder::WriteFile(Folder.PathOf("first"), First);
  TempFolder::WriteFile(Folder.PathOf("second"), Second);
  ScriptedPeer Peer;
  Peer.ExpectBytes(First.size() + Second.size());
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  int Sends = 0;
  S->OnPacketSent = [&](TComponent* Sender) {
    EXPECT_EQ(Sender, S.get());
    ++Sends;
  };
  S->BytesSent = 5;
  // An empty file sends nothing: the count keeps its 5 and OnPacketSent is not raised.
  S->SendFile(Folder.PathOf("empty"));
  EXPECT_EQ(S->BytesSent, 5);
  EXPECT_EQ(Sends, 0);
  S->SendFile(Folder.PathOf("first"));
  S->SendFile(Folder.PathOf("second"));
  // BytesSent adds up across calls, starting from the 5 set above.
  EXPECT_EQ(S->BytesSent, static_cast<std::int32_t>(5 + First.size() + Second.size()));
  EXPECT_GE(Sends, 4);  // at least one send per 65536-byte chunk
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
  EXPECT_EQ(Peer.Received(), First + Second);
  // A missing file fails with EFOpenError.
  EXPECT_THROW(S->SendFile(Folder.PathOf("missing")), EFOpenError);
}

TEST(SendStream, SendsFromTheStartAndCountsFromZeroWhateverThePosition) {
  const std::string Data = Pattern(150000);
  TMemoryStream Stream;
  Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
  // The position of 1000 is ignored: SendStream starts at the stream's beginning.
  Stream.SetPosition(1000);
  ScriptedPeer Peer;
  Peer.ExpectBytes(Data.size());
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  // Overwritten: SendStream counts from zero, as the check below shows.
  S->BytesSent = 77;
  S->SendStream(Stream);
  EXPECT_EQ(S->BytesSent, static_cast<std::int32_t>(Data.size()));
  EXPECT_EQ(S->BytesTotal, static_cast<std::int32_t>(Data.size()));
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
  EXPECT_EQ(Peer.Received(), Data);
}

TEST(SendStream, APeerThatNeverReadsMakesItWaitWithoutSpinningUntilCanceled) {
  // Far more than the socket buffers take in, so the send blocks while the peer pauses for two
  // seconds.
  const std::string Data = Pattern(16 << 20);
  TMemoryStream Stream;
  Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
  ScriptedPeer Peer;
  Peer.Pause(milliseconds(2000));
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  // Cancels 600 ms into the blocked send.
  const CancelAfter Cancel(*S, milliseconds(600));
  const auto Start = std::chrono::steady_clock::now();
  const double Before = ThreadProcessorSeconds();
  try {
    S->SendStream(Stream);
    ADD_FAILURE() << "16 MiB went to a peer that reads nothing";
  } catch (const EAbortError& E) {
    EXPECT_EQ(E.Message(), "Socket send aborted");
  }
  const double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  const double Used = ThreadProcessorSeconds() - Before;
  // Filling the socket's buffers takes a moment; a loop retrying the send
  // would use the whole wait.
  EXPECT_LT(Used, Wall / 2) << "used " << Used << " s of processor time in " << Wall << " s";
  // The cancel flag is cleared when the abort is thrown.
  EXPECT_FALSE(S->Canceled);
  // Some bytes went out while the buffers filled, but not all of them.
  EXPECT_GT(S->BytesSent, 0);
  EXPECT_LT(S->BytesSent, static_cast<std::int32_t>(Data.size()));
  // The peer read nothing it was scripted for, so its result is not checked.
  Peer.Finish();
}

TEST(CaptureFile, TakesEverythingUntilThePeerClosesAndMakesAnEmptyFileAfterAClose) {
  TempFolder Folder;
  const std::string Data = Pattern(300000);
  {
    ScriptedPeer Peer;
    // 300000 bytes in 40000-byte pieces make eight pieces 2 ms apart, so at least five receives
    // are expected.
    Peer.Send(Data, 40000, milliseconds(2)).Close();
    Peer.Start();
    SocketPtr S = ConnectedTo(Peer);
    S->TimeOut = 5000;
    int Chunks = 0;
    S->OnPacketRecvd = [&](TComponent*) { ++Chunks; };
    S->CaptureFile(Folder.PathOf("all"));
    EXPECT_EQ(TempFolder::ReadFile(Folder.PathOf("all")), Data);
    EXPECT_EQ(S->BytesRecvd, static_cast<std::int32_t>(Data.size()));
    EXPECT_GE(Chunks, 5);
    EXPECT_FALSE(S->Timer->Enabled());
    EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
  }
  {
    ScriptedPeer Peer;
    Peer.Close();
    Peer.Start();
    SocketPtr S = ConnectedTo(Peer);
    TempFolder::WriteFile(Folder.PathOf("old"), "left over");
    // A peer that closes at once still leaves the file, emptied of its old contents.
    S->CaptureFile(Folder.PathOf("old"));
    EXPECT_EQ(TempFolder::ReadFile(Folder.PathOf("old")), "");
    EXPECT_EQ(S->BytesRecvd, 0);
    EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
  }
}

TEST(CaptureStream, MinusOneReceivesOnceAndALimitCountsWhatTheStreamHeld) {
  ScriptedPeer Peer;
  Peer.Pause(milliseconds(200)).Send("abc").Pause(milliseconds(100)).Send("0123456789", 4, milliseconds(30));
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  TMemoryStream Stream;
  // Nothing pending yet: one receive that finds nothing, no waiting.
  S->CaptureStream(Stream, -1);
  EXPECT_EQ(Stream.Size(), 0);
  // A limit the empty stream already meets receives nothing.
  S->CaptureStream(Stream, 0);
  // The capture with limit 0 left the "abc" pending, so Read gets it.
  EXPECT_EQ(S->Read(3), "abc");
  // Five bytes stand in the stream: the limit of 9 is met after two chunks of
  // the peer's four-byte pieces; the last one goes past it.
  Stream.WriteBuffer("hello", 5);
  S->CaptureStream(Stream, 9);
  // The 5 bytes already there plus the first 4-byte piece make exactly 9.
  EXPECT_EQ(Stream.DataString().substr(0, 9), "hello0123");
  EXPECT_GE(Stream.Size(), 9);
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

TEST(CaptureString, StopsAtTheSizeOnlyAfterAWholeChunkAndZeroReceivesNothing) {
  const std::string Chunk = "0123456789abcdefghijklmno";  // 25 bytes
  ScriptedPeer Peer;
  Peer.Send(Chunk).Pause(milliseconds(300)).Send("late").Close();
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  std::string Text = "old";
  // A size of 0 clears Text and receives nothing.
  S->CaptureString(Text, 0);
  EXPECT_EQ(Text, "");
  // The limit is 10, but the whole 25-byte chunk is taken before the size is checked.
  S->CaptureString(Text, 10);
  EXPECT_EQ(Text, Chunk);
  EXPECT_EQ(S->BytesRecvd, 25);
  // With -1 it receives until the close; Text is replaced, not added to, so only "late" remains.
  S->CaptureString(Text, -1);
  EXPECT_EQ(Text, "late");
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

TEST(CaptureString, ACancelEndsTheWaitClearsTheFlagAndDisarmsTheTimer) {
  ScriptedPeer Peer;
  Peer.Send("x").Pause(milliseconds(1000));
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  S->TimeOut = 10000;
  // The cancel at 200 ms comes long before the 10-second time-out, so TimedOut stays false.
  const CancelAfter Cancel(*S, milliseconds(200));
  std::string Text;
  try {
    S->CaptureString(Text, -1);
    ADD_FAILURE() << "CaptureString returned before the peer closed";
  } catch (const EAbortError& E) {
    EXPECT_EQ(E.Message(), "Socket capture aborted");
  }
  // Data received before the cancel stays in Text.
  EXPECT_EQ(Text, "x");
  EXPECT_FALSE(S->Canceled);
  EXPECT_FALSE(S->TimedOut);
  EXPECT_FALSE(S->Timer->Enabled());
  Peer.Finish();
}

TEST(CaptureString, TheTimeOutCountsFromTheLastData) {
  // Eight pieces 100 ms apart take longer than the time-out, but no gap does.
  const std::string Data = "ABCDEFGH";
  ScriptedPeer Peer;
  // One byte every 100 ms makes 800 ms in all, longer than 450, but no gap reaches 450; the
  // time-out fires 450 ms into the 1500 ms pause.
  Peer.Send(Data, 1, milliseconds(100)).Pause(milliseconds(1500));
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  S->TimeOut = 450;
  std::string Text;
  try {
    S->CaptureString(Text, -1);
    ADD_FAILURE() << "CaptureString returned although the peer did not close";
  } catch (const EAbortError& E) {
    EXPECT_EQ(E.Message(), "Socket capture aborted");
  }
  EXPECT_TRUE(S->TimedOut);
  EXPECT_EQ(Text, Data);
  Peer.Finish();
}

TEST(AppendFile, AppendsUntilTheCloseAndFailsBeforeReceivingWhenTheFileIsMissing) {
  TempFolder Folder;
  ScriptedPeer Peer;
  Peer.Send("abc").Pause(milliseconds(100)).Send(Pattern(100000)).Close();
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  // The missing file fails before anything is received, so "abc" is still pending for Read.
  EXPECT_THROW(S->AppendFile(Folder.PathOf("missing")), EFOpenError);
  EXPECT_EQ(S->Read(3), "abc");
  TempFolder::WriteFile(Folder.PathOf("log"), "start:");
  // The received bytes go after the file's existing contents.
  S->AppendFile(Folder.PathOf("log"));
  EXPECT_EQ(TempFolder::ReadFile(Folder.PathOf("log")), "start:" + Pattern(100000));
  EXPECT_EQ(S->BytesRecvd, 100000);
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

TEST(FilterHeader, WritesTheHeaderBlockAndLeavesTheBodyPending) {
  ScriptedPeer Peer;
  Peer.Send("Subject: hi\r\nFrom: a@b\r\n\r\nxyz");
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  TMemoryStream Header;
  // Takes the lines through the blank line that ends the header; "xyz" stays pending.
  S->FilterHeader(Header);
  EXPECT_EQ(Header.DataString(), "Subject: hi\r\nFrom: a@b\r\n\r\n");
  std::string Body;
  S->CaptureString(Body, 3);
  EXPECT_EQ(Body, "xyz");
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

TEST(StreamLn, WritesTheTextAndCrLfAtThePosition) {
  TMemoryStream Stream;
  // An empty text gives only CRLF; the second call writes at the position, which is the end.
  StreamLn(Stream, "");
  EXPECT_EQ(Stream.DataString(), "\r\n");
  StreamLn(Stream, "line");
  EXPECT_EQ(Stream.DataString(), "\r\nline\r\n");
}

}  // namespace
}  // namespace pelicore::test
