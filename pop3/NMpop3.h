#pragma once
// The POP3 client component: a socket component that logs in to one mailbox
// (without TLS by a proof of the password when the server offers one, else
// with USER/PASS) and reads its statistics, lists it, fetches summaries and
// unique identifiers, and deletes messages; retrieves whole messages with
// RETR, picks the main values out of their headers and splits multipart
// messages into a text body and attachment files.
//
// Every reply is judged by its first word (the text before the first blank;
// a reply without a blank keeps its line end in that word). Positive replies
// are recognised by "+OK" anywhere in the first word.
//
// Failures are exceptions. Those raised here are the plain Exception with
// "Authentication failed", with the server's reply line exactly as received
// (CR LF included), with kConnectionClosedText, with the text of the
// retrieval limit (kRetrieveLimitText) or the reply limit (kReplyLimitText),
// or with kMalformedChallengeText or kServerProofText from a login that
// proves the password. The socket component adds "Not Connected" (no
// connection), its ESockError, ETlsError and EAbortError; reply numbers that
// are not whole numbers raise EConvertError. A refused STLS is an ETlsError
// raised here (net::TlsErrors::UpgradeRefused).
//
// Mailbox operations do not nest: one started while another runs (from an
// event handler, during a wait that dispatches events) returns at once and
// does nothing.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/NMUUE.h"
#include "platform/Component.h"
#include "platform/StringList.h"
#include "pop3/NMExtstr.h"
#include "socket/Events.h"
#include "socket/Psock.h"

namespace pelicore {

namespace pop3 {
struct ReplyRule;  // how a command's reply is read (Pop3Replies.h)
}  // namespace pop3

// One line of a LIST reply: message number and size in octets.
using TListEvent = std::function<void(std::int32_t Msg, std::int32_t Size)>;
// May change the name of the file about to be written.
using TVarFileNameEvent = std::function<void(std::string& FileName)>;

// The text of the exception raised when the server closes the connection
// before its reply is complete (an empty or unfinished reply).
inline constexpr const char* kConnectionClosedText = "Connection closed before the reply was complete";

// Retrieval limit: a message that takes more bytes than RetrieveLimit fails
// with this text instead of growing until the process dies.
inline constexpr std::int64_t kDefaultRetrieveLimit = std::int64_t{1} << 30;  // 1 GiB
inline constexpr const char* kRetrieveLimitText = "Message larger than the retrieval limit";
// The other multi-line replies (a listing, a summary's header, the
// capability list) may take this many bytes each, lines of any length
// included; a larger one fails with kReplyLimitText.
inline constexpr std::int64_t kReplyLimit = std::int64_t{16} << 20;  // 16 MiB
inline constexpr const char* kReplyLimitText = "Reply larger than the reply limit";

// The texts of a login that proves the password without sending it, when
// the server breaks the exchange (these are not refusals of the password,
// so OnAuthenticationFailed is not asked): a challenge out of form (the
// reason follows after ": "), or a server that did not prove it knows the
// password (its SCRAM signature is missing or wrong).
inline constexpr const char* kMalformedChallengeText = "Malformed authentication challenge";
inline constexpr const char* kServerProofText = "The server did not prove that it knows the password";

// Working state of the message splitting, one for the whole program and
// shared by every component: two components must not split at once.
extern std::int32_t LineIndex;      // index of the next stored line of RawBody
extern std::int32_t TempFileCount;  // temporary part files made so far; never reset

// What GetSummary learnt about one message. Reused: each call overwrites it.
class TSummary {
 public:
  TSummary();
  ~TSummary();
  TSummary(const TSummary&) = delete;
  TSummary& operator=(const TSummary&) = delete;

  std::string Subject;    // value of "Subject:", with the blank after the colon
  std::string From;       // value of "From:", with the blank after the colon
  std::int32_t Bytes;     // size from LIST n
  std::string MessageId;  // value of "Message-ID:", angle brackets kept
  TExStringList Header;   // every line of the TOP reply, line ends removed, "." last
};

// One retrieved message.
class TMailMessage {
 public:
  TMailMessage();
  ~TMailMessage();
  TMailMessage(const TMailMessage&) = delete;
  TMailMessage& operator=(const TMailMessage&) = delete;

  TExStringList Head;        // header lines, then one empty entry
  TStringList RawBody;       // body lines as received, line ends removed
  TStringList Body;          // the text body and one entry per extracted file
  TStringList Attachments;   // names of the extracted files
  std::vector<void*> Parts;  // kept empty
  std::string ContentType;
  std::string From;
  std::string Subject;
  std::string MessageId;
  std::string Boundary;
};

class TNMPOP3 : public TZedadedar {
 public:
  explicit TNMPOP3(TComponent* AOwner);

  // Asks OnAuthenticationNeeded once when UserID or Password is empty, opens
  // the connection, reads the greeting, asks for the capability list, moves a
  // plain session to TLS when the server offers STLS (never falling back to
  // plain text), logs in (one refusal may be retried once, from USER, when
  // OnAuthenticationFailed sets Handled) and reads the message count into
  // MailCount. OnConnect follows a successful login, also
  // when STAT then fails. On any failure after the connection opened the
  // session is closed through Disconnect (QUIT first).
  // Throws "Authentication failed", the refused greeting or STAT reply, the
  // socket component's connect errors, or ETlsError when STLS was refused or
  // its handshake failed.
  void Connect() override;
  // Sends QUIT and closes the socket, whatever the reply; a reply without
  // "+OK" is thrown after the close. Does nothing when not connected.
  void Disconnect() override;
  // Ends a waiting read with the socket component's abort error and closes
  // the socket without QUIT, so the server keeps messages marked for
  // deletion. Raises no POP3 event.
  void Abort() override;
  // Sends RSET, which unmarks the messages marked for deletion, and raises
  // OnReset. A refusal is thrown with the reply line and raises no OnReset:
  // the marks may still be in place and would be acted on at QUIT.
  void Reset();
  // Does nothing.
  void AbortResume(TComponent* Sender);

  // What the server announced in its reply to CAPA (RFC 2449), asked once
  // per session right after the greeting: the capability lines in order,
  // line ends removed. Untrusted text. Empty when the server refused CAPA or
  // did not answer within CapabilityTimeOut; cleared by Connect.
  const std::vector<std::string>& Capabilities() const { return FCapabilities; }
  // Whether a capability line's first word is Capability, in any case.
  bool HasCapability(const std::string& Capability) const;
  // The words after Capability on its line ("SASL PLAIN LOGIN" gives
  // PLAIN and LOGIN); empty when it was not announced.
  std::vector<std::string> CapabilityArguments(const std::string& Capability) const;
  // Whether the last login sent the password with PASS over a connection
  // without TLS, where anyone on the way could read it. False before the
  // first login and for logins that sent no password in the clear.
  bool PasswordSentInClear() const { return FPasswordSentInClear; }
  // Milliseconds Connect waits for the reply to CAPA, whatever TimeOut says:
  // a server that ignores the command is then logged in to without it.
  std::int32_t CapabilityTimeOut = 3000;
  // GetSummary sends ahead when the server announced PIPELINING; false keeps
  // it in lock-step whatever the server announced.
  bool ReadAhead = true;

  // LIST: one OnList per message. A refused LIST throws the reply line.
  void List();
  // TOP n 0 and LIST n into Summary, between OnRetrieveStart and
  // OnRetrieveEnd (the latter only on success). When the server announced
  // PIPELINING, the same commands for the next messages (up to MailCount,
  // within a bounded window) are sent ahead, and the next call for n + 1
  // reads their replies; every other operation first reads and discards the
  // replies still owed. A failure leaves the session in step or closed; a
  // cancel or the time-out while commands are ahead closes it.
  void GetSummary(std::int32_t MsgNum);
  // UIDL n: the identifier, or the empty string when the reply has none.
  // A refusal raises OnFailure and throws the reply line.
  std::string UniqueID(std::int32_t MsgNum);
  // DELE n: OnSuccess once the message is marked (the busy flag is already
  // clear), or OnFailure and the reply line thrown.
  void DeleteMailMessage(std::int32_t MsgNum);

  // RETR n into MailMessage, between OnRetrieveStart and OnRetrieveEnd (the
  // latter on every way out once the connection check has passed): Head, the
  // header lines and a final empty entry; RawBody, the body lines; both
  // without line ends and with the dot-stuffing undone. A multipart message
  // is split into Body and attachment files (whatever Parse says); otherwise
  // Body is a copy of RawBody, or with Parse the decoded text. With
  // DeleteOnRead the message is then deleted with DELE n.
  // Throws the refused RETR or DELE reply line, kConnectionClosedText when the
  // reply is cut off, kRetrieveLimitText when it passes RetrieveLimit (the
  // socket is then closed without QUIT: the session is out of step), and the
  // file errors of the extraction.
  void GetMailMessage(std::int32_t MsgNum);
  // Fills MailMessage from the lines of a whole message already at hand
  // (line ends and dot-stuffing removed), as GetMailMessage does with what it
  // receives: header values, splitting, attachment files. Needs no
  // connection; follows the busy rule. Throws the extraction's file errors.
  void ParseMessageLines(const TStringList& Lines);
  // The value of the first Head entry that contains Key: the text after its
  // first colon, at most 255 characters, trimmed; empty when none has it.
  // Throws "Not Connected" when not connected, although it reads only Head.
  void Extract(const std::string& Key, std::string& Value);

  // The steps of the retrieval, public so that they can be driven alone.
  // Reads header lines, from the stored lines of RawBody at LineIndex
  // (FromStored) or from the reply, up to the empty line, picking out the
  // header values; the boundary goes to R.
  void ReadHeader(bool FromStored, TMailMessage& R);
  // Splits the stored body at MailMessage.Boundary: the first part's lines go
  // to Body, every later part to an attachment file.
  void ReadMailParts();
  // Reads one body or part from the stored lines up to R's delimiter line;
  // true when that was the closing delimiter.
  bool ReadBody(TMailMessage& R);

  const std::string& AttachFilePath() const { return FAttachFilePath; }
  // Stores the folder with a trailing '/' (an empty value stays empty).
  void SetAttachFilePath(const std::string& Value);

  // Bytes one retrieval may take from the server before it fails with
  // kRetrieveLimitText; bounds the memory a message can claim.
  std::int64_t RetrieveLimit = kDefaultRetrieveLimit;

  // Fields in declared order.
  TVarFileNameEvent OnDecodeStart;
  TNotifyEvent OnDecodeEnd;

 private:
  TNMUUProcessor* FDecoder;  // owned through the component tree
  std::string FAttachFilePath;
  std::string FAttachFileName;    // file name for the next extracted part
  std::string FTransferEncoding;  // last Content-Transfer-Encoding seen

 public:
  std::unique_ptr<TSummary> Summary;
  bool Parse = false;  // decode a single-part body instead of copying it
  std::unique_ptr<TMailMessage> MailMessage;
  std::string UserID;
  std::string Password;
  bool DeleteOnRead = false;  // delete each message right after retrieving it
  // Connect to this port speaks TLS from the start (RFC 8314); every other
  // port is plain POP3.
  std::int32_t ImplicitTlsPort = 995;

 private:
  bool FBusy = false;

 public:
  std::int32_t MailCount = 0;  // from STAT; 0 until the first login

 private:
  std::int32_t FBodyMode = 0;  // 2 header lines, 1 body text, 0 body to a file

 public:
  THandlerEvent OnAuthenticationNeeded;
  THandlerEvent OnAuthenticationFailed;
  TNotifyEvent OnReset;
  TListEvent OnList;
  TNotifyEvent OnRetrieveStart;
  TNotifyEvent OnRetrieveEnd;
  TNotifyEvent OnSuccess;
  TNotifyEvent OnFailure;
  // Raised after the POP3 login, never for the bare TCP connection (that is
  // TZedadedar::OnConnect, which this member hides).
  TNotifyEvent OnConnect;

 protected:
  ~TNMPOP3() override;
  // The client's nonce of a SCRAM exchange: 24 bytes of the cryptographic
  // random source in Base64. Virtual so that a test can play a published
  // exchange, whose nonce is fixed.
  virtual std::string NewScramNonce();

 private:
  // Sends Command and returns the reply line; ReadReply returns the next
  // line (the greeting). Both close the socket (without QUIT) when the
  // dialogue can no longer be kept in step: the server closed the connection
  // (then kConnectionClosedText is thrown) or a socket error such as an
  // over-long line interrupted the reply.
  std::string Command(const std::string& Text);
  std::string ReadReply();
  // Command with CommandText, or ReadLn when it is null.
  std::string ReadGuarded(const std::string* CommandText);
  // The next line of a multi-line reply, with its line end, however long,
  // taken from Budget; closes the socket as ReadReply does, and also when
  // the reply passes Budget: then OverBudgetText is thrown, followed by
  // " (N bytes)" when LimitShown is N. The text is made only then, since
  // this runs for every line of a message.
  std::string ReadReplyLine(std::int64_t& Budget, const char* OverBudgetText,
                            std::optional<std::int64_t> LimitShown = std::nullopt);
  // A multi-line reply's next line within kReplyLimit, line end removed.
  std::string NextListLine(std::int64_t& Budget);
  // Closes the socket with the socket component's own Disconnect.
  void CloseSocket();
  // Sends CAPA and keeps the capability list; may be asked again within a
  // session (after a change of the connection's security). A refusal, or no
  // reply within CapabilityTimeOut, leaves the list empty; a list cut off
  // or longer than kMaxCapabilities closes the socket and throws.
  void QueryCapabilities();
  // On a plain connection whose capability list offers STLS: STLS, the TLS
  // handshake with the checks of the implicit TLS port, and the capability
  // list asked again. A refusal throws ETlsError (UpgradeRefused); a failed
  // handshake closes the socket and throws StartTls's error.
  void UpgradeWithStls();
  // The summary of MsgNum from the replies to TOP and LIST: sent now, or
  // (Ahead) sent earlier and owed in FAhead.
  void ReadSummary(std::int32_t MsgNum, bool Ahead);
  // GetSummary with read-ahead.
  void GetSummaryAhead(std::int32_t MsgNum);
  // Sends MsgNum's TOP and LIST unless they are on their way, and those of
  // the following messages while the window has room; closes the socket
  // when a send fails.
  void SendSummaryCommands(std::int32_t MsgNum);
  // The status line of the first reply owed, which must be Command's.
  std::string NextAheadReply(const std::string& Command);
  // Reads and drops the first Count replies owed (all of them); closes the
  // socket and throws when that fails.
  void DiscardAhead(std::size_t Count);
  void DiscardReadAhead();
  // The socket closed: nothing is owed any more.
  void ForgetReadAhead();
  // USER and PASS, with the retry that OnAuthenticationFailed allows;
  // throws "Authentication failed".
  void LogInWithUserAndPassword();

  // Empties MailMessage and the working state of a retrieval.
  void BeginMessage();
  // Step 8 of the retrieval: split, copy or decode the stored body.
  void TreatBody();
  // The next line of the RETR reply with its line end; closes the socket and
  // throws when the reply is cut off or passes RetrieveLimit.
  std::string NextMessageLine();
  // The header tests applied to one header line (line end removed), for both
  // forms of ReadHeader.
  void ParseHeaderLine(const std::string& Line, TMailMessage& R);
  // Turns the temporary file of a part into the attachment file.
  void ExtractPart(const std::string& TempName, std::int64_t UuStart, std::int64_t UuEnd);

  // The login (Pop3Login.cpp). Without TLS the strongest proof of the
  // password that the server offers (SCRAM-SHA-256, CRAM-MD5, APOP with the
  // greeting's timestamp) takes the place of USER/PASS; over TLS, and when
  // the server offers none, USER/PASS as always.
  void LogIn(const std::string& Greeting);
  // Whether the session is encrypted (TLS from the start, or after STLS),
  // which is what lets USER/PASS send the password.
  bool SessionEncrypted() const;
  // The SASL mechanisms that the server announces, from its capabilities.
  std::vector<std::string> SaslMechanisms() const;
  // Runs Attempt (true: accepted, false: refused) under the refusal rule of
  // USER/PASS: one refusal may be retried when OnAuthenticationFailed sets
  // Handled; otherwise "Authentication failed".
  void ProveWithRetry(const std::function<bool()>& Attempt);
  // One AUTH exchange each; true when the server accepted the proof, false
  // when it refused it; throws when the server breaks the exchange.
  bool AuthScramSha256();
  bool AuthCramMd5();
  // Sends "*" to end an AUTH exchange and reads the server's answer.
  void CancelAuth();

  std::int64_t FRetrieveBudget = 0;  // bytes the RETR reply may still take
  std::vector<std::string> FCapabilities;
  // A command sent ahead whose reply has not been read, with the rules its
  // reply is read by.
  struct TSentAhead {
    std::string Command;
    const pop3::ReplyRule* Rule;
  };
  std::deque<TSentAhead> FAhead;  // in the order sent
  std::int32_t FAheadNext = 0;    // the next message to send ahead for
  bool FCapabilityWait = false;   // a time-out now ends only the CAPA wait
  bool FPasswordSentInClear = false;
  bool FMessageEnded = false;  // the end-of-message line came inside the header
};

}  // namespace pelicore
