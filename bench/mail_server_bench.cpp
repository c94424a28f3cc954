// Sign mail's costs: sealing a message on the phone, and orvane-mail's own CPU for one whole
// upload (every piece's signature checked, written, the message flushed to the disk and renamed),
// in this process with a store in a temporary folder and the directory's answers given here. The
// message is a recording at kVideoKbps: one minute, or the longest (three).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mail/mail_client.h"
#include "mailserver/mail_service.h"
#include "mailserver/mail_store.h"
#include "secure/mail_request.h"
#include "secure/sign_mail.h"

namespace {

namespace fs = std::filesystem;
using secure::DeviceKey;

constexpr int kVideoKbps = 400;

std::vector<uint8_t> Video(int seconds) {
  std::vector<uint8_t> video(static_cast<size_t>(seconds) * kVideoKbps * 1000 / 8);
  for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  return video;
}

secure::SignMailEnvelope EnvelopeTo(const DeviceKey& recipient, int seconds) {
  secure::SignMailEnvelope envelope;
  envelope.senderNumber = "5551111";
  envelope.recipientKey = recipient.PublicKey();
  envelope.durationMs = static_cast<uint32_t>(seconds) * 1000;
  return envelope;
}

void BM_SealMessage(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const DeviceKey alice = DeviceKey::Generate(), bob = DeviceKey::Generate();
  const std::vector<uint8_t> video = Video(seconds);
  for (auto _ : state) {
    benchmark::DoNotOptimize(secure::SealSignMail(alice, EnvelopeTo(bob, seconds), video.data(), video.size()));
  }
  state.counters["MB"] = static_cast<double>(video.size()) / 1e6;
  state.counters["upload_s_at_1Mbit"] = static_cast<double>(video.size()) * 8 / 1e6;
}
BENCHMARK(BM_SealMessage)->Arg(60)->Arg(180)->Unit(benchmark::kMillisecond);

void BM_ServerCpuPerUpload(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const fs::path folder = fs::temp_directory_path() / "orvane_mail_bench";
  fs::remove_all(folder);
  mailserver::MailStore store(folder.string());
  store.Open(0);
  const DeviceKey bob = DeviceKey::Generate();
  std::map<std::string, DeviceKey> senders;
  const mailserver::KeyLookup lookup = [&](const std::string& number) {
    if (number == "5552222") return mailserver::NumberKey{mailserver::NumberKey::Kind::Bound, bob.PublicKey()};
    const auto found = senders.find(number);
    return found == senders.end() ? mailserver::NumberKey{mailserver::NumberKey::Kind::NotBound, {}}
                                  : mailserver::NumberKey{mailserver::NumberKey::Kind::Bound, found->second.PublicKey()};
  };
  mailserver::RequestChecker checker(lookup);
  mailserver::MailService service(store, checker, lookup, [](const std::string&, uint16_t) {});
  const std::vector<uint8_t> video = Video(seconds);
  int64_t now = 1'797'000'000'000;
  int n = 0;
  for (auto _ : state) {
    // Each upload from a sender of its own, so that no day's limit is reached; their requests
    // are signed before the clock runs, as a phone signs them.
    state.PauseTiming();
    const std::string sender = std::to_string(5600000 + n++);
    const DeviceKey& key = senders.emplace(sender, DeviceKey::Generate()).first->second;
    secure::SignMailEnvelope envelope = EnvelopeTo(bob, seconds);
    envelope.senderNumber = sender;
    const std::vector<uint8_t> sealed = secure::SealSignMail(key, envelope, video.data(), video.size());
    const auto request = [&](const std::string& method, const std::string& target, std::string_view body,
                             std::map<std::string, std::string> query) {
      mailserver::MailHttpRequest r{method, target.substr(0, target.find('?')), target, std::move(query), sender,
                                    std::to_string(++now), "", body};
      r.signature = secure::SignMailRequest(key, {method, target, sender, now, body});
      return r;
    };
    const std::string startTarget = "/mail/v1/uploads?to=5552222&bytes=" + std::to_string(sealed.size()) + "&seconds=60";
    const mailserver::MailHttpRequest start =
        request("POST", startTarget, {}, {{"to", "5552222"}, {"bytes", std::to_string(sealed.size())}, {"seconds", "60"}});
    state.ResumeTiming();
    const std::string upload = service.Handle(start, now).body;
    for (size_t at = 0; at < sealed.size(); at += mail::kUploadPieceBytes) {
      state.PauseTiming();
      const std::string_view piece(reinterpret_cast<const char*>(sealed.data()) + at,
                                   std::min(mail::kUploadPieceBytes, sealed.size() - at));
      const mailserver::MailHttpRequest put = request("PUT", "/mail/v1/uploads/" + upload + "?offset=" + std::to_string(at),
                                                      piece, {{"offset", std::to_string(at)}});
      state.ResumeTiming();
      benchmark::DoNotOptimize(service.Handle(put, now));
    }
    state.PauseTiming();
    // Bob's box stays below its quota.
    for (const mailserver::MailEntry& entry : store.Inbox("5552222")) store.Delete("5552222", entry.id);
    state.ResumeTiming();
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_ServerCpuPerUpload)->Arg(60)->Arg(180)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
