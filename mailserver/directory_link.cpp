/*
 * Asks the directory over UDP which key holds a number, and reports mail counts to it. KeyOf tries
 * the remembered answers first and on a miss calls Ask, which resends its question and filters
 * what arrives until an answer fits. Messages carry wall-clock time, which two machines can
 * compare; waits and expiry use the steady clock, which a change of the system's time does not
 * move.
 */
#include "mailserver/directory_link.h"

#include <chrono>
#include <cstdlib>

#include "secure/device_key.h"

namespace mailserver {

int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

NumberKey DirectoryLink::KeyOf(const std::string& number) {
  {
    // The lock ends with this block. Two threads may therefore miss the same number and both ask;
    // the later one overwrites the earlier answer.
    core::MutexLock lock(mutex_);
    const auto found = remembered_.find(number);
    if (found != remembered_.end() && found->second.untilMs > SteadyMs()) return found->second.key;
  }
  const NumberKey answer = Ask(number);
  // Silence is not remembered, so the next call asks again at once when the directory is back.
  if (answer.kind == NumberKey::Kind::NoAnswer) return answer;
  core::MutexLock lock(mutex_);
  // At the limit the whole table goes, live answers too; the cost is only asking again.
  if (remembered_.size() >= kRememberedNumbers) remembered_.clear();
  remembered_[number] = {answer, SteadyMs() + (answer.kind == NumberKey::Kind::Bound ? kBoundKeyMemoryMs : kFreeNumberMemoryMs)};
  return answer;
}

NumberKey DirectoryLink::Ask(const std::string& number) {
  using namespace protocol::number_check;
  const platform::SocketHandle socket = platform::CreateUdpSocket();
  // A default NumberKey is NoAnswer, so a failed socket looks like a silent directory.
  if (socket == platform::kInvalidSocket) return {};
  uint64_t value = 0;
  // One value serves all tries, so a late answer to the first question still counts during the
  // second try.
  secure::RandomBytes(reinterpret_cast<uint8_t*>(&value), sizeof value);
  NumberKey result;
  uint8_t buffer[256];
  for (int attempt = 0; attempt < kLinkTries && result.kind == NumberKey::Kind::NoAnswer; ++attempt) {
    const std::vector<uint8_t> question =
        secure::AuthenticLink(key_, protocol::BuildLink({kLinkKeyQuery, value, UnixMs(), number}));
    platform::SendTo(socket, question.data(), question.size(), directory_);
    const int64_t untilMs = SteadyMs() + kLinkWaitMs;
    // The time left is measured to a fixed deadline, so unfit datagrams cannot prolong the wait:
    // one arriving after 150 ms leaves 250 ms.
    for (int64_t left = kLinkWaitMs.value; left > 0 && result.kind == NumberKey::Kind::NoAnswer; left = untilMs - SteadyMs()) {
      const auto readable = platform::WaitReadable({socket}, core::Between(0, left));
      if (!readable || !(*readable)[0]) break;
      platform::Ipv4Endpoint source;
      const int got = platform::ReceiveFrom(socket, buffer, sizeof buffer, &source);
      // Source and MAC are checked before parsing, so ParseLink sees only authenticated bytes.
      if (got <= 0 || source.address != directory_.address || source.port != directory_.port ||
          !secure::LinkAuthentic(key_, buffer, static_cast<size_t>(got))) {
        continue;
      }
      const protocol::LinkFields answer = protocol::ParseLink({buffer, static_cast<size_t>(got)});
      if (answer.kind != kLinkKeyAnswer || answer.value != value || answer.number != number ||
          std::llabs(answer.unixMs - UnixMs()) > int64_t{secure::kLinkClockSlackMs.value}) {
        continue;
      }
      result.kind = answer.bound ? NumberKey::Kind::Bound : NumberKey::Kind::NotBound;
      result.key = answer.key;
    }
  }
  platform::CloseSocket(socket);
  return result;
}

void DirectoryLink::TellCount(const std::string& number, uint16_t count) {
  using namespace protocol::number_check;
  const platform::SocketHandle socket = platform::CreateUdpSocket();
  if (socket == platform::kInvalidSocket) return;
  // The value is 0 because no answer has to be matched to this message.
  protocol::LinkFields fields{kLinkMailCount, 0, UnixMs(), number};
  fields.count = count;
  const std::vector<uint8_t> message = secure::AuthenticLink(key_, protocol::BuildLink(fields));
  platform::SendTo(socket, message.data(), message.size(), directory_);
  platform::CloseSocket(socket);
}

}  // namespace mailserver
