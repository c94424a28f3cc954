// Sign mail on an Orvane phone with a mail server (ORVANE_MAIL_HOST).
//
// Leaving one: when a call to an Orvane user (the directory names a key for the number) was not
// answered, was declined or busy, or the user is offline, the phone asks "Leave a sign mail for
// ...?". Yes starts the camera without a call: the video box shows the own picture large while it
// is recorded (at most three minutes), and the sign-mail window beside the main window counts the
// time, stops, reviews (plays the recording back in the video box), sends or discards it. Sending
// seals it to the recipient's key and uploads it; the box that follows says it was sent, or the
// mail server's reason why not.
//
// Whose key: the directory server names the recipient's key, and a received message's sender's. A
// number this phone made private calls with must have the key of those calls: another is refused and
// said. A number without one is sealed to, or shown, with a note that its key was not checked in a
// call.
//
// Receiving: the toolbar's badge with the count of waiting messages (the directory server tells
// it), which flashes as the ring does when a message arrives; the messages in the Contacts dialog;
// a message played in the video box, with its window to pause, replay, delete it or call back.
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
#include "secure/peer_keys.h"
#include "ui/main_window_view.h"
#include "video/video_session.h"

namespace app {

inline constexpr int kSignMailTimer = 301;
inline constexpr unsigned kSignMailIdleTickMs = 500;
inline constexpr unsigned kSignMailPlayingTickMs = 20;
inline constexpr unsigned kSignMailRecordingTickMs = 200;
// How long the phone waits for the directory to name a sender's key, asking again halfway.
inline constexpr int64_t kSenderKeyWaitMs = 2500;
inline constexpr const char* kSignMailCaption = "Sign Mail";
inline constexpr const char* kSeenFileName = "sign_mail_seen";

// Start-up, for an Orvane phone with a device key and a mail server: nothing here works without it.
void AttachSignMail(const secure::DeviceKey* key, const secure::PeerKeyBook* peerKeys, const mail::MailServer& server,
                    const std::string& configDir, call::CallSession* session, video::VideoService* video,
                    platform::MainWindowView* view);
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
// A call to the number did not happen: asks whether to leave a sign mail, when the directory names
// a key for the number.
void OfferSignMail(const std::string& number, const std::string& name);
// A call comes: a recording or a message playing ends, and the camera is the call's.
void EndSignMailForCall();

}  // namespace app
