// The texts of APOP, CRAM-MD5 and SCRAM-SHA-256, and the choice among them.
#include "pop3/Pop3Auth.h"

#include <algorithm>
#include <charconv>

#include "codec/NMUUE.h"
#include "platform/Digest.h"
#include "platform/Strings.h"

namespace pelicore::pop3 {

namespace {

// Longest APOP timestamp taken from a greeting; real ones are under 100.
constexpr std::size_t kMaxTimestampLength = 512;

// True when any announced mechanism matches Name by SameText; an empty list matches nothing.
bool HasMechanism(const std::vector<std::string>& Mechanisms, std::string_view Name) {
  return std::any_of(Mechanisms.begin(), Mechanisms.end(), [&](const std::string& M) { return SameText(M, Name); });
}

// The user name as a SCRAM saslname (RFC 5802, section 5.1).
std::string SaslName(std::string_view User) {
  std::string Out;
  // Only '=' and ',' are escaped, the two characters that would break the attribute syntax;
  // "a,b=c" becomes "a=2Cb=3Dc".
  for (const char C : User) {
    if (C == '=')
      Out += "=3D";
    else if (C == ',')
      Out += "=2C";
    else
      Out += C;
  }
  return Out;
}

// The attributes of a SCRAM message, "a=value" separated by ",".
std::vector<std::string_view> Attributes(std::string_view Message) {
  std::vector<std::string_view> Out;
  std::size_t Start = 0;
  // Splits at every comma and keeps empty pieces: "r=x,,s=y" gives three attributes, and an empty
  // message gives one empty attribute. Verify relies on that when it reads A[0].
  for (;;) {
    const std::size_t Comma = Message.find(',', Start);
    Out.push_back(Message.substr(Start, Comma == std::string_view::npos ? std::string_view::npos : Comma - Start));
    if (Comma == std::string_view::npos) return Out;
    Start = Comma + 1;
  }
}

// Checks only the one-letter name and the '='; the value may be empty.
bool IsAttribute(std::string_view A, char Name) { return A.size() >= 2 && A[0] == Name && A[1] == '='; }

// A nonce is printable ASCII without "," (RFC 5802, section 7).
bool IsNonce(std::string_view N) {
  // At least one character, each between '!' and '~' and none a comma.
  return !N.empty() && std::all_of(N.begin(), N.end(), [](char C) { return C > ' ' && C < 127 && C != ','; });
}

std::string XorBytes(std::string A, std::string_view B) {
  // Only the common length is combined, and any bytes of A beyond B stay as they were. In Answer
  // both are 32-byte HMAC-SHA-256 results, so every byte is combined.
  for (std::size_t I = 0; I < A.size() && I < B.size(); ++I) A[I] = static_cast<char>(A[I] ^ B[I]);
  return A;
}

}  // namespace

// Over an encrypted session USER/PASS wins whatever is offered; otherwise the order is
// SCRAM-SHA-256, CRAM-MD5, then APOP when the greeting had a timestamp.
LoginMethod ChooseLoginMethod(bool Encrypted, const std::vector<std::string>& SaslMechanisms, bool HasApopTimestamp) {
  if (Encrypted) return LoginMethod::UserPass;
  if (HasMechanism(SaslMechanisms, "SCRAM-SHA-256")) return LoginMethod::ScramSha256;
  if (HasMechanism(SaslMechanisms, "CRAM-MD5")) return LoginMethod::CramMd5;
  if (HasApopTimestamp) return LoginMethod::Apop;
  return LoginMethod::UserPass;
}

std::string Base64Encode(std::string_view Bytes) {
  std::string Out;
  // Each started 3-byte group makes 4 characters: 5 bytes reserve (5+2)/3*4 = 8.
  Out.reserve((Bytes.size() + 2) / 3 * 4);
  for (std::size_t I = 0; I < Bytes.size(); I += 3) {
    const std::size_t N = std::min<std::size_t>(3, Bytes.size() - I);
    std::uint32_t Group = 0;
    for (std::size_t K = 0; K < 3; ++K) Group = (Group << 8) | (K < N ? static_cast<unsigned char>(Bytes[I + K]) : 0u);
    // Writes N+1 characters from MimeTable and '=' for the rest. "M" (0x4D) gives the group
    // 0x4D0000, indices 19 and 16, then "==".
    for (std::size_t K = 0; K < 4; ++K) Out += K <= N ? MimeTable[(Group >> (18 - 6 * K)) & 0x3f] : '=';
  }
  return Out;
}

bool Base64Decode(std::string_view Text, std::string& Bytes) {
  // Only whole 4-character groups of at most kMaxChallengeLength characters are accepted; an empty
  // text decodes to no bytes and succeeds.
  if (Text.size() % 4 != 0 || Text.size() > kMaxChallengeLength) return false;
  std::string Out;
  Out.reserve(Text.size() / 4 * 3);
  for (std::size_t I = 0; I < Text.size(); I += 4) {
    const bool Last = I + 4 == Text.size();
    std::uint32_t Group = 0;
    int Padding = 0;
    for (std::size_t K = 0; K < 4; ++K) {
      const char C = Text[I + K];
      if (C == '=') {
        // Only at the end of the last group, at most two, and never followed
        // by a character of the alphabet.
        if (!Last || K < 2) return false;
        // The '=' still shifts in a zero sextet, so the group keeps its 24-bit layout for the byte
        // extraction below.
        ++Padding;
        Group <<= 6;
        continue;
      }
      const int V = Base64Value(C);
      // Fails on any value above 63 and on an alphabet character after padding in the same group,
      // such as "ab=c".
      if (V > 63 || Padding > 0) return false;
      Group = (Group << 6) | static_cast<std::uint32_t>(V);
    }
    // Bits that the padding drops must be zero, so each text has one meaning.
    if ((Padding == 1 && (Group & 0xff) != 0) || (Padding == 2 && (Group & 0xffff) != 0)) return false;
    // Padding 0 yields three bytes, 1 yields two, and 2 yields one.
    Out += static_cast<char>((Group >> 16) & 0xff);
    if (Padding < 2) Out += static_cast<char>((Group >> 8) & 0xff);
    if (Padding < 1) Out += static_cast<char>(Group & 0xff);
  }
  // Bytes is replaced only after the whole text has decoded, so a failure leaves it unchanged.
  Bytes = std::move(Out);
  return true;
}

// Takes the first '<' up to the next '>', brackets included, at most kMaxTimestampLength long. The
// inside must be printable, without blanks or '<', and must hold '@'; otherwise the result is
// empty, meaning no APOP. For example, "+OK ready <1.2@host>" gives "<1.2@host>".
std::string ApopTimestamp(std::string_view Greeting) {
  const std::size_t Open = Greeting.find('<');
  if (Open == std::string_view::npos) return std::string();
  const std::size_t Close = Greeting.find('>', Open);
  if (Close == std::string_view::npos || Close - Open + 1 > kMaxTimestampLength) return std::string();
  const std::string_view Inside = Greeting.substr(Open + 1, Close - Open - 1);
  const bool Printable =
      std::all_of(Inside.begin(), Inside.end(), [](char C) { return C > ' ' && C < 127 && C != '<'; });
  if (!Printable || Inside.find('@') == std::string_view::npos) return std::string();
  return std::string(Greeting.substr(Open, Close - Open + 1));
}

std::string ApopCommand(std::string_view User, std::string_view Timestamp, std::string_view Password) {
  // MD5 is taken over the timestamp followed directly by the password, and the joined secret is
  // wiped once hashed.
  std::string Secret = std::string(Timestamp) + std::string(Password);
  std::string Command = "APOP " + std::string(User) + " " + digest::ToHex(digest::Md5(Secret));
  digest::Wipe(Secret);
  return Command;
}

std::string CramMd5Response(std::string_view User, std::string_view Password, std::string_view Challenge) {
  // The response is the user, a blank, and the hex HMAC-MD5 of the challenge keyed with the
  // password.
  return std::string(User) + " " + digest::ToHex(digest::HmacMd5(Password, Challenge));
}

// The bare first message "n=saslname,r=nonce" is kept on its own because AuthMessage in Answer
// begins with it. The sent form prefixes "n,,", which means no channel binding and no
// authorization identity.
ScramSha256::ScramSha256(std::string_view User, std::string ClientNonce)
    : FClientFirstBare("n=" + SaslName(User) + ",r=" + ClientNonce),
      FClientFirst("n,," + FClientFirstBare),
      FClientNonce(std::move(ClientNonce)) {}

// Only the server signature outlives Answer; the other derived keys are wiped there.
ScramSha256::~ScramSha256() { digest::Wipe(FServerSignature); }

bool ScramSha256::Answer(std::string_view ServerFirst, std::string_view Password, std::string& ClientFinal,
                         std::string& Error) {
  // Cleared first, so after a failed Answer, Verify answers Wrong instead of checking a signature
  // left from an earlier challenge.
  FServerSignature.clear();
  // r=<nonce>,s=<salt>,i=<count>[,extensions]; a leading m= is a mandatory
  // extension, which this client cannot honour.
  const std::vector<std::string_view> A = Attributes(ServerFirst);
  // r, s and i must be the first three attributes, in that order.
  if (A.size() < 3 || !IsAttribute(A[0], 'r') || !IsAttribute(A[1], 's') || !IsAttribute(A[2], 'i')) {
    Error = "the server's SCRAM challenge is out of form";
    return false;
  }
  const std::string_view Nonce = A[0].substr(2);
  // The server's nonce must be the client's nonce with at least one character appended.
  if (!IsNonce(Nonce) || Nonce.size() <= FClientNonce.size() || !Nonce.starts_with(FClientNonce)) {
    Error = "the server's SCRAM nonce does not extend the client's";
    return false;
  }
  std::string Salt;
  if (!Base64Decode(A[1].substr(2), Salt) || Salt.empty()) {
    Error = "the server's SCRAM salt is not Base64";
    return false;
  }
  const std::string_view Count = A[2].substr(2);
  std::uint32_t Iterations = 0;
  // from_chars must consume the whole count, so "4096x" or "-1" fails. The bounds limit the PBKDF2
  // work a server can demand.
  const auto [End, Ec] = std::from_chars(Count.data(), Count.data() + Count.size(), Iterations);
  if (Ec != std::errc() || End != Count.data() + Count.size() || Iterations < kMinScramIterations ||
      Iterations > kMaxScramIterations) {
    Error = "the server's SCRAM iteration count is out of bounds";
    return false;
  }

  // "biws" is the Base64 of "n,,": no channel binding.
  const std::string WithoutProof = "c=biws,r=" + std::string(Nonce);
  // AuthMessage joins the client's bare first message, the server's first message exactly as
  // received, and the final message without the proof. Both the proof and the server signature are
  // computed over it.
  const std::string AuthMessage = FClientFirstBare + "," + std::string(ServerFirst) + "," + WithoutProof;
  std::string Salted = digest::Pbkdf2Sha256(Password, Salt, Iterations, 32);
  std::string ClientKey = digest::HmacSha256(Salted, "Client Key");
  std::string StoredKey = digest::Sha256(ClientKey);
  std::string ServerKey = digest::HmacSha256(Salted, "Server Key");
  std::string ClientSignature = digest::HmacSha256(StoredKey, AuthMessage);
  // ClientProof is ClientKey XOR HMAC(StoredKey, AuthMessage); a server holding StoredKey can
  // recover ClientKey from it and check its hash.
  std::string Proof = XorBytes(ClientKey, ClientSignature);
  FServerSignature = digest::HmacSha256(ServerKey, AuthMessage);
  ClientFinal = WithoutProof + ",p=" + Base64Encode(Proof);
  for (std::string* Secret : {&Salted, &ClientKey, &StoredKey, &ServerKey, &ClientSignature, &Proof})
    digest::Wipe(*Secret);
  return true;
}

ScramSha256::Outcome ScramSha256::Verify(std::string_view ServerFinal) const {
  const std::vector<std::string_view> A = Attributes(ServerFinal);
  // Attributes always yields at least one piece, so A[0] exists even for an empty reply. An e=
  // attribute is the server's own error report, kept apart from a wrong signature.
  if (IsAttribute(A[0], 'e')) return Outcome::ServerError;
  std::string Signature;
  // Wrong also when Answer never succeeded (the signature is empty) or the v= value is not valid
  // Base64.
  if (FServerSignature.empty() || !IsAttribute(A[0], 'v') || !Base64Decode(A[0].substr(2), Signature))
    return Outcome::Wrong;
  return digest::SameBytes(Signature, FServerSignature) ? Outcome::Verified : Outcome::Wrong;
}

}  // namespace pelicore::pop3
