#pragma once
// The socket component: one IPv4 TCP connection whose asynchronous socket
// notifications are turned into blocking calls. A call that has to wait (name
// look-up, connect, reading) loops on the user-interface thread and dispatches
// pending events between its checks, so the interface stays alive and a
// cancel, an abort or the time-out can run inside the wait. The nested calls
// talk to the waiting loop only through the flags Canceled, TimedOut,
// AsyncDone, Succeeded and Connected.
//
// Failures are exceptions: ESockError for socket errors ("<number>:<text>"
// from WinsockMessage) and for host and connect failures, EAbortError for a
// transfer ended by a cancel or the time-out, ERangeError for values out of
// range, and the plain Exception for "Not Connected" and "No Timer".
//
// A component runs on one thread: the one that created it, or, for a
// connection server of TNMGeneralServer, the connection's own thread, which
// takes the component over before it serves. Only the flags (and Handle) are
// read across threads; they are atomic.
//
// Its parts that stand on their own have headers of their own, included
// here: the failures and the error table (SocketErrors.h), the hidden
// windows (HiddenWindows.h), the time-out timer (ThreadTimer.h), the words of
// a reply (Words.h) and, at the end, the listening server (GeneralServer.h).

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"
#include "platform/Sockets.h"
#include "platform/Streams.h"
#include "platform/Tls.h"
#include "platform/StringList.h"
#include "platform/Threads.h"
#include "socket/Events.h"
#include "socket/HiddenWindows.h"
#include "socket/SocketErrors.h"
#include "socket/ThreadTimer.h"
#include "socket/Words.h"

namespace pelicore {

class TZedadedar : public TComponent {
 public:
  static constexpr std::size_t BufferSize = 65536;
  static constexpr std::size_t HostEntryBufferSize = 1024;

  // Starts the socket layer (first component of the process) and makes the
  // first socket. Throws ESockError "Initializaton of windows sockets failed".
  explicit TZedadedar(TComponent* AOwner);

  // Waits (2 ms passes) until a connection request has been reported
  // (AsyncDone), accepts it, registers the new socket with this component's
  // window and returns it; the peer's address goes to RemoteAddress and the
  // listening socket keeps listening. ESockError "Accepting Canceled"
  // (Canceled stays set), "Error creating Data Connection", or the socket
  // error of a failed accept.
  virtual net::TSocket Accept();
  // Resolves Proxy or Host and connects to Port (ProxyPort with a proxy);
  // returns when the connection is open (with UseTls: and the server's
  // certificate has verified for the name connected to). Throws ESockError "Already
  // connected", "Null Remote Address", "Host Lookup Timed Out", "Host Lookup
  // Canceled", "Connection Timed out", "Connection Canceled", "Connection
  // Failed" (OnConnectionFailed is raised first for the last three), or a
  // socket error; ETlsError (after OnConnectionFailed) when TLS fails.
  virtual void Connect();
  // Closes the socket (RequestCloseSocket); a TLS session is ended with
  // close_notify first, without waiting for the peer.
  virtual void Disconnect();
  // Sends Command with CR LF and returns the first reply line (line end
  // included); sets TransactionReply and ReplyNumber. ERangeError for a reply
  // number above 32767.
  virtual std::string Transaction(const std::string& Command);
  // Cancel().
  virtual void Abort();

  // Starts the socket layer when first and makes the first socket.
  void InitWinsock();
  // Handles one notification (number SocketMessage or above). Never throws.
  void MessageProc(win::TMessage& Message);
  // Fills the address of RemoteAddress from Proxy or Host; a dotted address
  // needs no look-up. Throws ESockError "Host Lookup Timed Out", "Host Lookup
  // Canceled", "Host Lookup Failed".
  void ResolveRemoteHost();
  // Closes the current socket, raises OnDisconnect and makes the next socket.
  // A failed close or a failure to make the next socket throws ESockError.
  void RequestCloseSocket();
  // Closes the given handle and nothing else.
  void Close(net::TSocket Socket);
  // Returns only while connected (after asking OnConnectionRequired once);
  // otherwise throws Exception "Not Connected".
  void CertifyConnect();
  // Sets Canceled, which ends every wait at its next test.
  void Cancel();
  // Upgrades the open connection to TLS once the protocol has agreed
  // (STARTTLS, STLS), with the checks of UseTls, and returns when the
  // server's certificate has verified. Bytes the server sent before the
  // handshake are never handed out: they fail the upgrade. Every failure
  // closes the socket (OnDisconnect) before it is thrown, so the session
  // never goes on in plain text: ETlsError (DataBeforeHandshake, a refused
  // certificate...), ESockError "Connection Timed out" or "Connection
  // Canceled"; Exception "Not Connected" when there is no connection.
  void StartTls();
  // Whether the open connection is TLS: from the connect (UseTls) or since
  // StartTls.
  bool TlsProtected() const { return Connected && FTlsEstablished; }
  // The SHA-256 fingerprint ("AB:CD:...", net::CanonicalFingerprint) of the
  // certificate the server presented in the last TLS handshake, also when
  // it failed verification; empty when none came.
  const std::string& TlsPeerFingerprint() const { return FTlsPeerFingerprint; }
  // Why the last TLS handshake (Connect or StartTls) failed, one of
  // net::TlsErrors; 0 when it did not. Readable in OnConnectionFailed,
  // before the ETlsError is thrown.
  int TlsFailureReason() const { return FTlsFailureReason; }
  // Arms the time-out with TimeOut (ERangeError when negative).
  void TimerOn();
  void TimerOff();
  // The time-out has run out: sets TimedOut and AsyncDone, calls Abort().
  void TimerFired(TComponent* Sender);

  // Line and buffer transfer. Reads see the bytes the component has already
  // taken from the socket before anything the socket still holds.

  // Sends Length bytes (0: up to the first zero byte, which must come before
  // 65536 bytes, else ERangeError). EAbortError "Socket send aborted" when a
  // cancel is pending or the time-out runs out while the peer takes nothing.
  void SendBuffer(const char* Data, std::uint16_t Length);
  // Sends the text up to its first zero byte (at most 65535 bytes).
  void Write(const std::string& Text);
  void Writeln(const std::string& Text);
  // Waits until Count bytes are pending and returns them; Count 0 returns
  // what is pending now, without waiting. After the peer has closed it
  // returns what is left (the empty string when nothing is). EAbortError
  // "Socket send aborted" on a cancel.
  std::string Read(std::uint16_t Count);
  // The next line with its line end (LF, normally after CR). The empty string
  // when the peer has closed (a part line is dropped) or the socket is not
  // connected. EAbortError "Socket readln aborted" on a cancel or the
  // time-out; ESockError "Line too long" when 65536 bytes hold no LF (they are
  // consumed).
  std::string ReadLn();
  // What ReadLongLn found.
  enum class TLongLine { Line, Closed, OverBudget };
  // The next line with its line end, kept whole however long it is (ReadLn
  // refuses 64 KiB), as long as it takes at most Budget bytes: Line when it
  // is in Line; Closed when the peer closed, or the socket is not connected,
  // before the line ended (Line is then empty and a part line dropped);
  // OverBudget when the line passes Budget (Line is empty; the part of the
  // line that was taken is gone, so the reply is out of step). Waits as ReadLn does, with
  // the time-out re-armed whenever data arrives; EAbortError "Socket readln
  // aborted" on a cancel (also one pending at the call) or the time-out,
  // ESockError on a socket error. Reports no status text: a message is a
  // million lines.
  TLongLine ReadLongLn(std::string& Line, std::int64_t Budget);
  // Whether a byte is pending. Never throws.
  bool DataAvailable();
  // Discards up to 65536 pending bytes.
  void ClearInput();

  // Stream and file transfer: raw bytes, no line framing. The sends dispatch
  // events after every send call and, while the peer takes nothing, wait for
  // the next event; the captures likewise while nothing arrives. Bytes the
  // component has already taken from the socket come first. A cancel (or
  // the time-out of a capture, measured since the last data) ends them with
  // EAbortError: "Socket send aborted" for SendFile, SendStream, AppendFile
  // and CaptureFile, "Socket capture aborted" for CaptureStream and
  // CaptureString. Socket errors raise ESockError; in the captures "not
  // connected" (10057) ends quietly with LastErrorNo set.

  // The whole file from its start; BytesSent goes on counting.
  void SendFile(const std::string& FileName);
  // The whole stream from position 0; BytesSent starts at 0, BytesTotal is
  // the stream's size.
  void SendStream(TStream& Stream);
  // The captures that end with the peer's close (AppendFile, CaptureFile,
  // CaptureStream and CaptureString before their size) throw ETlsError
  // (Truncated) when a TLS stream ended without close_notify: what they
  // took may be cut short. Data taken is kept.

  // Appends what arrives to an existing file (EFOpenError when there is
  // none) until the connection has closed. No time-out.
  void AppendFile(const std::string& FileName);
  // What arrives, into a new (or emptied) file, until the peer closes.
  void CaptureFile(const std::string& FileName);
  // What arrives, into the stream at its position, until the stream's whole
  // size has reached Size (tested before each receive) or the peer closes;
  // Size -1: exactly one receive, without waiting.
  void CaptureStream(TStream& Stream, std::int32_t Size);
  // What arrives, into Text (emptied first), until its length has reached
  // Size or the peer closes; Size -1: until the peer closes. The last chunk
  // may go past Size.
  void CaptureString(std::string& Text, std::int32_t Size);
  // Header lines (ReadLn) into the stream, up to and including the first
  // empty line, or until the connection closes; what follows stays pending.
  void FilterHeader(TStream& Stream);

  // Listening. Binds ListenAddress (every local address when empty) and
  // Port, and listens for connections. Mode false: each request is reported
  // as SocketMessage and raises OnAccept, whose handler calls Accept; mode
  // true: it is reported as AsyncMessage and a call of Accept waits for it.
  // ESockError with the socket error's text when binding or listening fails;
  // ERangeError for a Port outside 0..65535 or an address that is not dotted.
  void Listen(bool Mode);

  // Reporting.
  // Reports Text when Level is at most ReportLevel; never throws.
  void StatusMessage(std::uint8_t Level, std::string_view Text);
  // "<code>:<text>", "Unknown Error No. <code>", or empty for 0.
  std::string SocketErrorStr(std::uint16_t Code);
  // Takes the platform's last socket error into LastErrorNo; a real error
  // (not IgnoreCode, above 10000) raises OnError and throws ESockError.
  std::string ErrorManager(std::uint16_t IgnoreCode);
  void SetWSAError(std::uint16_t Code, const std::string& Text);
  std::int32_t GetLastErrorNo();
  void SetLastErrorNo(std::int32_t Value);

  // Address queries.
  std::string GetRemoteIP();
  // The local machine's first address; empty when its name cannot be looked up.
  std::string GetLocalIP();
  // Local address of the socket with commas for dots ("127,0,0,1").
  std::string GetLocalAddress();
  // Local port p of the socket as ",<p div 256>,<p mod 256>".
  std::string GetPortString();

  // Members, in declared order.
  char Buffer[BufferSize + 1] = {};  // the name handed to a look-up
  TNotifyEvent OnDataArrived;
  TNotifyEvent OnAccept;
  TNotifyEvent OnConnect;       // the TCP connection has opened
  TNotifyEvent OnDisconnect;    // the component has closed its socket
  TOnErrorEvent OnError;        // raised before a socket error becomes an exception
  THandlerEvent OnInvalidHost;  // asked once when Connect finds no address
  TOnHostResolved OnHostResolved;
  THandlerEvent OnConnectionRequired;  // asked once by CertifyConnect
  TOnStatus OnStatus;
  TNotifyEvent OnConnectionFailed;
  std::unique_ptr<TStringList> WSAInfo;  // start-up lines, first component only
  std::int32_t BytesSent = 0;
  std::atomic<bool> Canceled{false};
  bool Destroying = false;
  std::int32_t LastErrorNo = 0;
  std::int32_t TimeOut = 0;      // milliseconds per timed operation; 0: none
  std::int32_t ReportLevel = 0;  // the highest StatusLevel reported
  std::string LastStatus;
  std::string Proxy;  // resolved and connected to instead of Host when set
  std::uint16_t ProxyPort = 0;
  TThreadTimer* Timer = nullptr;  // owned
  std::atomic<bool> Succeeded{false};
  std::atomic<bool> TimedOut{false};
  std::int32_t Port = 0;
  std::int32_t BytesTotal = 0;
  std::int32_t BytesRecvd = 0;
  TNotifyEvent OnPacketRecvd;
  TNotifyEvent OnPacketSent;
  std::atomic<bool> AsyncDone{false};
  net::TStartupData WinsockData = {};
  net::TSocketAddress RemoteAddress = {};
  std::string Host;                         // a dotted IPv4 address or a name
  std::unique_ptr<char[]> HostEntryBuffer;  // HostEntryBufferSize bytes
  std::string TransactionReply;
  std::int16_t ReplyNumber = 0;
  net::TSocket SocketHandle = net::InvalidSocket;
  std::atomic<win::WindowHandle> Handle{0};
  std::atomic<bool> Connected{false};
  // TLS from the connect on (platform/Tls.h), and PEM certificates trusted
  // beside the system's.
  bool UseTls = false;
  std::string TlsCaFile;
  // The fingerprint of the one certificate the user accepted for this
  // server (any form net::CanonicalFingerprint takes): a certificate that
  // fails verification for its issuer, name or dates is accepted when it is
  // this one. The component never trusts anything on its own.
  std::string TlsTrustedFingerprint;
  // The local address Listen binds, dotted; empty: every local address.
  std::string ListenAddress;

 protected:
  ~TZedadedar() override;
  // Abort() through the virtual slot, then Cancel(), while the object is whole.
  void BeforeDestruction() override;

 private:
  // Registers a socket for the five notifications at Handle.
  int SelectNotifications(net::TSocket Socket);
  // The bytes taken from the socket but not yet handed out.
  std::size_t InputPending() const { return FInputEnd - FInputStart; }
  const char* InputData() const { return FInput.get() + FInputStart; }
  void ConsumeInput(std::size_t Count);
  void DropInput();
  // One receive into the input buffer: bytes added, 0 when the peer has
  // closed, SocketError on an error (the platform's last error holds it).
  int FillInput();
  // Takes input until at least Wanted bytes are pending or the socket holds
  // no more; returns the last FillInput result (1 when nothing was needed).
  int FillInputTo(std::size_t Wanted);
  // Where a line wait stands between its passes.
  struct TLineWait {
    std::size_t Searched = 0;     // bytes at the input's front without an LF
    std::string* Part = nullptr;  // bytes of the line moved out of the input
    bool Received = false;        // the last pass took data from the socket
  };
  enum class TLineWaitEnd { More, Closed, NotConnected, Canceled };
  // When a line reader last let the window live, and lines handed out since
  // the clock was last read (it is read every 32 lines).
  std::chrono::steady_clock::time_point FDispatched = std::chrono::steady_clock::now();
  std::uint32_t FLinesUnclocked = 0;
  // One pass of the line readers' wait, once the input holds no line end:
  // receives into the input; when the socket holds nothing, blocks until the
  // next event (unless a cancel is pending). Then lets the window live: it
  // dispatches after every block, and at most every 10 ms while data keeps
  // coming (a fast server never lets the reader block). A handler that took
  // input or closed the socket meanwhile makes the part line void (W is
  // reset). ESockError on a socket error.
  TLineWaitEnd AwaitLine(TLineWait& W);
  // TimerOn immediately followed by TimerOff, without touching the platform
  // timer when it is not running.
  void PulseTimer();
  // TimeOut as the timer's interval; ERangeError when negative.
  std::uint32_t TimerInterval() const;
  // Makes a socket that replaces the current one (already closed) and
  // registers it; InvalidSocket when that fails.
  net::TSocket MakeNextSocket();

 protected:
  // One chunk for the bulk transfers: at most BufferSize bytes, those already
  // taken from the socket first, else from a receive into the input buffer.
  // Data points at the bytes, valid until the next receive; the result is as
  // FillInput's.
  int ReceiveChunk(const char*& Data);
  // Sends Length bytes from Buffer, counting and reporting every send.
  void SendChunk(std::size_t Length);
  // After a send or receive that would block: wait for the next event, unless
  // a cancel is pending.
  void AwaitSocket();
  // TimerOn that always starts a full interval, also while the timer runs.
  void RearmTimer();
  // After Received bytes of a receiving transfer are stored: counts and
  // reports them, re-arms the time-out when Rearm, and dispatches.
  void ChunkStored(int Received, bool Rearm);
  // After a receive that gave nothing: true when the socket is no longer
  // connected (the transfer ends), else records the would-block code and
  // returns false.
  bool ReceiveEnded();
  // A pending cancel ends the transfer: it is cleared and EAbortError(Text)
  // raised.
  void RaiseIfCanceled(const char* Text);
  // After a capture ended at the close of the stream: ETlsError (Truncated)
  // when it was a TLS stream cut without close_notify.
  void RaiseIfTruncated();
  // Moves the component's window, timer and socket notifications onto the
  // calling thread, which then serves it. Throws ESockError when no window
  // can be made there.
  void TakeOverOnThisThread();

 private:
  static constexpr std::size_t InputCapacity = 4 * BufferSize;

  std::unique_ptr<char[]> FInput;
  std::size_t FInputStart = 0;
  std::size_t FInputEnd = 0;
  // Changes whenever the input buffer is discarded, so that a read which
  // dispatched events can tell that its part line went with the old socket.
  std::uint32_t FInputGeneration = 0;
  // Changes whenever input is handed out, so that a read which dispatched
  // events can tell that a nested read took part of its line.
  std::uint32_t FInputConsumptions = 0;
  // The look-up being awaited; completions of earlier ones are ignored.
  int FLookupRequest = 0;
  // Counts the connections opened, so that Connect can tell one that opened
  // and closed again while it waited.
  std::uint32_t FConnectsSeen = 0;
  // Whether this component counts in WinsockRefCount.
  bool FCountedInSocketLayer = false;
  // TLS: the session of the open connection is established; what the last
  // handshake's certificate was; the stream ended without close_notify
  // (seen by a receive or a peek; kept until the next connect).
  bool FTlsEstablished = false;
  std::string FTlsPeerFingerprint;
  int FTlsFailureReason = 0;
  bool FStreamTruncated = false;
  // StartTls's wait for the handshake's outcome (FdConnect).
  enum class TlsUpgrade { None, Waiting, Done, Failed };
  TlsUpgrade FTlsUpgrade = TlsUpgrade::None;
  // The options of a TLS session for the host connected to.
  net::TTlsOptions TlsOptions() const;
};

// Writes Text and CR LF to the stream at its position, in one write.
void StreamLn(TStream& Stream, const std::string& Text);

}  // namespace pelicore

// The listening server derives from the socket component, so it comes after it.
#include "socket/GeneralServer.h"
