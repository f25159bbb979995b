#pragma once
// The hidden windows that receive the socket component's notifications and
// its timer's ticks, and the messages they carry.

#include <cstdint>

#include "platform/Messages.h"

namespace pelicore {

class TZedadedar;
class TThreadTimer;

// Socket notifications (LParam: event code low, error code high) and the
// completion of a host look-up.
constexpr std::uint32_t SocketMessage = win::UserMessage + 101;  // 1125
constexpr std::uint32_t AsyncMessage = win::UserMessage + 102;   // 1126

// Hidden windows

// Window classes, registered on first use. The window procedures route
// messages to the object bound to the window.
extern win::WindowClassInfo PsockWindowClass;  // "PsockWindowClass"
extern win::WindowClassInfo TmrWindowClass;    // "TmrWindowClass"

// Messages numbered SocketMessage and above go to TZedadedar::MessageProc,
// all others get the default handling.
std::int32_t PsockWindowProc(win::WindowHandle Window, std::uint32_t Msg, std::uint32_t WParam, std::int32_t LParam);
// Every message but the application-activation message goes to
// TThreadTimer::MessageProc.
std::int32_t TmrWindowProc(win::WindowHandle Window, std::uint32_t Msg, std::uint32_t WParam, std::int32_t LParam);

// A hidden window bound to the object (which may be null: then unbound);
// 0 when the class cannot be registered or the window cannot be made.
win::WindowHandle PsockAllocateHWnd(TZedadedar* Object);
win::WindowHandle TmrAllocateHWnd(TThreadTimer* Object);

}  // namespace pelicore
