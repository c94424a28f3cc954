// A sign mail from the recording to the server, and from the server to the screen: the two paths
// that join the recorder, the file, the sealing and the mail client.
//
// Plain functions that wait for the network: call them from a thread of their own (never the GUI
// thread nor a receive thread). They share nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/mail_client.h"
#include "mail/sign_mail_file.h"
#include "mail/sign_mail_player.h"
#include "protocol/wire_protocol.h"
#include "secure/device_key.h"

namespace mail {

struct Recording {
  std::vector<RecordedPicture> pictures;
  int width = 0;
  int height = 0;
  int64_t recordedUnixMs = 0;
};

// Writes the recording as a file, seals it to the recipient's key (as the directory binds it to
// the recipient's number) and signs it with the phone's own, and uploads it. A recording that
// cannot be written is refused without reaching the server.
MailAnswer SendRecording(const MailServer& server, const MailIdentity& identity, const std::string& recipient,
                         const protocol::KeyBytes& recipientKey, const Recording& recording);

// The key the directory binds to a number (none: it named none or did not answer).
using SenderKeyLookup = std::function<std::optional<protocol::KeyBytes>(const std::string& number)>;

// Fetches the message, opens it with the phone's own key and checks its sender's.
ReceivedSignMail FetchMessage(const MailServer& server, const MailIdentity& identity, const InboxEntry& entry,
                              const SenderKeyLookup& senderKeyOf);

}  // namespace mail
