#include "mail/sign_mail_exchange.h"

#include "secure/sign_mail.h"

namespace mail {

MailAnswer SendRecording(const MailServer& server, const MailIdentity& identity, const std::string& recipient,
                         const protocol::KeyBytes& recipientKey, const Recording& recording) {
  const std::vector<uint8_t> file = WriteVideoFile(recording.pictures, recording.width, recording.height);
  secure::SignMailEnvelope envelope;
  envelope.senderNumber = identity.number;
  envelope.recipientKey = recipientKey;
  envelope.recordedUnixMs = recording.recordedUnixMs;
  envelope.durationMs = recording.pictures.empty() ? 0 : static_cast<uint32_t>(recording.pictures.back().timeMs);
  const std::vector<uint8_t> sealed =
      file.empty() ? std::vector<uint8_t>{} : secure::SealSignMail(*identity.key, envelope, file.data(), file.size());
  if (sealed.empty()) return {MailOutcome::Refused, 0, "The recording cannot be sealed."};
  const uint32_t seconds = (envelope.durationMs + 999) / 1000;
  return SendSignMail(server, identity, recipient, sealed, seconds);
}

ReceivedSignMail FetchMessage(const MailServer& server, const MailIdentity& identity, const InboxEntry& entry,
                              const SenderKeyLookup& senderKeyOf) {
  const std::optional<std::vector<uint8_t>> sealed = FetchSignMail(server, identity, entry.id);
  if (!sealed) {
    ReceivedSignMail failed;
    failed.problem = "the message cannot be fetched from the mail server";
    return failed;
  }
  return OpenReceivedSignMail(*identity.key, *sealed, entry.sender, senderKeyOf(entry.sender));
}

}  // namespace mail
