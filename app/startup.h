// Start-up of the phone: the steps that bring up the window, the user list, the network and the
// user's identity.
//
// Runs on the main thread before the message loop.
#pragma once

namespace platform {
class GuiApp;
}

namespace app {

inline constexpr const char* kWindowTitle = "Orvane_PC";
inline constexpr int kMainWindowWidth = 534;
inline constexpr int kMainWindowHeight = 378;
inline constexpr unsigned short kTcpControlPort = 8100;
inline constexpr unsigned short kUdpPort = 8200;

// False ends the process with exit code 0.
bool InitInstance(platform::GuiApp& gui);

}  // namespace app
