#pragma once
// How the open session is protected, shown beside the status line while
// connected: "暗号化（TLS）" or "暗号化なし", in the corner the progress bar
// takes while a download runs (the bar, when shown, covers it). A login that
// sent the password in clear also puts a warning into the status line.

#include <string>

class QLabel;
class QWidget;

namespace pelicore {

class TNMPOP3;

inline constexpr const char* TlsSessionText = "暗号化（TLS）";
inline constexpr const char* PlainSessionText = "暗号化なし";
// Appended to the status line's message count.
inline constexpr const char* ClearPasswordWarning = "（警告：平文パスワード）";

// The indicator, hidden, in its place on the window's panel. Make it before
// the progress bar, which is to lie over it.
QLabel* NewSecurityLabel(QWidget* Panel);
// Shows the session's protection while Pop is connected, hides it otherwise.
void ShowSecurity(QLabel& Label, const TNMPOP3& Pop);
// The status line after a login: the message count, and the warning when
// the password went in clear.
std::string ConnectedStatus(const TNMPOP3& Pop);

}  // namespace pelicore
