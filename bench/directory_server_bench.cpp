// The directory server's own work for one datagram, without the sockets: a KeepAlive of an online
// user, a new user's first KeepAlive, and a lookup that pairs, each at 1,000, 10,000 and 100,000 registered
// users with one in ten online; and a search by the first three letters of a name, and the status of
// a person's 60 contacts, and which key holds a number, with the answer signed by the server's own
// key and without. The work must not grow with the table.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "directory/directory_server.h"
#include "protocol/wire_protocol.h"
#include "secure/device_key.h"

namespace {

constexpr int64_t kStart = 1'000'000'000;

platform::Ipv4Endpoint PhoneAt(int phone) { return platform::Ipv4Endpoint{0x7F020000u + static_cast<uint32_t>(phone), 8200}; }
std::string NumberOf(int phone) { return std::to_string(12060000000LL + phone); }

// The script of the users' names: Latin (ASCII), which the search folds the short way, or Cyrillic,
// which goes through ICU's case folding and normalization.
enum class Script { Latin = 0, Cyrillic = 1 };

// Names of two words of two syllables each: 676 first names, each shared by about 150 users of
// 100,000, as names are shared in a city.
std::string NameOf(int phone, Script script = Script::Latin) {
  static const char* const kLatin[] = {"ka", "lo", "mi", "ne", "ru", "ta", "be", "do", "fi", "go", "ha", "ji", "ku",
                                       "la", "mo", "nu", "pe", "ri", "sa", "to", "va", "we", "xa", "yo", "za", "el"};
  static const char* const kLatinFirst[] = {"Ka", "Lo", "Mi", "Ne", "Ru", "Ta", "Be", "Do", "Fi", "Go", "Ha", "Ji", "Ku",
                                            "La", "Mo", "Nu", "Pe", "Ri", "Sa", "To", "Va", "We", "Xa", "Yo", "Za", "El"};
  static const char* const kCyrillic[] = {"ка", "ло", "ми", "не", "ру", "та", "бе", "до", "фи", "го", "ха", "жи", "ку",
                                          "ла", "мо", "ну", "пе", "ри", "са", "то", "ва", "ве", "ша", "йо", "за", "ел"};
  static const char* const kCyrillicFirst[] = {"Ка", "Ло", "Ми", "Не", "Ру", "Та", "Бе", "До", "Фи", "Го", "Ха", "Жи", "Ку",
                                               "Ла", "Мо", "Ну", "Пе", "Ри", "Са", "То", "Ва", "Ве", "Ша", "Йо", "За", "Ел"};
  const bool cyrillic = script == Script::Cyrillic;
  const auto word = [&](int n) {
    return std::string((cyrillic ? kCyrillicFirst : kLatinFirst)[n % 26]) + (cyrillic ? kCyrillic : kLatin)[(n / 26) % 26];
  };
  const int mixed = static_cast<int>((static_cast<uint64_t>(phone) * 2654435761u) % 456976);
  return word(mixed % 676) + " " + word(mixed / 676);
}

std::vector<uint8_t> KeepAlive(int phone, uint16_t value, Script script = Script::Latin) {
  using namespace protocol::keep_alive;
  protocol::OutgoingMessage m(protocol::kKeepAlive, kLength, value);
  m.PutText(kPhoneNumber, 16, NumberOf(phone));
  m.PutText(kLocalIp, 20, "192.168.1.10");
  m.PutU16(kLocalPort, 8200);
  m.PutText(kUserName, 32, NameOf(phone, script));
  m.PutText(kDeviceId, kDeviceIdWidth, "4F52564E" + std::to_string(100000000000LL + phone));
  m.PutU16(kStatus, 1);
  m.PutBytes(kMarker, kMarkerWidth, kMarkerText, kMarkerWidth);
  return {m.bytes.begin(), m.bytes.begin() + m.length};
}

// A server with `registered` users of which the first tenth are online at `now`, named in the
// script; its key answers signed by answerKey when one is given.
struct LoadedServer {
  explicit LoadedServer(int registered, const secure::DeviceKey* answerKey = nullptr, Script names = Script::Latin)
      : online(registered / 10), script(names) {
    if (answerKey != nullptr) server.SignKeyAnswersWith(*answerKey);
    for (int phone = online; phone < registered; ++phone) Send(KeepAlive(phone, 0, script), phone, kStart);
    now = kStart + 40'000;
    for (int phone = 0; phone < online; ++phone) Send(KeepAlive(phone, 0, script), phone, now);
    server.TakeWrites();
    nextRound = now + 10'000;
  }
  // Every online phone's KeepAlive once the clock reaches the next round, every 10 seconds; not timed.
  void KeepOnlineAlive(benchmark::State& state) {
    if (now < nextRound) return;
    state.PauseTiming();
    for (int phone = 0; phone < online; ++phone) Send(KeepAlive(phone, keepAliveValue, script), phone, now);
    ++keepAliveValue;
    nextRound += 10'000;
    server.TakeWrites();
    state.ResumeTiming();
  }
  size_t Send(const std::vector<uint8_t>& bytes, int phone, int64_t at) {
    return server.Handle(bytes.data(), bytes.size(), PhoneAt(phone), at).size();
  }

  directory::DirectoryServer server{[](const std::string&) {}};
  int online;
  Script script;
  int64_t now = 0;
  int64_t nextRound = 0;
  uint16_t keepAliveValue = 1;
};

void BM_KeepAliveOfAnOnlineUser(benchmark::State& state) {
  LoadedServer loaded(static_cast<int>(state.range(0)));
  uint16_t value = 1;
  int phone = 0;
  for (auto _ : state) {
    // Each online phone once every 10 seconds, as the clock goes.
    loaded.now += 10'000 / loaded.online + 1;
    benchmark::DoNotOptimize(loaded.Send(KeepAlive(phone, value), phone, loaded.now));
    if (++phone == loaded.online) {
      phone = 0;
      ++value;
      loaded.server.TakeWrites();
    }
  }
}
BENCHMARK(BM_KeepAliveOfAnOnlineUser)->ArgName("registered")->Arg(1000)->Arg(10'000)->Arg(100'000);

// A new user's first KeepAlive, which also indexes the name (cyrillic 1: names that ICU folds).
void BM_RegistrationOfANewUser(benchmark::State& state) {
  const auto script = static_cast<Script>(state.range(1));
  LoadedServer loaded(static_cast<int>(state.range(0)), nullptr, script);
  int phone = static_cast<int>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(loaded.Send(KeepAlive(phone, 0, script), phone, loaded.now));
    if (++phone % 1000 == 0) loaded.server.TakeWrites();
  }
}
BENCHMARK(BM_RegistrationOfANewUser)
    ->ArgNames({"registered", "cyrillic"})
    ->ArgsProduct({{1000, 10'000, 100'000}, {0, 1}});

// Each caller dials the same callee again and again, every two seconds, so that every lookup pairs
// the two anew; everyone's KeepAlives go on every 10 seconds (not timed).
void BM_LookupThatPairs(benchmark::State& state) {
  LoadedServer loaded(static_cast<int>(state.range(0)));
  const int callers = loaded.online / 2;
  int caller = 0;
  for (auto _ : state) {
    loaded.now += 2000 / callers + 1;
    loaded.KeepOnlineAlive(state);
    protocol::OutgoingMessage m(protocol::kLookupReq, protocol::lookup::kLength, 1);
    m.PutText(protocol::lookup::kOwnNumber, 16, NumberOf(2 * caller));
    m.PutText(protocol::lookup::kCalledNumber, 16, NumberOf(2 * caller + 1));
    if (loaded.Send({m.bytes.begin(), m.bytes.begin() + m.length}, 2 * caller, loaded.now) != 2) {
      state.SkipWithError("the lookup did not pair");
      return;
    }
    caller = (caller + 1) % callers;
  }
}
BENCHMARK(BM_LookupThatPairs)->ArgName("registered")->Arg(1000)->Arg(10'000)->Arg(100'000);

// Runs one asking message a phone at a time, each online phone every 10 seconds as the clock goes
// (within every budget), with everyone's KeepAlives every 10 seconds (not timed); the answer must
// be one datagram.
template <typename Question>
void AskAsEveryOnlinePhone(benchmark::State& state, Question question, const secure::DeviceKey* answerKey = nullptr) {
  LoadedServer loaded(static_cast<int>(state.range(0)), answerKey);
  int asker = 0;
  for (auto _ : state) {
    loaded.now += 10'000 / loaded.online + 1;
    loaded.KeepOnlineAlive(state);
    const protocol::OutgoingMessage m = question(asker, static_cast<int>(state.range(0)));
    if (loaded.Send({m.bytes.begin(), m.bytes.begin() + m.length}, asker, loaded.now) != 1) {
      state.SkipWithError("not answered");
      return;
    }
    asker = (asker + 1) % loaded.online;
  }
}

// A search by the first three letters of somebody's name: about 150 matches of 100,000 to rank.
void BM_SearchByThreeLetters(benchmark::State& state) {
  AskAsEveryOnlinePhone(state, [](int asker, int registered) {
    const std::string wanted = NameOf(static_cast<int>((asker * 7919LL) % registered));
    return protocol::BuildSearch({NumberOf(asker), static_cast<uint64_t>(asker), wanted.substr(0, 3)});
  });
}
BENCHMARK(BM_SearchByThreeLetters)->ArgName("registered")->Arg(10'000)->Arg(100'000);

// The index's walk and ranking alone, for the same texts, without the datagrams around it; with
// Cyrillic names (cyrillic 1), whose texts the search folds with ICU.
void BM_SearchIndexAlone(benchmark::State& state) {
  const auto script = static_cast<Script>(state.range(1));
  LoadedServer loaded(static_cast<int>(state.range(0)), nullptr, script);
  const int registered = static_cast<int>(state.range(0));
  std::vector<std::string> texts;
  for (int asker = 0; asker < 1000; ++asker) {
    const std::string name = NameOf(static_cast<int>((asker * 7919LL) % registered), script);
    // Three letters: three bytes of a Latin name, six of a Cyrillic one.
    texts.push_back(name.substr(0, script == Script::Latin ? 3 : 6));
  }
  size_t next = 0, matched = 0;
  for (auto _ : state) {
    const directory::SearchResult found = loaded.server.Users().Search(texts[next], 20, loaded.now);
    matched += found.total;
    benchmark::DoNotOptimize(found.users.data());
    next = (next + 1) % texts.size();
  }
  state.counters["matches"] = static_cast<double>(matched) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SearchIndexAlone)->ArgNames({"registered", "cyrillic"})->ArgsProduct({{10'000, 100'000}, {0, 1}});

// The worst search: two letters that begin thousands of names, the walk stopped at its limit.
void BM_SearchByTwoLettersOfManyNames(benchmark::State& state) {
  AskAsEveryOnlinePhone(state, [](int asker, int) {
    return protocol::BuildSearch({NumberOf(asker), static_cast<uint64_t>(asker), "ka"});
  });
}
BENCHMARK(BM_SearchByTwoLettersOfManyNames)->ArgName("registered")->Arg(10'000)->Arg(100'000);

// The status of 60 contacts, the most one question carries.
void BM_PresenceOfSixtyContacts(benchmark::State& state) {
  AskAsEveryOnlinePhone(state, [](int asker, int registered) {
    protocol::PresenceQueryFields fields{NumberOf(asker), static_cast<uint64_t>(asker), {}};
    for (int i = 0; i < protocol::number_check::kMaxPresenceNumbers; ++i) {
      fields.numbers.push_back(NumberOf(static_cast<int>((asker * 31LL + i * 997) % registered)));
    }
    return protocol::BuildPresenceQuery(fields);
  });
}
BENCHMARK(BM_PresenceOfSixtyContacts)->ArgName("registered")->Arg(10'000)->Arg(100'000);

// Which key holds a number (a sign mail is sealed to it): the answer signed with the server's own
// key (signed 1), as a phone that pins it needs, or not (signed 0).
void BM_KeyQuery(benchmark::State& state) {
  const secure::DeviceKey answerKey = secure::DeviceKey::Generate();
  AskAsEveryOnlinePhone(state, [](int asker, int registered) {
    return protocol::BuildKeyQuery({NumberOf(asker), static_cast<uint64_t>(asker),
                                    NumberOf(static_cast<int>((asker * 7919LL) % registered))});
  }, state.range(1) != 0 ? &answerKey : nullptr);
}
BENCHMARK(BM_KeyQuery)->ArgNames({"registered", "signed"})->Args({100'000, 0})->Args({100'000, 1});

}  // namespace

// One VideoData of a relayed call passed on, with `pairs` calls relayed at once (every phone's
// router gives it another port than its own, so each pairing is relayed).
void BM_RelayedVideoData(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  directory::DirectoryServer server{[](const std::string&) {}, platform::Ipv4Endpoint{0x7F0000C9u, 8238}};
  auto at = [](int phone) { return platform::Ipv4Endpoint{0x7F030000u + static_cast<uint32_t>(phone), 40000}; };
  int64_t now = kStart;
  for (int phone = 0; phone < 2 * pairs; ++phone) {
    const auto k = KeepAlive(phone, 0);
    server.Handle(k.data(), k.size(), at(phone), now);
  }
  for (int pair = 0; pair < pairs; ++pair) {
    protocol::OutgoingMessage m(protocol::kLookupReq, protocol::lookup::kLength, 1);
    m.PutText(protocol::lookup::kOwnNumber, 16, NumberOf(2 * pair));
    m.PutText(protocol::lookup::kCalledNumber, 16, NumberOf(2 * pair + 1));
    server.Handle(m.bytes.data(), m.length, at(2 * pair), ++now);
  }
  if (server.Relays().Pairs() != static_cast<size_t>(pairs)) state.SkipWithError("not every pair is relayed");
  std::vector<uint8_t> video(290, 0x5A);
  video[0] = protocol::kMessageMagic;
  video[1] = protocol::kVideoData;
  video[2] = static_cast<uint8_t>(video.size() & 0xFF);
  video[3] = static_cast<uint8_t>(video.size() >> 8);
  int phone = 0;
  double nowUs = static_cast<double>(now) * 1000;
  for (auto _ : state) {
    // 26 datagrams a second per call, as the clock goes.
    nowUs += 1e6 / (26.0 * pairs);
    benchmark::DoNotOptimize(
        server.Handle(video.data(), video.size(), at(phone), static_cast<int64_t>(nowUs / 1000)).size());
    if (++phone == 2 * pairs) phone = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelayedVideoData)->ArgName("calls")->Arg(10)->Arg(1000)->Arg(10'000);
