// The main window's commands and child controls, by the numbers the window and its behaviour share:
// the Qt window sends these commands and places these controls, the application acts on them.
// Plain constants; any thread.
#pragma once

namespace ui {

// Commands (low 16 bits of the command word): the menu, the toolbar, the accelerators.
inline constexpr int IDM_ABOUT = 104;
inline constexpr int IDM_DIAL = 110;
inline constexpr int IDM_TOGGLE_LOCAL_VIDEO = 111;
inline constexpr int IDM_TOGGLE_CHAT = 112;
inline constexpr int IDM_TOGGLE_STATUS = 113;
inline constexpr int IDM_NEXT_VIEW = 114;
inline constexpr int IDM_RELEASE = 116;
inline constexpr int IDM_MY_IP = 32776;
inline constexpr int IDM_MY_NAME = 32782;
inline constexpr int IDM_SETTINGS = 32803;
inline constexpr int IDM_EXIT = 40000;
// The Send button and Enter in the chat input.
inline constexpr int IDC_CHAT_SEND_COMMAND = 122;

// Child controls.
inline constexpr int IDC_CHAT_EXPAND = 115;
inline constexpr int IDC_CHAT_EDIT = 117;
inline constexpr int IDC_CHAT_LIST = 118;
inline constexpr int IDC_STATUS = 119;
inline constexpr int IDC_CHAT_SHRINK = 121;
inline constexpr int IDC_CHAT_SEND = 122;
inline constexpr int IDC_CANCEL_CALL = 124;
inline constexpr int IDC_CALLING = 126;
// The peer's line as it is typed, between the conversation and the input (calls with an Orvane peer).
inline constexpr int IDC_LIVE_LINE = 127;

}  // namespace ui
