// A real orvane-mail over HTTPS with its real orvane-directory, and phones that are nothing but
// their UDP endpoints and device keys, speaking through the phone's own mail client: Alice's sign
// mail reaches Bob, who is told it waits, alone can open it and sees the pictures recorded; strangers can neither read nor
// delete it nor sign in his name; one device's day is limited; a restart of the mail server in the
// middle of an upload keeps every whole message, keeps nothing of the cut one, and the phone's
// upload goes through once the server is back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "mail/mail_client.h"
#include "mail/sign_mail_exchange.h"
#include "mailserver/mail_service.h"
#include "mailserver/mail_store.h"
#include "protocol/wire_protocol.h"
#include "secure/device_key.h"
#include "secure/sign_mail.h"
#include "tests/support/child_process.h"
#include "tests/support/keyed_phone.h"
#include "tests/support/recorded_scene.h"
#include "tests/support/loopback.h"
#include "tests/support/tls_certificate.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::ReadFile;
using testing_support::UdpEndpoint;
using Phone = testing_support::KeyedPhone;

const std::string kHost = "127.0.0.120";
constexpr uint16_t kDirectoryPort = 18320, kMailPort = 18321;

// A recorded message's stand-in: start codes every few bytes, as H.264 has.
std::vector<uint8_t> Sealed(const Phone& from, const Phone& to, size_t videoBytes) {
  std::vector<uint8_t> video(videoBytes, 0x41);
  for (size_t i = 0; i + 4 < video.size(); i += 500) {
    video[i] = video[i + 1] = video[i + 2] = 0;
    video[i + 3] = 1;
  }
  secure::SignMailEnvelope envelope;
  envelope.senderNumber = from.number;
  envelope.recipientKey = to.key.PublicKey();
  envelope.durationMs = 10'000;
  return secure::SealSignMail(from.key, envelope, video.data(), video.size());
}

bool HasStartCode(const std::string& bytes) { return bytes.find(std::string("\0\0\0\1", 4)) != std::string::npos; }

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
  return files;
}

class MailServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::path(::testing::TempDir()) / "orvane_mail_server";
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "store");
    ASSERT_TRUE(testing_support::MakeCertificate(folder_, "mail", kHost));
    pin_ = testing_support::PinOf(folder_, "mail");
    {
      std::ofstream key(folder_ / "link.key");
      key << "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";
    }
    ::chmod((folder_ / "link.key").c_str(), 0600);
    const char* directoryBin = std::getenv("ORVANE_DIRECTORY_BIN");
    directory_ = new ChildProcess({directoryBin != nullptr ? directoryBin : "orvane-directory", "--bind", kHost, "--port",
                                   std::to_string(kDirectoryPort), "--mail-link", (folder_ / "link.key").string()},
                                  {}, (folder_ / "directory.log").string());
    ASSERT_TRUE(testing_support::WaitForText((folder_ / "directory.log").string(), "orvane-directory on UDP", 10s));
    StartMail();
    const testing_support::DirectoryAt directory{kHost, kDirectoryPort};
    alice_ = new Phone("127.0.0.121", "5551111", "4F52564E504331313131", directory);
    bob_ = new Phone("127.0.0.122", "5552222", "4F52564E504332323232", directory);
    mallory_ = new Phone("127.0.0.123", "5556666", "4F52564E504336363636", directory);
    for (Phone* phone : {alice_, bob_, mallory_}) ASSERT_TRUE(phone->Register()) << phone->number;
    std::this_thread::sleep_for(300ms);
  }
  static void TearDownTestSuite() {
    delete mail_;
    delete directory_;
    delete alice_;
    delete bob_;
    delete mallory_;
  }
  static void StartMail() {
    delete mail_;
    ++mailStarts_;
    const std::string log = (folder_ / ("mail" + std::to_string(mailStarts_) + ".log")).string();
    const char* mailBin = std::getenv("ORVANE_MAIL_BIN");
    mail_ = new ChildProcess({mailBin != nullptr ? mailBin : "orvane-mail", "--bind", kHost, "--port", std::to_string(kMailPort),
                              "--dir", (folder_ / "store").string(), "--cert", (folder_ / "mail.crt").string(), "--key",
                              (folder_ / "mail.key").string(), "--directory", kHost + ":" + std::to_string(kDirectoryPort),
                              "--link-key", (folder_ / "link.key").string()},
                             {}, log);
    ASSERT_TRUE(testing_support::WaitForText(log, "orvane-mail on", 10s));
  }
  static mail::MailServer Server() {
    mail::MailServer server;
    server.hostAndPort = kHost + ":" + std::to_string(kMailPort);
    server.transport.pinnedKey = pin_;
    return server;
  }
  static std::vector<fs::path> Stored(const Phone& recipient) { return FilesIn(folder_ / "store" / recipient.number); }

  static inline fs::path folder_;
  static inline std::string pin_;
  static inline ChildProcess* directory_ = nullptr;
  static inline ChildProcess* mail_ = nullptr;
  static inline int mailStarts_ = 0;
  static inline Phone* alice_ = nullptr;
  static inline Phone* bob_ = nullptr;
  static inline Phone* mallory_ = nullptr;
};

TEST_F(MailServer, AlicesMailReachesBobWhoAloneCanOpenItAndStrangersCannotTouchIt) {
  const std::vector<uint8_t> sealed = Sealed(*alice_, *bob_, 600'000);
  const mail::MailAnswer sent = mail::SendSignMail(Server(), alice_->Identity(), bob_->number, sealed, 10);
  ASSERT_EQ(sent.outcome, mail::MailOutcome::Done) << sent.status << " " << sent.text;
  EXPECT_EQ(bob_->NextMailCount(3s), 1) << "the directory tells Bob's phone at once";

  // What the server keeps: Alice's sealed bytes, no start code, opened by Bob's key alone.
  const std::vector<fs::path> stored = Stored(*bob_);
  ASSERT_EQ(stored.size(), 1u);
  const std::string onDisk = ReadFile(stored[0].string());
  EXPECT_FALSE(HasStartCode(onDisk));
  const auto* bytes = reinterpret_cast<const uint8_t*>(onDisk.data());
  EXPECT_TRUE(secure::OpenSignMail(bob_->key, bytes, onDisk.size()).opened);
  EXPECT_FALSE(secure::OpenSignMail(mallory_->key, bytes, onDisk.size()).opened);
  EXPECT_FALSE(secure::OpenSignMail(alice_->key, bytes, onDisk.size()).opened) << "not even its sender";

  const auto inbox = mail::ListSignMail(Server(), bob_->Identity());
  ASSERT_TRUE(inbox);
  ASSERT_EQ(inbox->size(), 1u);
  const mail::InboxEntry& entry = inbox->front();
  EXPECT_EQ(entry.sender, alice_->number);
  EXPECT_EQ(entry.seconds, 10u);
  EXPECT_EQ(entry.bytes, sealed.size());
  const auto fetched = mail::FetchSignMail(Server(), bob_->Identity(), entry.id);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(*fetched, sealed);

  // Mallory with her own key: her inbox is empty and Bob's message is not hers to read or delete.
  const auto hers = mail::ListSignMail(Server(), mallory_->Identity());
  ASSERT_TRUE(hers);
  EXPECT_TRUE(hers->empty());
  EXPECT_FALSE(mail::FetchSignMail(Server(), mallory_->Identity(), entry.id));
  EXPECT_EQ(mail::DeleteSignMail(Server(), mallory_->Identity(), entry.id).status, 404);
  // Mallory in Bob's name, signing with her key: refused.
  const mail::MailIdentity posing{bob_->number, &mallory_->key};
  EXPECT_FALSE(mail::ListSignMail(Server(), posing));
  EXPECT_FALSE(mail::FetchSignMail(Server(), posing, entry.id));
  const mail::MailAnswer deleted = mail::DeleteSignMail(Server(), posing, entry.id);
  EXPECT_EQ(deleted.status, 401);
  EXPECT_EQ(deleted.text, mailserver::CallerCheckText(mailserver::CallerCheck::NotHolder));
  ASSERT_EQ(Stored(*bob_).size(), 1u);

  // Bob deletes it; his phone hears that nothing waits.
  EXPECT_EQ(mail::DeleteSignMail(Server(), bob_->Identity(), entry.id).outcome, mail::MailOutcome::Done);
  EXPECT_EQ(bob_->NextMailCount(3s), 0);
  EXPECT_TRUE(Stored(*bob_).empty());
}

// The phone's whole path with the real servers: the test scene's pictures, sealed to the key the
// directory gives Alice for Bob, uploaded; fetched by Bob, its sender's key checked against the
// directory's, and played: the pictures shown are the ones recorded, in order.
TEST_F(MailServer, ARecordingTravelsFromAlicesCameraToBobsScreen) {
  mail::Recording recording;
  recording.width = 352;
  recording.height = 288;
  recording.pictures = testing_support::RecordedScene(40);
  EXPECT_FALSE(alice_->KeyOf("5559999")) << "a number nobody holds has no key";
  const std::optional<protocol::KeyBytes> bobsKey = alice_->KeyOf(bob_->number);
  ASSERT_TRUE(bobsKey);
  EXPECT_EQ(*bobsKey, bob_->key.PublicKey());
  const mail::MailAnswer sent = mail::SendRecording(Server(), alice_->Identity(), bob_->number, *bobsKey, recording);
  ASSERT_EQ(sent.outcome, mail::MailOutcome::Done) << sent.status << " " << sent.text;
  EXPECT_EQ(bob_->NextMailCount(3s), 1);

  const auto inbox = mail::ListSignMail(Server(), bob_->Identity());
  ASSERT_TRUE(inbox);
  ASSERT_EQ(inbox->size(), 1u);
  EXPECT_EQ(inbox->front().seconds, 2u);
  const auto senderKeyOf = [&](const std::string& number) { return bob_->KeyOf(number); };
  mail::ReceivedSignMail received = mail::FetchMessage(Server(), bob_->Identity(), inbox->front(), senderKeyOf);
  ASSERT_TRUE(received.ok) << received.problem;
  EXPECT_EQ(received.sender, alice_->number);
  // Mallory fetching as herself gets nothing to open.
  EXPECT_FALSE(mail::FetchMessage(Server(), mallory_->Identity(), inbox->front(), senderKeyOf).ok);

  mail::SignMailPlayer player;
  ASSERT_TRUE(player.Load(std::move(received.file)));
  const std::vector<int> numbers = testing_support::PlayedNumbers(player);
  ASSERT_EQ(numbers.size(), 40u);
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
  EXPECT_EQ(mail::DeleteSignMail(Server(), bob_->Identity(), inbox->front().id).outcome, mail::MailOutcome::Done);
  EXPECT_EQ(bob_->NextMailCount(3s), 0);
}

TEST_F(MailServer, ARestartMidUploadKeepsWholeMessagesDropsTheCutOneAndThePhoneSendsItAgain) {
  ASSERT_EQ(mail::SendSignMail(Server(), alice_->Identity(), bob_->number, Sealed(*alice_, *bob_, 50'000), 5).outcome,
            mail::MailOutcome::Done);
  ASSERT_EQ(Stored(*bob_).size(), 1u);
  const std::vector<uint8_t> large = Sealed(*alice_, *bob_, 12 * mail::kUploadPieceBytes);
  auto sending = std::async(std::launch::async, [&] {
    return mail::SendSignMail(Server(), alice_->Identity(), bob_->number, large, 60);
  });
  // Once part of it has arrived, the server dies and comes back.
  ASSERT_TRUE(testing_support::WaitFor([&] {
    for (const fs::path& part : FilesIn(folder_ / "store" / "incoming")) {
      std::error_code error;
      if (fs::file_size(part, error) >= 2 * mail::kUploadPieceBytes) return true;
    }
    return false;
  }, 20s));
  StartMail();
  EXPECT_TRUE(FilesIn(folder_ / "store" / "incoming").empty()) << "no part survives the restart";
  EXPECT_EQ(Stored(*bob_).size(), 1u) << "the whole message does";

  const mail::MailAnswer sent = sending.get();
  EXPECT_EQ(sent.outcome, mail::MailOutcome::Done) << sent.status << " " << sent.text;
  const std::vector<fs::path> stored = Stored(*bob_);
  ASSERT_EQ(stored.size(), 2u);
  const auto sizes = {fs::file_size(stored[0]), fs::file_size(stored[1])};
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), large.size()), sizes.end()) << "the resent message is whole";
  EXPECT_TRUE(FilesIn(folder_ / "store" / "incoming").empty());
  for (const fs::path& file : stored) fs::remove(file);
}

TEST_F(MailServer, OneDeviceCannotFillBobsBoxPastItsDailyLimit) {
  const std::vector<uint8_t> small = Sealed(*mallory_, *bob_, 1000);
  for (int i = 0; i < mailserver::kMessagesPerSenderPerDay; ++i) {
    ASSERT_EQ(mail::SendSignMail(Server(), mallory_->Identity(), bob_->number, small, 1).outcome, mail::MailOutcome::Done) << i;
  }
  const mail::MailAnswer refused = mail::SendSignMail(Server(), mallory_->Identity(), bob_->number, small, 1);
  EXPECT_EQ(refused.outcome, mail::MailOutcome::Refused);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.text, mailserver::kSenderLimitText);
  EXPECT_EQ(Stored(*bob_).size(), static_cast<size_t>(mailserver::kMessagesPerSenderPerDay));
  // A number no key holds gets no mail at all.
  const mail::MailAnswer nobody = mail::SendSignMail(Server(), alice_->Identity(), "5559999", Sealed(*alice_, *bob_, 1000), 1);
  EXPECT_EQ(nobody.status, 404);
  EXPECT_EQ(nobody.text, mailserver::kNotOrvaneText);
}

}  // namespace
