#pragma once
// Certificate exceptions: a server whose certificate does not verify (its
// issuer unknown, another name, out of date) may still be trusted, for that
// one certificate, when the user says so. The window asks once per connect,
// naming the reason, the server and the certificate's SHA-256 fingerprint;
// No, the default, ends the connect with the reason. A Yes is kept for the
// run and, while the account is saved, in the settings file's section
// "Certificates" (one "host:port=fingerprint" line per server), so that the
// next connect asks nothing; a certificate that has changed since asks
// again, saying so. The POP3 component trusts nothing by itself: it is
// handed the one fingerprint to accept.

#include <map>
#include <string>

namespace pelicore {

class TMessageBoxes;
class TNMPOP3;

inline constexpr const char* CertificateSection = "Certificates";

class TCertificateTrust {
 public:
  // The fingerprint trusted for the server, this run's or else the settings
  // file's (IniFileName may be empty: none); empty when there is none.
  std::string Trusted(const std::string& IniFileName, const std::string& Host, int Port) const;
  // Trusts Fingerprint for the server for this run and, with Save, in the
  // file (at once, replacing an earlier one). Throws the file's write error.
  void Trust(const std::string& IniFileName, const std::string& Host, int Port, const std::string& Fingerprint,
             bool Save);

 private:
  std::map<std::string, std::string> FRun;  // "host:port", host in lower case
};

// Whether a TLS failure (net::TlsErrors) is one the user may accept for a
// certificate: its issuer, its name or its dates.
bool CertificateMayBeAccepted(int Reason);

// The question about the certificate that failed for Reason.
std::string CertificateQuestion(int Reason, const std::string& Host, int Port, const std::string& Fingerprint,
                                bool Changed);
inline constexpr const char* CertificateQuestionCaption = "証明書の確認";

// Connects Pop (Host and Port set) with the fingerprint trusted for its
// server; when the certificate fails for a reason the user may accept, asks
// once and, on Yes, trusts it and connects again. Throws what Connect
// throws; the certificate's ETlsError when the answer is No.
void ConnectWithCertificateTrust(TNMPOP3& Pop, TMessageBoxes& Boxes, TCertificateTrust& Trust,
                                 const std::string& IniFileName, bool Save);

}  // namespace pelicore
