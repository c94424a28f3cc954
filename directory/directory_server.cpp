/*
 * Answers the phones' datagrams: registers numbers, checks keys, pairs callers with callees over a
 * chosen route, and serves searches and queries. Handle is the way in: it runs a due sweep, offers
 * the datagram to the relay, charges the source's limit, checks the header and dispatches by type.
 * Apart from relayed datagrams, what it returns for sending has passed a byte budget for each
 * destination address. The users live in users_; small maps carry refusals, challenges and recent
 * pairings from one datagram to the next. Rows to be stored collect in writes_, under
 * writesMutex_, until TakeWrites fetches them.
 */
#include "directory/directory_server.h"

#include <cstring>

#include "core/mutex.h"
#include "core/wide_text.h"
#include "directory/list_pages.h"
#include "protocol/wire_protocol.h"
#include "secure/device_key.h"

namespace directory {
namespace {

using protocol::MessageView;

// Handle calls Tick for each datagram; this spacing keeps the walks through whole tables from
// being repeated for each one.
constexpr core::Milliseconds kSweepEveryMs{1000};

std::string Describe(platform::Ipv4Endpoint e) { return platform::FormatIpv4(e.address) + ":" + std::to_string(e.port); }

// Whole seconds, rounded down: 1999 ms reads "1 s".
std::string Seconds(core::Milliseconds span) { return std::to_string(span.value / 1000) + " s"; }

// The port fills the low 16 bits and the address the 32 above them: address 1 with port 0x10 gives
// 0x10010. The address is widened before the shift, which would otherwise push its upper bits out.
uint64_t SourceKey(platform::Ipv4Endpoint e) { return (uint64_t{e.address} << 16) | e.port; }

// The key of refusedAt_ and keyChallenges_, so that a refusal or a challenge counts only at the
// address and port it arose from. The first part is all digits, so the first slash ends it
// whatever the number holds.
std::string SourceAndNumber(platform::Ipv4Endpoint source, const std::string& number) {
  return std::to_string(SourceKey(source)) + "/" + number;
}

const char* RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::AnotherDevice: return "the number is bound to another device";
    case Refusal::HolderStillThere: return "the number's own device, but its bound address is still heard";
    case Refusal::TooManyGuesses: return "other devices tried the number too often in the last hour";
    case Refusal::WithoutDevice: return "no device identifier, and not from the bound address";
    case Refusal::KeyBound: return "the number is held by a key, and this address has not proved it";
    case Refusal::None: break;
  }
  return "";
}

template <typename Message>
Datagram ToDatagram(const Message& m, platform::Ipv4Endpoint destination) {
  // Sends only the first length bytes of the message's storage.
  return Datagram{destination, std::vector<uint8_t>(m.bytes.begin(), m.bytes.begin() + m.length)};
}

// peerAt: where the receiver sends to reach its peer; receiverAt: the receiver's own address as
// its setup messages name it.
Datagram PeerInfo(bool initiator, const User& peer, const User& receiver, uint16_t value, platform::Ipv4Endpoint peerAt,
                  platform::Ipv4Endpoint receiverAt) {
  const protocol::PeerInfoFields fields{initiator,
                                        peer.number,
                                        peer.name,
                                        value,
                                        platform::FormatIpv4(peerAt.address),
                                        peerAt.port,
                                        platform::FormatIpv4(receiverAt.address),
                                        receiverAt.port};
  // Goes to the address and port the server sees for the receiver, even when the fields name local
  // or relay addresses.
  return ToDatagram(protocol::BuildPeerInfo(value, fields), receiver.endpoint);
}

// The phone's own address and port, as its KeepAlive reports them, when it is one in a private
// range; address 0 otherwise. Only such an address is ever named to another phone: a KeepAlive can
// claim anything, and a public or loopback address would aim the peer at a stranger (or itself).
platform::Ipv4Endpoint LocalEndpoint(const User& user) {
  uint32_t address = 0;
  if (!platform::ParseIpv4(user.localIp, &address) || user.localPort == 0 || !platform::IsPrivateIpv4(address)) {
    return {};
  }
  return platform::Ipv4Endpoint{address, user.localPort};
}

// A router stands between the phone and the server: the server sees another address or port.
bool BehindRouter(const User& user) {
  const platform::Ipv4Endpoint local = LocalEndpoint(user);
  // A phone that reports no private address counts as not behind a router, so ChooseRoute does not
  // pick the local route for it.
  return local.address != 0 && !SameEndpoint(local, user.endpoint);
}

// A port that was not reported (0) counts as unchanged. A phone that reports 5000 and is seen at
// 62011 gives true.
bool RouterChangesPort(const User& user) { return user.localPort != 0 && user.endpoint.port != user.localPort; }

// The same key whoever calls: 100 calling 200 and 200 calling 100 both give "100/200".
std::string PairKey(const std::string& x, const std::string& y) { return x < y ? x + "/" + y : y + "/" + x; }

const char* RouteText(Route route) {
  switch (route) {
    case Route::SameHome: return "behind one router: local addresses";
    case Route::Relayed: return "relayed";
    case Route::Direct: break;
  }
  return "direct";
}

// A KeepAlive as every phone sends it: 124 bytes by its own header, ending in "keep ali".
bool WellFormedKeepAlive(const MessageView& m) {
  using namespace protocol::keep_alive;
  // The size is tested first, so that the length field and the marker are read only from bytes
  // that have arrived.
  if (m.size < kLength || m.U16(protocol::kLengthOffset) != kLength) return false;
  return std::memcmp(m.data + kMarker, kMarkerText, kMarkerWidth) == 0;
}

}  // namespace

void DirectoryServer::Restore(std::vector<User> users, int64_t pairCount, int64_t nowMs) {
  for (User& user : users) users_.Restore(std::move(user), nowMs);
  // OnLookupReq derives each pairing's value from this count, so restoring it continues the
  // sequence instead of starting again at 1.
  pairCount_ = pairCount;
}

void DirectoryServer::Tick(int64_t nowMs) {
  // Between gives zero for a clock set back, which would hold the sweep off until the clock caught
  // up; the first comparison lets it run at once instead.
  if (nowMs >= lastSweepMs_ && core::Between(lastSweepMs_, nowMs) < kSweepEveryMs) return;
  lastSweepMs_ = nowMs;
  const size_t idleRelays = relays_.Sweep(nowMs);
  if (idleRelays > 0) Say("closed " + std::to_string(idleRelays) + " idle relays");
  // The limits mirror the checks that read these maps. A failed direct call and a repeated lookup
  // still count at exactly their limit, hence the greater-than here; a refusal and its log pause
  // end at theirs, hence greater-or-equal. No entry is dropped while it still counts.
  std::erase_if(directFailedAtMs_, [nowMs](const auto& f) { return core::Between(f.second, nowMs) > kDirectFailureMemoryMs; });
  std::erase_if(lastPairing_, [nowMs](const auto& p) { return core::Between(p.second.atMs, nowMs) > kRepeatedLookupMs; });
  std::erase_if(refusalLoggedMs_, [nowMs](const auto& r) { return core::Between(r.second, nowMs) >= kRefusalLogEveryMs; });
  std::erase_if(refusedAt_, [nowMs](const auto& r) { return core::Between(r.second.atMs, nowMs) >= kRefusalMemoryMs; });
  // This is where an asker's presence day ends: MayAskPresence does not look at the age, so the
  // allowance comes back when the entry is erased here.
  std::erase_if(presenceAsked_, [nowMs](const auto& a) { return core::Between(a.second.sinceMs, nowMs) >= kPresenceDayMs; });
  std::vector<std::string> forgotten = users_.Sweep(nowMs);
  if (forgotten.empty()) return;
  Say("forgot " + std::to_string(forgotten.size()) + " users silent for longer than " + Seconds(kRetentionMs));
  core::MutexLock lock(writesMutex_);
  for (std::string& number : forgotten) {
    // A row still waiting for the number goes too, or this batch would both save the user and
    // forget it. The erase comes before the line below moves the number away.
    writes_.users.erase(number);
    writes_.forgotten.push_back(std::move(number));
  }
}

WriteBatch DirectoryServer::TakeWrites() {
  core::MutexLock lock(writesMutex_);
  WriteBatch taken = std::move(writes_);
  // A moved-from batch is valid but need not be empty; the assignment makes sure the next one
  // starts without old rows.
  writes_ = WriteBatch{};
  return taken;
}

void DirectoryServer::Store(const User& user) {
  core::MutexLock lock(writesMutex_);
  // Keyed by number: several KeepAlives between two calls of TakeWrites leave one row, the latest.
  writes_.users[user.number] = user;
}

// Note's lines end here as well, so numbers and names taken from datagrams are escaped in one
// place.
void DirectoryServer::Say(const std::string& line) { log_(core::Printable(line)); }

void DirectoryServer::Note(LogBudget& budget, const std::string& line, int64_t nowMs) {
  const std::string taken = budget.Take(line, nowMs);
  // An empty text from the budget means that the line is not to be logged.
  if (!taken.empty()) Say(taken);
}

bool DirectoryServer::MayStore(platform::Ipv4Endpoint source, const char* what, int64_t nowMs) {
  // Counted by address without the port, so all phones behind one router share the quota. Only the
  // row is withheld: the callers have already applied the pairing or the report.
  if (storedRows_.Take(source.address, nowMs)) return true;
  Note(ignoredLog_, std::string("not storing a ") + what + " from " + Describe(source) + ": more than " +
                        std::to_string(kStoredRowsPerAddressPerHour) + " rows from its address in the last hour",
       nowMs);
  return false;
}

std::vector<Datagram> DirectoryServer::WithinBudget(std::vector<Datagram> answer, int64_t nowMs) {
  std::unordered_map<uint32_t, size_t> bytesTo;
  // Summed before anything is charged, so that what goes to one address is sent whole or not at
  // all. In a pairing the callee's message can be dropped while the caller's still goes.
  for (const Datagram& d : answer) bytesTo[d.destination.address] += d.bytes.size();
  for (const auto& [address, bytes] : bytesTo) {
    if (answerBudget_.Take(address, static_cast<double>(bytes), nowMs)) continue;
    Note(floodLog_, "not answering " + platform::FormatIpv4(address) + ": more than " +
                        std::to_string(static_cast<int>(kAnswerBytesPerSecondPerAddress)) + " bytes a second to it",
         nowMs);
    // Erasing from answer does not disturb the loop, which walks bytesTo.
    std::erase_if(answer, [address = address](const Datagram& d) { return d.destination.address == address; });
  }
  return answer;
}

std::vector<Datagram> DirectoryServer::Handle(const uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                              int64_t nowMs, uint32_t reachedAddress) {
  Tick(nowMs);
  // A relayed call's datagrams have the relay's own budget, not the directory's.
  if (relays_.Relays(source)) {
    // The relay is reached at the directory's own port (RelayFor), so a phone in a relayed call
    // sends both kinds of datagram here. What Pass does not take goes on below as an ordinary
    // message.
    std::vector<Datagram> passed;
    if (relays_.Pass(data, size, source, nowMs, passed)) return passed;
  }
  // Charged before the content is looked at, so malformed datagrams count too. The key includes
  // the port, which gives two phones behind one router separate allowances.
  if (!sourceLimit_.Take(SourceKey(source), 1, nowMs)) {
    Note(floodLog_, "dropping datagrams from " + Describe(source) + ": more than a burst of 10 or 1 a second", nowMs);
    return {};
  }
  const MessageView m{data, size};
  // The size comes first because the first byte and the type below are read from the header.
  if (size < protocol::kHeaderLength || m.Byte(0) != protocol::kMessageMagic) {
    Note(ignoredLog_, "ignored " + std::to_string(size) + " bytes from " + Describe(source) + ": not a message", nowMs);
    return {};
  }
  switch (m.Type()) {
    case protocol::kKeepAlive: return WithinBudget(OnKeepAlive(data, size, source, nowMs, reachedAddress), nowMs);
    case protocol::kLookupReq: return WithinBudget(OnLookupReq(data, size, source, nowMs), nowMs);
    case protocol::kCallReport: OnCallReport(data, size, source, nowMs); return {};
    // This type carries the directory's additional messages; OnOwnMessage tells them apart by
    // their kind.
    case protocol::kProbeRsp: return WithinBudget(OnOwnMessage(data, size, source, nowMs), nowMs);
    default:
      Note(ignoredLog_, "ignored message type " + std::to_string(m.Type()) + " from " + Describe(source), nowMs);
      return {};
  }
}

std::vector<Datagram> DirectoryServer::OnKeepAlive(const uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                                   int64_t nowMs, uint32_t reachedAddress) {
  const MessageView m{data, size};
  const protocol::KeepAliveFields sent = protocol::ParseKeepAlive(m);
  KeepAliveFields fields{sent.phoneNumber, sent.userName, sent.deviceIdHex, sent.localIp, sent.inCall, m.Value()};
  fields.localPort = m.U16(protocol::keep_alive::kLocalPort);
  // The address this phone reached the server at. RelayFor names it as the relay's address for
  // this phone and falls back to own_ when it is 0.
  fields.serverAddress = reachedAddress;
  if (!WellFormedKeepAlive(m) || fields.number.empty()) {
    Note(ignoredLog_, "ignored a KeepAlive of " + std::to_string(size) + " bytes from " + Describe(source) +
                          ": malformed or without a number", nowMs);
    return {};
  }
  // Only a number the directory does not know costs a registration, so the regular KeepAlives of
  // known numbers do not use up their address's quota.
  if (users_.Find(fields.number) == nullptr && !registrations_.Take(source.address, nowMs)) {
    Note(ignoredLog_, "refused to register " + fields.number + " from " + Describe(source) + ": " +
                          std::to_string(kRegistrationsPerAddressPerHour) + " numbers from its address in the last hour",
         nowMs);
    return {};
  }
  const KeepAliveOutcome outcome = users_.KeepAlive(fields, source, nowMs);
  // Dereferenced before the binding is looked at, so users_.KeepAlive must hand back a user for a
  // refusal as well.
  const User& user = *outcome.user;
  const User& before = outcome.previousHolder;
  const std::string heard = "KeepAlive from " + fields.number + " at " + Describe(source) + ", status " +
                            std::to_string(fields.inCall ? kBusy : kOnline);
  switch (outcome.binding) {
    // A refused phone gets no list and no word of the reason here. NoteRefusal may remember it,
    // and the phone can then ask with a NumberQuery.
    case Binding::Refused: NoteRefusal(outcome, fields, source, nowMs); return {};
    case Binding::Registered: Note(changeLog_, heard + ": registered for device " + user.deviceId, nowMs); break;
    case Binding::Moved:
      Say(heard + ": device " + user.deviceId + " took its number back from " + Describe(before.endpoint) +
          ", silent for " + Seconds(core::Between(before.lastSeenMs, nowMs)));
      break;
    case Binding::Kept:
      if (outcome.listChanged || outcome.restarted) Note(changeLog_, heard, nowMs);
      break;
  }
  // Reached for an unchanged binding too, so each accepted KeepAlive queues the user's row again.
  Store(user);

  std::vector<Datagram> answer;
  for (const std::vector<uint8_t>& page : Pages(nowMs)) {
    // Copies the page, because the cached pages serve all phones and AddressPage then writes into
    // this copy for this destination.
    answer.push_back(Datagram{source, page});
    AddressPage(answer.back().bytes, source);
  }
  // A count of zero is not repeated with each KeepAlive; OnLink tells the phone when a count
  // changes to zero.
  if (MailWaitingFor(user.number) > 0) {
    for (Datagram& waiting : MailWaitingTo(user, nowMs)) answer.push_back(std::move(waiting));
  }
  return answer;
}

uint16_t DirectoryServer::MailWaitingFor(const std::string& number) const {
  const auto found = mailWaiting_.find(number);
  return found == mailWaiting_.end() ? 0 : found->second.count;
}

std::vector<Datagram> DirectoryServer::MailWaitingTo(const User& user, int64_t nowMs) const {
  // The notice goes to the bound endpoint whoever caused it, so it needs a number held by a key
  // and a user who is not offline.
  if (!user.keyBound || users_.StatusOf(user, nowMs) == kOffline) return {};
  return {ToDatagram(protocol::BuildMailWaiting(MailWaitingFor(user.number)), user.endpoint)};
}

std::vector<Datagram> DirectoryServer::OnKeyQuery(const MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs) {
  using namespace protocol::number_check;
  const protocol::KeyQueryFields query = protocol::ParseKeyQuery(m);
  // The asker must be registered at the very address and port that ask, because the daily
  // allowance below is kept under its number; without this check one phone could spend another's.
  if (users_.BoundAt(query.asker, source, nowMs) == nullptr) {
    Note(ignoredLog_, "ignored a KeyQuery from " + Describe(source) + ": " + core::Printable(query.asker) +
                          " is not registered there", nowMs);
    return {};
  }
  // Shares its budget with the presence queries, one unit for each key query. When that is spent
  // the query gets no answer at all.
  if (!presenceBudget_.Take(source.address, 1, nowMs)) return {};
  // The status stays kNoKey both for a number nobody holds and for one held without a key.
  protocol::KeyAnswerFields answer{query.nonce, query.number, kNoKey, {}};
  const User* user = users_.Find(query.number);
  // Decided before the user is looked at, so a withheld answer does not show whether the number
  // exists.
  if (!MayAskPresence(query.asker, query.number, nowMs)) {
    answer.status = kKeyWithheld;
  } else if (user != nullptr && user->keyBound) {
    answer.status = kKeyHeld;
    answer.key = user->key;
  }
  if (answerKey_) {
    // Comes last, since the signature covers the finished status and key. Without an answer key
    // the answer still goes out, unsigned.
    const auto signedBytes = protocol::KeyAnswerSigned(answer);
    answer.signature = answerKey_->Sign(protocol::number_check::kKeyAnswerDomain, signedBytes.data(), signedBytes.size());
  }
  return {ToDatagram(protocol::BuildKeyAnswer(answer), source)};
}

std::vector<Datagram> DirectoryServer::OnLink(const MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs) {
  using namespace protocol::number_check;
  const protocol::LinkFields link = protocol::ParseLink(m);
  // Without a link key the later tests are not reached, so the empty key is not dereferenced. The
  // clock test works in both directions and limits how long a recorded message can be used again.
  if (!linkKey_ || !secure::LinkAuthentic(*linkKey_, m.data, m.size) ||
      std::llabs(link.unixMs - nowMs) > int64_t{secure::kLinkClockSlackMs.value}) {
    Note(ignoredLog_, "ignored a link message from " + Describe(source) + ": " +
                          (linkKey_ ? "not signed with the link's key, or its clock is off" : "no mail link is set up"),
         nowMs);
    return {};
  }
  const User* user = users_.Find(link.number);
  if (link.kind == kLinkKeyQuery) {
    // Carries the query's own value back and this server's time, and is authenticated with the
    // same link key as the query.
    protocol::LinkFields answer{kLinkKeyAnswer, link.value, nowMs, link.number};
    if (user != nullptr && user->keyBound) {
      answer.bound = true;
      answer.key = user->key;
    }
    return {Datagram{source, secure::AuthenticLink(*linkKey_, protocol::BuildLink(answer))}};
  }
  // Makes an entry even for a number that is not registered, so that a later KeepAlive of that
  // number finds the count.
  MailCount& count = mailWaiting_[link.number];
  // Datagrams can overtake each other: once the count sent at 2000 is in, one sent at 1000 is
  // ignored. An equal time is accepted.
  if (link.unixMs < count.unixMs) return {};
  const bool changed = count.count != link.count;
  count = {link.count, link.unixMs};
  Note(changeLog_, "mail server: " + std::to_string(link.count) + " sign mails wait for " + core::Printable(link.number),
       nowMs);
  // A changed count is sent to the phone at once, ahead of its next KeepAlive; the mail server
  // itself gets no reply.
  if (!changed || user == nullptr) return {};
  return MailWaitingTo(*user, nowMs);
}

void DirectoryServer::NoteRefusal(const KeepAliveOutcome& outcome, const KeepAliveFields& fields,
                                  platform::Ipv4Endpoint source, int64_t nowMs) {
  // Which refused phone may learn why: another device's, or the device whose identifier somebody
  // presented elsewhere to take the number while it was silent.
  const User& holder = outcome.previousHolder;
  const bool takenOnItsIdentifier = outcome.refusal == Refusal::HolderStillThere && holder.identifierMoveMs != 0;
  // At the size limit a refusal is not remembered, and the phone's NumberQuery then goes
  // unanswered until the sweep makes room.
  if ((outcome.refusal == Refusal::AnotherDevice || takenOnItsIdentifier) && refusedAt_.size() < kTrackedAddresses) {
    refusedAt_[SourceAndNumber(source, fields.number)] =
        Refused{fields.deviceId, nowMs, takenOnItsIdentifier ? holder.identifierMoveMs : 0};
  }
  const auto logged = refusalLoggedMs_.find(fields.number);
  // Stands after the refusal is remembered, so the pause in logging does not keep a phone from its
  // answer.
  if (logged != refusalLoggedMs_.end() && core::Between(logged->second, nowMs) < kRefusalLogEveryMs) return;
  refusalLoggedMs_[fields.number] = nowMs;
  Note(ignoredLog_, "refused a KeepAlive for " + fields.number + " from device " + fields.deviceId + " at " +
                        Describe(source) + ": " + RefusalText(outcome.refusal) + " (device " + holder.deviceId +
                        " at " + Describe(holder.endpoint) + ", heard " + Seconds(core::Between(holder.lastSeenMs, nowMs)) +
                        " ago); such refusals of this number are logged once a minute",
       nowMs);
}

std::vector<Datagram> DirectoryServer::OnOwnMessage(const uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                                    int64_t nowMs) {
  const MessageView m{data, size};
  switch (protocol::NumberCheckKind(m)) {
    case protocol::number_check::kNumberQuery: return OnNumberQuery(m, source, nowMs);
    case protocol::number_check::kKeyHello: return OnKeyHello(m, source, nowMs);
    case protocol::number_check::kKeyProof: return OnKeyProof(m, source, nowMs);
    case protocol::number_check::kSearch: return OnSearch(m, source, nowMs);
    case protocol::number_check::kPresenceQuery: return OnPresenceQuery(m, source, nowMs);
    case protocol::number_check::kKeyQuery: return OnKeyQuery(m, source, nowMs);
    // Both kinds belong to the mail server's link, and OnLink authenticates the message before it
    // acts on either.
    case protocol::number_check::kLinkKeyQuery:
    case protocol::number_check::kLinkMailCount: return OnLink(m, source, nowMs);
    default:
      Note(ignoredLog_, "ignored a ProbeRsp of " + std::to_string(size) + " bytes from " + Describe(source), nowMs);
      return {};
  }
}

std::vector<Datagram> DirectoryServer::OnKeyHello(const MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs) {
  const protocol::KeyHelloFields hello = protocol::ParseKeyHello(m);
  // An Orvane phone whose number came back to it from a phone that had taken it on its identifier
  // learns when that happened (a phone without Orvane's extensions sends no hello, and is told nothing).
  if (const std::optional<int64_t> taken = users_.TakeReturnNotice(hello.number, source)) {
    Say("told " + core::Printable(hello.number) + " at " + Describe(source) + " that its number had been taken elsewhere");
    return {ToDatagram(protocol::BuildNumberMoved({hello.number, 0, *taken, false}), source)};
  }
  // Asked before the table is touched, so a hello that calls for no proof takes no room in
  // keyChallenges_.
  if (!users_.KeyProofWanted(hello.number, hello.key, source, nowMs)) return {};
  // One value at a time for each number and source: a hello from elsewhere, by someone who knows
  // the number's key, cannot replace the value the real phone is signing.
  const std::string key = SourceAndNumber(source, hello.number);
  // A repeated hello from the same source reuses its entry, so a full table does not stop a phone
  // that is already in it.
  if (keyChallenges_.count(key) == 0 && !RoomForKeyChallenge(nowMs)) {
    Note(ignoredLog_, "no key challenge for " + core::Printable(hello.number) + " at " + Describe(source) +
                          ": too many are waiting", nowMs);
    return {};
  }
  KeyChallenge& challenge = keyChallenges_[key];
  // Each hello replaces the value, so only a proof over the latest challenge to this source is
  // accepted.
  secure::RandomBytes(challenge.nonce.data(), challenge.nonce.size());
  challenge.atMs = nowMs;
  // Tells the phone the address and port the server sees, which it must sign in its proof.
  const protocol::KeyChallengeFields asked{hello.number, challenge.nonce, {source.address, source.port}};
  return {ToDatagram(protocol::BuildKeyChallenge(protocol::number_check::kKeyChallenge, asked), source)};
}

bool DirectoryServer::RoomForKeyChallenge(int64_t nowMs) {
  if (keyChallenges_.size() < kMaxKeyChallenges) return true;
  // Old challenges are cleared only when the table is full. OnKeyProof checks the age itself, so
  // one that lingers is not accepted there.
  std::erase_if(keyChallenges_, [nowMs](const auto& entry) { return core::Between(entry.second.atMs, nowMs) >= kKeyChallengeMs; });
  return keyChallenges_.size() < kMaxKeyChallenges;
}

std::vector<Datagram> DirectoryServer::OnKeyProof(const MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs) {
  const protocol::KeyProofFields proof = protocol::ParseKeyProof(m);
  const std::string& number = proof.hello.number;
  const auto challenge = keyChallenges_.find(SourceAndNumber(source, number));
  // The proof signs the address the server saw its hello come from: one taken off the phone's path
  // and sent from elsewhere does not move the number there.
  const bool fresh = challenge != keyChallenges_.end() && core::Between(challenge->second.atMs, nowMs) < kKeyChallengeMs &&
                     challenge->second.nonce == proof.nonce && proof.seen == protocol::SeenAddress{source.address, source.port};
  const auto signedBytes = protocol::KeyProofSigned(proof);
  // The cheap tests come first: the signature is verified only when value, age and address all
  // match. The same order makes sure that challenge points to an entry when it is erased below.
  if (!fresh || !secure::Verify(proof.hello.key, proof.signature, secure::kRegistrationDomain, signedBytes.data(),
                                signedBytes.size())) {
    Note(ignoredLog_, "refused a key proof for " + core::Printable(number) + " from " + Describe(source) +
                          ": not signed over this server's last value for it and this address", nowMs);
    return {};
  }
  // Erased only after a valid signature, so a wrong proof does not use up the challenge the real
  // phone is answering. The same proof sent twice finds nothing the second time, and after a
  // refusal by ProveKey a new hello is needed.
  keyChallenges_.erase(challenge);
  const std::string print = secure::KeyPrint(proof.hello.key);
  switch (users_.ProveKey(number, proof.hello.key, proof.hello.deviceIdHex, source, nowMs)) {
    case KeyProofOutcome::Refused:
      Note(ignoredLog_, "refused key " + print + " for " + core::Printable(number) + " from " + Describe(source) +
                            ": the number is held by another key, or its first key came from elsewhere", nowMs);
      return {};
    case KeyProofOutcome::Bound: Say(core::Printable(number) + " at " + Describe(source) + " is held by key " + print); break;
    case KeyProofOutcome::Moved: Say(core::Printable(number) + " moved to " + Describe(source) + " with its key " + print); break;
    case KeyProofOutcome::Kept: break;
  }
  if (const User* user = users_.Find(number)) Store(*user);
  // Sent for an unchanged binding as well, so a phone that proves its key again still gets its
  // confirmation, with the value and address it signed.
  return {ToDatagram(protocol::BuildKeyChallenge(protocol::number_check::kKeyAccepted, {number, proof.nonce, proof.seen}),
                     source)};
}

std::vector<Datagram> DirectoryServer::OnNumberQuery(const MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs) {
  const protocol::NumberQueryFields query = protocol::ParseNumberQuery(m);
  // Told only to where a KeepAlive of that device was just refused for that number.
  const auto refused = refusedAt_.find(SourceAndNumber(source, query.number));
  if (refused == refusedAt_.end() || refused->second.deviceId != query.deviceIdHex ||
      core::Between(refused->second.atMs, nowMs) >= kRefusalMemoryMs) {
    return {};
  }
  // Copied out first, because the erase below destroys the entry. Each remembered refusal is
  // answered once; another refused KeepAlive has to renew it.
  const int64_t movedMs = refused->second.identifierMoveMs;
  refusedAt_.erase(refused);
  if (movedMs != 0) {
    Say("told device " + query.deviceIdHex + " at " + Describe(source) + " that " + query.number +
        " was taken elsewhere on its device identifier");
    // The last field is true here, where the number is still held elsewhere, and false in
    // OnKeyHello, where it has come back to its phone.
    return {ToDatagram(protocol::BuildNumberMoved({query.number, query.nonce, movedMs, true}), source)};
  }
  Say("told device " + query.deviceIdHex + " at " + Describe(source) + " that " + query.number +
      " is held by another device");
  return {ToDatagram(protocol::BuildNumberHeld({query.number, query.nonce}), source)};
}

std::vector<Datagram> DirectoryServer::OnSearch(const MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs) {
  using namespace protocol::number_check;
  const protocol::SearchFields search = protocol::ParseSearch(m);
  if (users_.BoundAt(search.asker, source, nowMs) == nullptr) {
    Note(ignoredLog_, "ignored a Search from " + Describe(source) + ": " + core::Printable(search.asker) +
                          " is not registered there", nowMs);
    return {};
  }
  protocol::SearchMatchesFields answer{search.nonce, kAnswered, 0, {}};
  // Tested before the budget, so a text that is not allowed costs the address nothing.
  if (!SearchTextAllowed(search.text)) {
    answer.outcome = kTooShort;
  } else if (!searchBudget_.Take(source.address, 1, nowMs)) {
    answer.outcome = kBudgetSpent;
    Note(floodLog_, "refused a Search from " + core::Printable(search.asker) + " at " + Describe(source) + ": its address searched " +
                        "more than " + std::to_string(static_cast<int>(kSearchBurst)) + " times at once", nowMs);
  } else {
    const SearchResult found = users_.Search(search.text, kMaxMatches, nowMs);
    // Counts the users found, not only those listed, and is capped to fit its field: 70000 would
    // be sent as 65535.
    answer.total = static_cast<uint16_t>(std::min<size_t>(found.total, UINT16_MAX));
    for (const User* user : found.users) answer.matches.push_back({users_.StatusOf(*user, nowMs), user->number, user->name});
  }
  return {ToDatagram(protocol::BuildSearchMatches(answer), source)};
}

bool DirectoryServer::MayAskPresence(const std::string& asker, const std::string& number, int64_t nowMs) {
  PresenceDay& day = presenceAsked_[asker];
  // The day starts with the asker's first number, not at midnight.
  if (day.numbers.empty()) day.sinceMs = nowMs;
  // Only the hash is kept, so an entry has the same size for any number; two numbers with the same
  // hash count as one.
  const uint64_t hash = std::hash<std::string>{}(number);
  // Comes before the limit, so a number already asked about stays answerable for the rest of the
  // day. Once the limit is reached, only further numbers are refused.
  if (day.numbers.contains(hash)) return true;
  if (day.numbers.size() >= kPresenceNumbersPerDay) return false;
  day.numbers.insert(hash);
  return true;
}

std::vector<Datagram> DirectoryServer::OnPresenceQuery(const MessageView& m, platform::Ipv4Endpoint source,
                                                       int64_t nowMs) {
  using namespace protocol::number_check;
  const protocol::PresenceQueryFields query = protocol::ParsePresenceQuery(m);
  if (users_.BoundAt(query.asker, source, nowMs) == nullptr) {
    Note(ignoredLog_, "ignored a PresenceQuery from " + Describe(source) + ": " + core::Printable(query.asker) +
                          " is not registered there", nowMs);
    return {};
  }
  protocol::PresenceFields answer{query.nonce, kAnswered, {}};
  // The whole query is charged at once: 20 numbers cost 20 tokens. When the bucket holds fewer,
  // none of them is looked up and the answer has no statuses.
  if (!presenceBudget_.Take(source.address, static_cast<double>(query.numbers.size()), nowMs)) {
    answer.outcome = kBudgetSpent;
    Note(floodLog_, "refused a PresenceQuery from " + core::Printable(query.asker) + " at " + Describe(source) + ": its address asked " +
                        "about more than " + std::to_string(static_cast<int>(kPresenceNumbersBurst)) + " numbers at once",
         nowMs);
    return {ToDatagram(protocol::BuildPresence(answer), source)};
  }
  // The answer carries no numbers, so a status belongs to its number by position: each pass must
  // add exactly one, in the query's order.
  for (const std::string& number : query.numbers) {
    // Numbers nobody holds count too: a withheld status must not tell them from the held ones.
    const User* user = users_.Find(number);
    if (!MayAskPresence(query.asker, number, nowMs)) {
      answer.statuses.push_back(kIsWithheld);
    } else if (user == nullptr) {
      answer.statuses.push_back(kIsUnknown);
    } else {
      answer.statuses.push_back(static_cast<uint8_t>(users_.StatusOf(*user, nowMs)));
    }
  }
  return {ToDatagram(protocol::BuildPresence(answer), source)};
}

const std::vector<std::vector<uint8_t>>& DirectoryServer::Pages(int64_t nowMs) {
  // The pages are the same for all phones and are built again only when the list's version has
  // changed. The reference returned is to this cache, so callers copy a page before changing it.
  if (pagesVersion_ != users_.Version()) {
    pages_ = BuildListPages(users_.List(nowMs));
    pagesVersion_ = users_.Version();
  }
  return pages_;
}

std::vector<Datagram> DirectoryServer::OnLookupReq(const uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                                   int64_t nowMs) {
  const MessageView m{data, size};
  const std::string callerNumber = m.Text(protocol::lookup::kOwnNumber, 16);
  const std::string calleeNumber = m.Text(protocol::lookup::kCalledNumber, 16);
  // A lookup counts only from the address that holds the caller's number: nobody pairs others.
  const User* caller = size >= protocol::lookup::kLength ? users_.BoundAt(callerNumber, source, nowMs) : nullptr;
  if (caller == nullptr) {
    Note(ignoredLog_, "ignored a LookupReq of " + std::to_string(size) + " bytes for " + calleeNumber + " from " +
                          Describe(source) + ": " + callerNumber + " is not registered there", nowMs);
    return {};
  }
  const User* callee = users_.Find(calleeNumber);
  const auto last = lastPairing_.find(callerNumber);
  // The same lookup value marks a repetition and not a new call. This stands before the offline
  // and busy checks, so a repetition gets the first pairing's value and route, takes no new value
  // and stores no second row.
  if (callee != nullptr && last != lastPairing_.end() && last->second.callee == calleeNumber &&
      last->second.lookupValue == m.Value() && core::Between(last->second.atMs, nowMs) <= kRepeatedLookupMs) {
    // An answer was lost on the way: the same pairing again, to both.
    Say("LookupReq from " + callerNumber + " for " + calleeNumber + " repeated: PeerInfo again with value " +
        std::to_string(last->second.value));
    return PeerInfos(*caller, *callee, last->second.value, last->second.route);
  }
  // An unknown number and an offline one get the same answer, so the caller cannot tell them
  // apart.
  if (callee == nullptr || users_.StatusOf(*callee, nowMs) == kOffline) {
    Note(changeLog_, "LookupReq from " + callerNumber + " for " + calleeNumber + ": unavailable", nowMs);
    return {ToDatagram(protocol::BuildCalleeUnavailable(m.Value()), source)};
  }
  if (users_.BusyFor(*callee, *caller, nowMs)) {
    Note(changeLog_, "LookupReq from " + callerNumber + " for " + calleeNumber + ": busy", nowMs);
    // Names the busy user, as the caller's call log wants it; its address stays with the server.
    return {ToDatagram(protocol::BuildCallBusy(m.Value(), callee->number, callee->name), source)};
  }
  // Runs from 1 to 65535 and then starts over, leaving 0 out: a count of 65534 gives 65535, and
  // 65535 gives 1.
  const auto value = static_cast<uint16_t>(pairCount_ % 65535 + 1);
  ++pairCount_;
  users_.Pair(callerNumber, calleeNumber, nowMs);
  const Route route = ChooseRoute(*caller, *callee, nowMs);
  if (route == Route::Relayed) {
    relays_.Open(caller->endpoint, RelayFor(*caller), callee->endpoint, RelayFor(*callee), nowMs);
  } else {
    // Ends what an earlier relayed call of either phone left open; otherwise Handle would go on
    // offering their datagrams to that relay.
    relays_.End(caller->endpoint);
    relays_.End(callee->endpoint);
  }
  // One entry for each caller: a new call replaces the last, so only the latest lookup can be
  // repeated.
  lastPairing_[callerNumber] = Pairing{calleeNumber, m.Value(), value, route, nowMs};
  Say("LookupReq from " + callerNumber + " for " + calleeNumber + ": paired with value " + std::to_string(value) + ", " +
      RouteText(route));
  // Beyond the quota the pairing still takes place and both phones get their answers; only its row
  // is missing from the store.
  if (MayStore(source, "pairing", nowMs)) {
    core::MutexLock lock(writesMutex_);
    writes_.pairs.push_back(PairRow{value, callerNumber, calleeNumber, nowMs});
  }
  return PeerInfos(*caller, *callee, value, route);
}

Route DirectoryServer::ChooseRoute(const User& caller, const User& callee, int64_t nowMs) const {
  // Tested first: phones that share a public address and both sit behind a router can use their
  // local addresses, and need neither the relay nor the history of failures.
  if (caller.endpoint.address == callee.endpoint.address && BehindRouter(caller) && BehindRouter(callee)) {
    return Route::SameHome;
  }
  // Without an address to name as the relay the call goes direct, even when a port was changed or
  // an earlier attempt failed.
  if (RelayFor(caller).address == 0 || RelayFor(callee).address == 0) return Route::Direct;
  const auto failed = directFailedAtMs_.find(PairKey(caller.number, callee.number));
  // The age is checked here too, because the sweep runs only now and then and an expired entry may
  // still be in the map.
  const bool failedBefore = failed != directFailedAtMs_.end() && core::Between(failed->second, nowMs) <= kDirectFailureMemoryMs;
  // One phone with a changed port is enough: its router may have opened that port for the server
  // alone. A caller reporting 5000 and seen at 5000, with a callee reporting 5000 and seen at
  // 62011, is relayed.
  return RouterChangesPort(caller) || RouterChangesPort(callee) || failedBefore ? Route::Relayed : Route::Direct;
}

platform::Ipv4Endpoint DirectoryServer::RelayFor(const User& user) const {
  // Asked for each user, because two phones may have reached the server at different addresses;
  // the port is the same for both.
  return platform::Ipv4Endpoint{user.serverAddress != 0 ? user.serverAddress : own_.address, own_.port};
}

std::vector<Datagram> DirectoryServer::PeerInfos(const User& caller, const User& callee, uint16_t value,
                                                 Route route) const {
  // The callee's goes first: its phone must have sent towards the caller, opening its router, before
  // the caller's first setup request arrives there; a request that comes first is dropped on the way.
  switch (route) {
    case Route::SameHome:
      // The false marks the callee's message and the true the caller's, as in the other routes.
      // ChooseRoute picks this route only when both phones report a private address and a port.
      return {PeerInfo(false, caller, callee, value, LocalEndpoint(caller), LocalEndpoint(callee)),
              PeerInfo(true, callee, caller, value, LocalEndpoint(callee), LocalEndpoint(caller))};
    case Route::Relayed:
      // Each phone is given the relay at the address it reaches the server by, in place of its
      // peer's address; its own address in the message stays the one the server sees.
      return {PeerInfo(false, caller, callee, value, RelayFor(callee), callee.endpoint),
              PeerInfo(true, callee, caller, value, RelayFor(caller), caller.endpoint)};
    case Route::Direct: break;
  }
  return {PeerInfo(false, caller, callee, value, caller.endpoint, callee.endpoint),
          PeerInfo(true, callee, caller, value, callee.endpoint, caller.endpoint)};
}

void DirectoryServer::OnCallReport(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs) {
  const MessageView m{data, size};
  const protocol::CallReportFields report = protocol::ParseCallReport(m);
  const std::string& ownNumber = report.ownPhoneNumber;
  // Only the holder of a number reports about its calls, so nobody can fill the store in its name.
  if (size < protocol::call_report::kLength || users_.BoundAt(ownNumber, source, nowMs) == nullptr) {
    Note(ignoredLog_, "ignored a CallReport of " + std::to_string(size) + " bytes from " + Describe(source) + ": " +
                          ownNumber + " is not registered there", nowMs);
    return;
  }
  Note(changeLog_, "CallReport from " + ownNumber + " at " + Describe(source) + ": acknowledged " +
                       std::to_string(report.acknowledged) + ", repetitions " + std::to_string(report.repetitions),
       nowMs);
  // No acknowledgement at all counts as a failed direct path, whichever side reports it. PairKey
  // makes it count for calls in both directions, and another such report starts its time again.
  if (report.acknowledged == 0) {
    // Their next pairing goes through the relay; and a callee that no request reached is not
    // ringing, so nobody needs to find it busy.
    directFailedAtMs_[PairKey(ownNumber, report.peerPhoneNumber)] = nowMs;
    // Only the initiator's report releases the callee; a callee's own report just marks the path
    // as failed.
    if (report.initiator != 0) users_.CallerNotHeard(ownNumber, report.peerPhoneNumber, nowMs);
  }
  // Comes after the effects above, so an address that has used up its rows still changes the route
  // of its next call.
  if (!MayStore(source, "call report", nowMs)) return;
  core::MutexLock lock(writesMutex_);
  writes_.reports.push_back(CallReportRow{nowMs, source, report});
}

}  // namespace directory
