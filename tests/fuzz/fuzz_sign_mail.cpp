// What a phone reads of another's sign mail and of the mail server's answers: the sealed message
// (opened with a fixed recipient key), the video file inside it (libavformat, with our bounds), the
// inbox's lines, and the mail server's ids of stored messages. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/mail_client.h"
#include "mail/sign_mail_file.h"
#include "mailserver/mail_store.h"
#include "secure/sign_mail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const secure::DeviceKey recipient = secure::DeviceKey::FromSeed({7});
  const uint8_t* rest = data + 1;
  const size_t restSize = size - 1;
  switch (data[0] % 4) {
    case 0: {
      const secure::OpenedSignMail opened = secure::OpenSignMail(recipient, rest, restSize);
      if (opened.opened && opened.video.size() > restSize) __builtin_trap();
      break;
    }
    case 1: {
      const mail::VideoFile file = mail::ReadVideoFile(rest, restSize);
      if (file.pictures.size() > mail::kMaxFilePictures) __builtin_trap();
      break;
    }
    case 2: mail::ParseInbox(std::string_view(reinterpret_cast<const char*>(rest), restSize)); break;
    default: mailserver::ParseMailId(std::string_view(reinterpret_cast<const char*>(rest), restSize)); break;
  }
  return 0;
}
