// Start-up of the phone: the steps that bring up the window, the user list, the network, the
// user's identity and the field-study logging.
//
// Runs on the main thread before the message loop.
#pragma once

#include <ctime>

namespace platform {
class GuiApp;
}

namespace app {

inline constexpr const char* kWindowTitle = "Orvane_PC";
inline constexpr const char* kWindowClassName = "ORVANE_PC";
inline constexpr unsigned short kTcpControlPort = 8100;
inline constexpr unsigned short kUdpPort = 8200;

// False ends the process with exit code 0.
bool InitInstance(platform::GuiApp& gui);

// "###### starting logging at MM/DD/YYYY hh:mm:ss ######" appended to the debug file.
void WriteStartBanner(const std::tm& start);

}  // namespace app
