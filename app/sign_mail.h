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
// Main thread only (each entry checks it): the timer kSignMailTimer (which the Phone routes here),
// the dialog's rules and the window's buttons. What waits for the network (listing, fetching, opening, deleting) runs on a
// thread of its own for each request, which posts its result back to the main thread; the key and
// the server's settings those threads use are fixed when it is made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "call/call_session.h"
#include "core/phone_state.h"
#include "core/thread_check.h"
#include "mail/delivered_mail.h"
#include "mail/mail_client.h"
#include "mail/sign_mail_exchange.h"
#include "net/directory_queries.h"
#include "secure/device_key.h"
#include "secure/peer_keys.h"
#include "ui/dialog_windows.h"
#include "ui/main_window_view.h"
#include "ui/ui.h"
#include "video/video_session.h"

namespace app {

inline constexpr int kSignMailTimer = 301;
inline constexpr core::Milliseconds kSignMailIdleTickMs{500};
inline constexpr core::Milliseconds kSignMailPlayingTickMs{20};
inline constexpr core::Milliseconds kSignMailRecordingTickMs{200};
// How long the phone waits for the directory to name a sender's key, asking again halfway.
inline constexpr core::Milliseconds kSenderKeyWaitMs{2500};
inline constexpr const char* kSignMailCaption = "Sign Mail";
inline constexpr const char* kSeenFileName = "sign_mail_seen";

// The messages as last listed, oldest first, and whether each was played here.
struct SignMailLine {
  mail::InboxEntry entry;
  bool seen = false;
};

class Reach;
class MainWindow;

// What sign mail needs of the phone: its device key and the peers' keys, the mail server, where its
// files are kept, the call session (a call takes the camera), the video, the window, the directory
// queries that name a number's key, and the network's receive ring for the camera's pictures.
struct SignMailParts {
  ui::Ui* ui = nullptr;
  ui::DialogWindows* windows = nullptr;
  const secure::DeviceKey* key = nullptr;
  const secure::PeerKeyBook* peerKeys = nullptr;
  mail::MailServer server;
  std::string configDir;
  const core::OwnIdentity* own = nullptr;
  call::CallSession* session = nullptr;
  video::VideoService* video = nullptr;
  ui::MainWindowView* view = nullptr;
  const MainWindow* window = nullptr;
  net::DirectoryQueries* queries = nullptr;
  uint8_t* ringBuffer = nullptr;
};

class SignMail {
 public:
  // parts.ui is required. Without a key, a mail server or a window, nothing here works (On() is false).
  explicit SignMail(SignMailParts parts);
  ~SignMail();
  SignMail(const SignMail&) = delete;
  SignMail& operator=(const SignMail&) = delete;
  // Calling back from a message's window.
  void AttachReach(Reach* reach) { reach_ = reach; }

  bool On() const { return parts_.key != nullptr; }
  void OnTimer();
  std::vector<SignMailLine> Lines() const;
  // Fetches, opens and plays the message in the video box.
  void Play(const std::string& id);
  // A call to the number did not happen: asks whether to leave a sign mail, when the directory names
  // a key for the number.
  void Offer(const std::string& number, const std::string& name);
  // A call comes: a recording or a message playing ends, and the camera is the call's.
  void EndForCall();

 private:
  struct Playing;
  struct Recording;
  enum class KeyFromCalls { Same, None, Differs };

  mail::MailIdentity Identity() const;
  std::optional<protocol::KeyBytes> DirectoryKeyOf(const std::string& number) const;
  KeyFromCalls CompareWithCalls(const std::string& number, const protocol::KeyBytes& key) const;
  void SaveSeen();
  void ListInbox();
  void StopPlaying();
  void ShowPlayingText(uint32_t now);
  void Delete(const mail::InboxEntry& entry);
  bool StartPlaying(mail::VideoFile file, const mail::InboxEntry& entry, bool review);
  bool CallGoing() const;
  void Show(const mail::InboxEntry& entry, mail::ReceivedSignMail received);
  void StopCamera();
  void EndRecording();
  void ShowRecordingText();
  void FinishRecording();
  void StopRecording();
  void Review();
  void Send();
  void StartRecording(const std::string& recipient, const std::string& name, const protocol::KeyBytes& key);
  // Runs work on the main thread, unless this object is gone by then (a request's thread posts it).
  void PostHere(std::function<void()> work);

  SignMailParts parts_;
  ui::Ui& ui_;
  ui::DialogWindows* const windows_;
  const std::string seenPath_;
  Reach* reach_ = nullptr;
  core::ThreadCheck thread_{"SignMail"};
  std::unique_ptr<Recording> recording_;
  std::vector<mail::InboxEntry> inbox_;
  std::set<std::string> seen_;
  std::unique_ptr<mail::DeliveredMail> delivered_;
  int waiting_ = 0;
  bool fetching_ = false;
  std::unique_ptr<Playing> playing_;
  // Gone with this object: what a request's thread posts back checks it first.
  std::shared_ptr<bool> lifetime_ = std::make_shared<bool>(true);
};

}  // namespace app
