#include "app/CertificateTrust.h"

#include <cctype>

#include "app/MessageBoxes.h"
#include "app/TlsErrorTexts.h"
#include "platform/IniFile.h"
#include "platform/Strings.h"
#include "platform/Tls.h"
#include "pop3/NMpop3.h"

namespace pelicore {

namespace {

std::string ServerKey(const std::string& Host, int Port) {
  std::string Key;
  for (const char C : Host) Key += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Key + ":" + IntToStr(Port);
}

// A host name that a settings line can hold as its key: no "=" (the value's
// start), no "[" (a section's), no line break. Other names resolve to no
// server anyway; their trust lasts for the run.
bool FitsTheFile(const std::string& Host) {
  return !Host.empty() && Host.find_first_of("=[]\r\n") == std::string::npos;
}

}  // namespace

std::string TCertificateTrust::Trusted(const std::string& IniFileName, const std::string& Host, int Port) const {
  const std::string Key = ServerKey(Host, Port);
  if (const auto Found = FRun.find(Key); Found != FRun.end()) return Found->second;
  if (IniFileName.empty() || !FitsTheFile(Host)) return {};
  // Canonical, so that a hand-edited value compares as the library's does.
  return net::CanonicalFingerprint(TIniFile(IniFileName).ReadString(CertificateSection, Key, ""));
}

void TCertificateTrust::Trust(const std::string& IniFileName, const std::string& Host, int Port,
                              const std::string& Fingerprint, bool Save) {
  const std::string Key = ServerKey(Host, Port);
  FRun[Key] = Fingerprint;
  if (Save && !IniFileName.empty() && FitsTheFile(Host))
    TIniFile(IniFileName).WriteString(CertificateSection, Key, Fingerprint);
}

bool CertificateMayBeAccepted(int Reason) {
  namespace E = net::TlsErrors;
  return Reason == E::CertificateUntrusted || Reason == E::CertificateNameMismatch || Reason == E::CertificateExpired ||
         Reason == E::CertificateNotYetValid;
}

std::string CertificateQuestion(int Reason, const std::string& Host, int Port, const std::string& Fingerprint,
                                bool Changed) {
  std::string Text;
  if (Changed)
    Text +=
        "警告：このサーバーの証明書は、以前に信頼した証明書から変わっています。"
        "別のサーバーが応答している可能性があります。\n\n";
  Text += "サーバー " + Host + "（ポート " + IntToStr(Port) + "）の証明書を確認できません：" + TlsReasonText(Reason) +
          "\n\nSHA-256 フィンガープリント：\n" + Fingerprint + "\n\nこのサーバーについて、この証明書を信頼しますか？";
  return Text;
}

void ConnectWithCertificateTrust(TNMPOP3& Pop, TMessageBoxes& Boxes, TCertificateTrust& Trust,
                                 const std::string& IniFileName, bool Save) {
  const std::string Known = Trust.Trusted(IniFileName, Pop.Host, Pop.Port);
  Pop.TlsTrustedFingerprint = Known;
  try {
    Pop.Connect();
    return;
  } catch (const ETlsError& Error) {
    const std::string Presented = Pop.TlsPeerFingerprint();
    if (!CertificateMayBeAccepted(Error.Reason()) || Presented.empty()) throw;
    // The trusted one would have been accepted: this is another.
    const bool Changed = !Known.empty();
    if (!Boxes.AskYesNoWarning(CertificateQuestion(Error.Reason(), Pop.Host, Pop.Port, Presented, Changed),
                               CertificateQuestionCaption))
      throw;
    Trust.Trust(IniFileName, Pop.Host, Pop.Port, Presented, Save);
    Pop.TlsTrustedFingerprint = Presented;
  }
  // Once more, with this certificate trusted; a server that now presents
  // yet another fails as any refusal does.
  Pop.Connect();
}

}  // namespace pelicore
