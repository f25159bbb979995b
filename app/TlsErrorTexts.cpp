/*
 * Turns TLS failures into the Japanese texts of the error box. ErrorTextOf rethrows a stored
 * exception to learn whether it is an ETlsError. An ETlsError goes through TlsFailureText, which
 * wraps TlsReasonText. Every other exception, and a null pointer, goes to ExceptionText.
 */
#include "app/TlsErrorTexts.h"

#include "platform/Exceptions.h"
#include "platform/Tls.h"
#include "socket/Psock.h"

namespace pelicore {

std::string TlsReasonText(int Reason) {
  namespace E = net::TlsErrors;
  switch (Reason) {
    case E::CertificateUntrusted: return "サーバーの証明書が信頼されていません";
    case E::CertificateNameMismatch: return "サーバーの証明書がサーバー名と一致しません";
    case E::CertificateExpired: return "サーバーの証明書の有効期限が切れています";
    case E::CertificateNotYetValid: return "サーバーの証明書はまだ有効になっていません";
    case E::CertificateRejected: return "サーバーの証明書は安全ではありません";
    case E::ProtocolVersion: return "サーバーが TLS 1.2 以上に対応していません";
    case E::NotTls: return "サーバーが TLS で応答しません";
    case E::SetupFailed: return "証明書を読み込めません";
    case E::DataBeforeHandshake: return "サーバーが TLS の開始前にデータを送りました";
    case E::UpgradeRefused: return "サーバーが STLS を拒否しました";
    // Any reason without a case of its own gets this general text, so every code still yields a
    // message.
    default: return "TLS の開始に失敗しました";
  }
}

std::string TlsFailureText(int Reason) {
  // A cut stream is no failure to secure the connection: it was secure.
  if (Reason == net::TlsErrors::Truncated) return "接続が途中で切断されました（TLS の終了通知がありません）";
  // For example, CertificateExpired gives the prefix 安全な接続に失敗しました： followed by the expiry text
  // above.
  return "安全な接続に失敗しました：" + TlsReasonText(Reason);
}

std::string ErrorTextOf(std::exception_ptr E) {
  try {
    // An exception_ptr can only be inspected by rethrowing it. A null pointer skips the rethrow
    // and falls through to ExceptionText unchanged.
    if (E) std::rethrow_exception(E);
  } catch (const ETlsError& Tls) {
    return TlsFailureText(Tls.Reason());
  } catch (...) {
  }
  // Reached for a null pointer and for every exception that is not an ETlsError. The empty catch
  // only keeps the rethrown exception from escaping.
  return ExceptionText(E);
}

}  // namespace pelicore
