#pragma once
// The messages of the logins that prove the password instead of sending it:
// APOP (RFC 1939, section 7), SASL CRAM-MD5 (RFC 2195) and SASL
// SCRAM-SHA-256 (RFC 5802, RFC 7677), and the choice among them. Pure
// functions over the texts of the dialogue, so that each can be checked on
// the RFCs' own examples; the dialogue itself is the component's.
//
// Everything that comes from the server here is untrusted data: lengths are
// bounded, Base64 is decoded strictly, and any value out of form is refused
// rather than guessed at.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelicore::pop3 {

// How the component logs in, from the strongest to the weakest.
enum class LoginMethod { ScramSha256, CramMd5, Apop, UserPass };

// The method for a session: over TLS the plain USER/PASS (the channel
// protects the password); otherwise the strongest that the server offers,
// through its SASL mechanisms (the arguments of its SASL capability) or an
// APOP timestamp in its greeting, and USER/PASS only when it offers none.
LoginMethod ChooseLoginMethod(bool Encrypted, const std::vector<std::string>& SaslMechanisms, bool HasApopTimestamp);

// Longest challenge, in Base64, taken from a server: the challenges of these
// mechanisms are some dozens of bytes, so anything longer is not one of them.
inline constexpr std::size_t kMaxChallengeLength = 4096;

// Base64 of RFC 4648, with padding and without line breaks.
std::string Base64Encode(std::string_view Bytes);
// Decodes Text strictly: only the alphabet, padding where it belongs, a
// length that is a multiple of four, nothing longer than kMaxChallengeLength.
// False (and Bytes unchanged) when Text breaks any of these.
bool Base64Decode(std::string_view Text, std::string& Bytes);

// The timestamp of an APOP greeting: the first "<...>" whose inside is
// printable ASCII without blanks and holds an "@", brackets included; empty
// when the greeting has none (or an over-long one).
std::string ApopTimestamp(std::string_view Greeting);
// "APOP <user> <hex MD5 of timestamp and password>".
std::string ApopCommand(std::string_view User, std::string_view Timestamp, std::string_view Password);

// The CRAM-MD5 answer to a decoded challenge: the user, a blank and the hex
// HMAC-MD5 of the challenge keyed with the password.
std::string CramMd5Response(std::string_view User, std::string_view Password, std::string_view Challenge);

// Iteration counts that a SCRAM server may ask for. RFC 7677 asks servers
// for at least 4096; fewer make a captured proof cheap to guess. The upper
// bound keeps a hostile server from holding the window's thread in the key
// derivation: a million rounds take about 0.4 s of processor time, while real
// servers ask for some thousands.
inline constexpr std::uint32_t kMinScramIterations = 4096;
inline constexpr std::uint32_t kMaxScramIterations = 1000000;

// One SCRAM-SHA-256 exchange without channel binding, client side. The
// user name is sent with "=" and "," escaped; the password is used as the
// bytes given (no SASLprep: ASCII passwords are unchanged by it).
class ScramSha256 {
 public:
  // ClientNonce: printable ASCII without ",", from a random source.
  ScramSha256(std::string_view User, std::string ClientNonce);
  ~ScramSha256();
  ScramSha256(const ScramSha256&) = delete;
  ScramSha256& operator=(const ScramSha256&) = delete;

  // The client's first message, "n,,n=<user>,r=<nonce>".
  const std::string& ClientFirst() const { return FClientFirst; }

  // Takes the server's first message and returns in ClientFinal the client's
  // final message with its proof. False, with Error set, when the message is
  // out of form, its nonce does not extend ours, its salt is empty or bad
  // Base64, its iteration count lies outside the bounds above, or it asks
  // for an extension that this client does not know.
  bool Answer(std::string_view ServerFirst, std::string_view Password, std::string& ClientFinal, std::string& Error);

  enum class Outcome { Verified, ServerError, Wrong };
  // Judges the server's final message: Verified when its signature is the
  // one only a server that knows the password can make; ServerError when it
  // reports an error ("e=..."); Wrong when the signature is missing, out of
  // form or different (or Answer has not succeeded).
  Outcome Verify(std::string_view ServerFinal) const;

 private:
  std::string FClientFirstBare;
  std::string FClientFirst;
  std::string FClientNonce;
  std::string FServerSignature;  // expected; empty until Answer succeeded
};

}  // namespace pelicore::pop3
