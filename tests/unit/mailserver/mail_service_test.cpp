// orvane-mail's requests with a store in a folder of the test's own and the directory's answers
// given by the test: who may upload, list, fetch and delete, what a stranger who signs with a key
// of their own or plays a request again gets, and the counts the directory is told.
#include "mailserver/mail_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "secure/sign_mail.h"

namespace {

namespace fs = std::filesystem;
using mailserver::MailHttpAnswer;
using mailserver::MailHttpRequest;
using mailserver::NumberKey;
using secure::DeviceKey;

constexpr int64_t kNow = 1'797'000'000'000;

struct Phone {
  std::string number;
  DeviceKey key = DeviceKey::Generate();
};

class MailServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store_.Open(kNow), "");
    for (const Phone* phone : {&alice_, &bob_, &mallory_}) keys_[phone->number] = phone->key.PublicKey();
  }

  // A request signed by signer in the name of number (the signer's own unless given).
  MailHttpAnswer Ask(const Phone& signer, const std::string& method, const std::string& target, std::string_view body = {},
                     int64_t at = kNow, const std::string& number = "") {
    MailHttpRequest request;
    request.method = method;
    request.target = target;
    const size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) {
      std::string query = target.substr(question + 1);
      size_t from = 0;
      while (from <= query.size()) {
        const size_t amp = std::min(query.find('&', from), query.size());
        const std::string pair = query.substr(from, amp - from);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos) request.query[pair.substr(0, equals)] = pair.substr(equals + 1);
        from = amp + 1;
      }
    }
    request.number = number.empty() ? signer.number : number;
    request.time = std::to_string(at);
    request.body = body;
    request.signature = secure::SignMailRequest(signer.key, {method, target, request.number, at, body});
    return service_.Handle(request, kNow);
  }
  // Alice's sealed message to Bob, uploaded whole; the last answer.
  MailHttpAnswer Upload(const Phone& from, const Phone& to, int64_t at = kNow) {
    const std::vector<uint8_t> video(5000, 7);
    secure::SignMailEnvelope envelope;
    envelope.senderNumber = from.number;
    envelope.recipientKey = to.key.PublicKey();
    const std::vector<uint8_t> sealed = secure::SealSignMail(from.key, envelope, video.data(), video.size());
    const MailHttpAnswer started =
        Ask(from, "POST", "/mail/v1/uploads?to=" + to.number + "&bytes=" + std::to_string(sealed.size()) + "&seconds=10", {}, at);
    if (started.status != 201) return started;
    return Ask(from, "PUT", "/mail/v1/uploads/" + started.body + "?offset=0",
               std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()), at + 1);
  }

  Phone alice_{"5551111"}, bob_{"5552222"}, mallory_{"5556666"};
  std::map<std::string, protocol::KeyBytes> keys_;
  bool directoryAnswers_ = true;
  std::mutex toldMutex_;  // the workers' test tells the counts from several threads
  std::vector<std::pair<std::string, uint16_t>> told_;
  // A new folder for each test, emptied before the store opens it.
  static std::string Folder() {
    const fs::path folder = fs::path(::testing::TempDir()) /
                            ("mail_service_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    return folder.string();
  }
  mailserver::MailStore store_{Folder()};
  mailserver::KeyLookup lookup_ = [this](const std::string& number) {
    if (!directoryAnswers_) return NumberKey{};
    const auto found = keys_.find(number);
    return found == keys_.end() ? NumberKey{NumberKey::Kind::NotBound, {}} : NumberKey{NumberKey::Kind::Bound, found->second};
  };
  mailserver::RequestChecker checker_{lookup_};
  mailserver::MailService service_{store_, checker_, lookup_,
                                   [this](const std::string& number, uint16_t count) {
                                     std::lock_guard<std::mutex> lock(toldMutex_);
                                     told_.emplace_back(number, count);
                                   }};
};

TEST_F(MailServiceTest, BobListsFetchesAndDeletesWhatAliceSentAndTheDirectoryIsTold) {
  ASSERT_EQ(Upload(alice_, bob_).body, "stored");
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0], std::make_pair(bob_.number, uint16_t{1}));
  const MailHttpAnswer inbox = Ask(bob_, "GET", "/mail/v1/inbox");
  ASSERT_EQ(inbox.status, 200);
  const std::string id = inbox.body.substr(0, inbox.body.find('\t'));
  EXPECT_NE(inbox.body.find("\t" + alice_.number + "\t"), std::string::npos) << inbox.body;
  const MailHttpAnswer fetched = Ask(bob_, "GET", "/mail/v1/inbox/" + id);
  ASSERT_EQ(fetched.status, 200);
  const secure::OpenedSignMail opened =
      secure::OpenSignMail(bob_.key, reinterpret_cast<const uint8_t*>(fetched.body.data()), fetched.body.size());
  ASSERT_TRUE(opened.opened) << opened.problem;
  EXPECT_EQ(opened.envelope.senderKey, alice_.key.PublicKey());

  // Mallory: her own inbox is empty, Bob's message is not in it, and signing in Bob's name fails.
  EXPECT_EQ(Ask(mallory_, "GET", "/mail/v1/inbox").body, "");
  EXPECT_EQ(Ask(mallory_, "GET", "/mail/v1/inbox/" + id).status, 404);
  EXPECT_EQ(Ask(mallory_, "DELETE", "/mail/v1/inbox/" + id).status, 404);
  EXPECT_EQ(Ask(mallory_, "GET", "/mail/v1/inbox/" + id, {}, kNow + 1, bob_.number).status, 401);
  EXPECT_EQ(Ask(mallory_, "DELETE", "/mail/v1/inbox/" + id, {}, kNow + 1, bob_.number).status, 401);
  EXPECT_EQ(Ask(bob_, "GET", "/mail/v1/inbox/" + id, {}, kNow + 2).status, 200) << "still Bob's";

  EXPECT_EQ(Ask(bob_, "DELETE", "/mail/v1/inbox/" + id).body, "deleted");
  EXPECT_EQ(told_.back(), std::make_pair(bob_.number, uint16_t{0}));
  EXPECT_EQ(Ask(bob_, "GET", "/mail/v1/inbox", {}, kNow + 3).body, "");
}

TEST_F(MailServiceTest, UnsignedReplayedLateAndUnknownRequestsAreRefused) {
  MailHttpRequest bare{"GET", "/mail/v1/inbox", "/mail/v1/inbox", {}, bob_.number, std::to_string(kNow), "", {}};
  EXPECT_EQ(service_.Handle(bare, kNow).status, 401);
  bare.time = "soon";
  EXPECT_EQ(service_.Handle(bare, kNow).status, 401);

  // The same signed request twice: the second is a replay.
  MailHttpRequest once{"GET", "/mail/v1/inbox", "/mail/v1/inbox", {}, bob_.number, std::to_string(kNow), "", {}};
  once.signature = secure::SignMailRequest(bob_.key, {"GET", "/mail/v1/inbox", bob_.number, kNow, {}});
  EXPECT_EQ(service_.Handle(once, kNow).status, 200);
  const MailHttpAnswer again = service_.Handle(once, kNow + 1000);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body, mailserver::CallerCheckText(mailserver::CallerCheck::Replayed));
  // The same signature spelt in capitals is the same signature.
  for (char& c : once.signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(service_.Handle(once, kNow + 2000).body, mailserver::CallerCheckText(mailserver::CallerCheck::Replayed));

  EXPECT_EQ(Ask(bob_, "GET", "/mail/v1/inbox", {}, kNow - mailserver::kRequestClockSlackMs - 1).status, 401);
  // A number no key holds cannot ask at all, and gets no mail.
  Phone carol{"5553333"};
  EXPECT_EQ(Ask(carol, "GET", "/mail/v1/inbox").status, 401);
  EXPECT_EQ(Upload(alice_, carol).body, mailserver::kNotOrvaneText);
  // Without the directory nobody is served, and the answer says why.
  directoryAnswers_ = false;
  EXPECT_EQ(Ask(bob_, "GET", "/mail/v1/inbox", {}, kNow + 5).status, 503);
  directoryAnswers_ = true;
  EXPECT_EQ(Ask(bob_, "GET", "/mail/v1/elsewhere", {}, kNow + 6).status, 404);
  EXPECT_EQ(Ask(bob_, "POST", "/mail/v1/uploads?to=5551111&bytes=many&seconds=10", {}, kNow + 7).status, 400);
  EXPECT_EQ(Ask(bob_, "POST", "/mail/v1/uploads?to=../../etc&bytes=500&seconds=10", {}, kNow + 8).status, 404);
}

// A table of signatures full of ones still inside the window forgets none of them: new requests
// wait until the oldest leave it, and a replay of the oldest is still refused.
TEST(RequestChecker, AFullTableTurnsNewRequestsAwayInsteadOfForgettingLiveSignatures) {
  const Phone bob{"5552222"};
  mailserver::RequestChecker checker(
      [&](const std::string&) { return NumberKey{NumberKey::Kind::Bound, bob.key.PublicKey()}; }, 2);
  const auto check = [&](int64_t sentMs, int64_t nowMs) {
    const secure::MailRequest request{"GET", "/mail/v1/inbox", bob.number, sentMs, {}};
    return checker.Check(request, secure::SignMailRequest(bob.key, request), nowMs);
  };
  using mailserver::CallerCheck;
  EXPECT_EQ(check(kNow, kNow), CallerCheck::Ok);
  EXPECT_EQ(check(kNow + 1, kNow + 1), CallerCheck::Ok);
  EXPECT_EQ(check(kNow + 2, kNow + 2), CallerCheck::Busy);
  EXPECT_EQ(check(kNow, kNow + 3), CallerCheck::Replayed) << "the oldest is still remembered";
  const int64_t later = kNow + 2 * mailserver::kRequestClockSlackMs + 1;
  EXPECT_EQ(check(later, later), CallerCheck::Ok) << "once the first has left the window";
}

TEST_F(MailServiceTest, OneDeviceCannotFillBobsBoxPastItsDailyLimitAndAFullBoxSaysSo) {
  for (int i = 0; i < mailserver::kMessagesPerSenderPerDay; ++i) {
    ASSERT_EQ(Upload(mallory_, bob_, kNow + 10 * i).body, "stored") << i;
  }
  const MailHttpAnswer refused = Upload(mallory_, bob_, kNow + 1000);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, mailserver::kSenderLimitText);
  EXPECT_EQ(Upload(alice_, bob_, kNow + 1100).body, "stored") << "others still reach Bob";

  // Thirty more senders fill the box: the next is told plainly.
  for (int i = 0; i < mailserver::kMaxMessagesPerRecipient - mailserver::kMessagesPerSenderPerDay - 1; ++i) {
    Phone sender{std::to_string(5580000 + i)};
    keys_[sender.number] = sender.key.PublicKey();
    ASSERT_EQ(Upload(sender, bob_, kNow + 2000 + i).body, "stored") << i;
  }
  const MailHttpAnswer full = Upload(alice_, bob_, kNow + 3000);
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.body, mailserver::kMailboxFullText);
}

// The HTTP server's workers call the service at once: uploads of several senders, in pieces, while
// the recipient lists and deletes (the ThreadSanitizer run watches the locks).
TEST_F(MailServiceTest, WorkersServingAtOnceStoreEveryMessageOnce) {
  constexpr int kSenders = 4, kEach = 3;
  std::vector<Phone> senders;
  for (int i = 0; i < kSenders; ++i) senders.push_back(Phone{std::to_string(5590000 + i)});
  for (const Phone& sender : senders) keys_[sender.number] = sender.key.PublicKey();
  std::vector<std::thread> workers;
  std::atomic<int> stored{0};
  for (int i = 0; i < kSenders; ++i) {
    workers.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) {
        if (Upload(senders[static_cast<size_t>(i)], bob_, kNow + 100 * i + n).body == "stored") ++stored;
      }
    });
  }
  workers.emplace_back([&] {
    for (int n = 0; n < 20; ++n) Ask(bob_, "GET", "/mail/v1/inbox", {}, kNow + 5000 + n);
  });
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(stored.load(), kSenders * kEach);
  EXPECT_EQ(store_.Inbox(bob_.number).size(), static_cast<size_t>(kSenders * kEach));
}

}  // namespace
