// Sign mail on an Orvane phone with a mail server (ORVANE_MAIL_HOST): the toolbar's badge with the
// count of waiting messages (the directory server tells it), which flashes as the ring does when
// a message arrives; the messages in the Contacts dialog; a message played in the video box, with
// its window beside the main window to pause, replay, delete it or call its sender back.
//
// Main thread only: the timer kSignMailTimer (which start-up routes here), the dialog's rules and
// the window's buttons. What waits for the network (listing, fetching, opening, deleting) runs on a
// thread of its own for each request, which posts its result back to the main thread; the key and
// the server's settings those threads use are fixed at attach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "call/call_session.h"
#include "mail/mail_client.h"
#include "secure/device_key.h"
#include "ui/main_window_view.h"

namespace app {

inline constexpr int kSignMailTimer = 301;
inline constexpr unsigned kSignMailIdleTickMs = 500;
inline constexpr unsigned kSignMailPlayingTickMs = 20;
// How long the phone waits for the directory to name a sender's key, asking again halfway.
inline constexpr int64_t kSenderKeyWaitMs = 2500;
inline constexpr const char* kSignMailCaption = "Sign Mail";
inline constexpr const char* kSeenFileName = "sign_mail_seen";

// Start-up, for an Orvane phone with a device key and a mail server: nothing here works without it.
void AttachSignMail(const secure::DeviceKey* key, const mail::MailServer& server, const std::string& configDir,
                    call::CallSession* session, platform::MainWindowView* view);
bool SignMailOn();
void OnSignMailTimer();

// The messages as last listed, oldest first, and whether each was played here.
struct SignMailLine {
  mail::InboxEntry entry;
  bool seen = false;
};
std::vector<SignMailLine> SignMailLines();
// Fetches, opens and plays the message in the video box.
void PlaySignMail(const std::string& id);

}  // namespace app
