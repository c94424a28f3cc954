// Phones and a directory server in one process, on one fake clock: Alice (127.0.0.171) and Bob
// (127.0.0.172) register at the server (127.0.0.170), Alice calls Bob, Bob's person says Yes,
// and the call comes up private on both sides; what Alice types shows on Bob's window as she types
// it, each side sees the other's pictures, and Alice's release ends the call on both.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/main_window_layout.h"
#include "media/video_renderer.h"
#include "tests/support/in_process_phones.h"

namespace {

using testing_support::InProcessDirectory;
using testing_support::InProcessPhones;
using testing_support::PhoneUnderTest;

// Every renderer's window: how many pictures each one was given.
struct Surfaces {
  std::vector<std::shared_ptr<std::atomic<int>>> presented;
  core::Mutex mutex;
};

class CountingSurface final : public media::VideoSurface {
 public:
  explicit CountingSurface(std::shared_ptr<std::atomic<int>> presented) : presented_(std::move(presented)) {}
  void Present(const uint8_t*, int, int) override { presented_->fetch_add(1, std::memory_order_relaxed); }
  void Place(int, int, int, int) override {}
  void SetVisible(bool) override {}

 private:
  std::shared_ptr<std::atomic<int>> presented_;
};

// Each test's phones and server have addresses of their own, so that the tests run side by side:
// the server at 127.0.0.<base>:18<base>, the phones at the next addresses.
class PhonesInOneProcess : public ::testing::Test {
 protected:
  explicit PhonesInOneProcess(int base) : base_(base) {}
  std::string Address(int offset) const { return "127.0.0." + std::to_string(base_ + offset); }

  void SetUp() override {
    // The cameras are the machine's: both phones film the drawn test scene.
    setenv("ORVANE_CAMERA", "test", 1);
    platform::InstallTickSource(&clock_);
    media::InstallVideoSurfaceFactory([this] {
      auto presented = std::make_shared<std::atomic<int>>(0);
      core::MutexLock lock(surfaces_.mutex);
      surfaces_.presented.push_back(presented);
      return std::make_unique<CountingSurface>(presented);
    });
    ASSERT_TRUE(directory_.Bound());
  }
  void TearDown() override {
    bob_.reset();
    alice_.reset();
    media::InstallVideoSurfaceFactory(nullptr);
    platform::InstallTickSource(nullptr);
  }
  // The renderers that were given pictures.
  int SurfacesShowingPictures() {
    core::MutexLock lock(surfaces_.mutex);
    int showing = 0;
    for (const auto& presented : surfaces_.presented) showing += presented->load(std::memory_order_relaxed) > 0 ? 1 : 0;
    return showing;
  }
  static bool CallUp(PhoneUnderTest& phone) {
    return phone.OnGui([&] { return phone.Phone().Session().CallUp(); });
  }
  static call::Privacy PrivacyOf(PhoneUnderTest& phone) {
    return phone.OnGui([&] { return phone.Phone().Session().PrivacyShown().privacy; });
  }

  const int base_;
  platform::ManualTick clock_;
  const std::filesystem::path root_ =
      std::filesystem::path(::testing::TempDir()) / ("orvane_phones_" + std::to_string(base_));
  InProcessDirectory directory_{Address(0), static_cast<uint16_t>(18000 + base_), clock_};
  std::unique_ptr<PhoneUnderTest> alice_ =
      std::make_unique<PhoneUnderTest>("Alice", "12063330171", Address(1), directory_, root_, clock_);
  std::unique_ptr<PhoneUnderTest> bob_ =
      std::make_unique<PhoneUnderTest>("Bob", "12063330172", Address(2), directory_, root_, clock_);
  InProcessPhones phones_{directory_, {alice_.get(), bob_.get()}, clock_};
  Surfaces surfaces_;
};

class TwoPhones : public PhonesInOneProcess {
 protected:
  TwoPhones() : PhonesInOneProcess(170) {}
};

class ThreePhones : public PhonesInOneProcess {
 protected:
  ThreePhones() : PhonesInOneProcess(180) {}
};

TEST_F(TwoPhones, APrivateCallWithTextAsItIsTypedNeedsNoSleep) {
  std::filesystem::current_path(root_);
  ASSERT_TRUE(alice_->Start());
  ASSERT_TRUE(bob_->Start());
  ASSERT_TRUE(phones_.AdvanceUntil([&] { return directory_.Server().Users().Size() == 2; }, 5'000))
      << "both register with their first KeepAlive";
  ASSERT_TRUE(phones_.AdvanceUntil([&] { return !alice_->Phone().State().own.publicIp.Get().empty(); }, 5'000))
      << "the server's list tells Alice her address";

  alice_->OnGui([&] { alice_->Phone().Session().Handle(call::PlaceCall{bob_->Number(), "Bob"}); });
  // Bob's prompt is answered Yes by his recording UI; his phone accepts a second later.
  ASSERT_TRUE(phones_.AdvanceUntil([&] { return CallUp(*alice_) && CallUp(*bob_); }, 15'000))
      << "Alice's boxes: " << alice_->Ui().Boxes().size() << ", Bob's: " << bob_->Ui().Boxes().size();
  ASSERT_TRUE(phones_.AdvanceUntil(
      [&] { return PrivacyOf(*alice_) == call::Privacy::Private && PrivacyOf(*bob_) == call::Privacy::Private; }, 5'000))
      << "the handshake sealed the call on both sides";
  EXPECT_NE(bob_->Window().ControlText(ui::IDC_STATUS).find(call::PrivacyText(call::Privacy::Private)), std::string::npos)
      << bob_->Window().ControlText(ui::IDC_STATUS);

  // Text as it is typed: each key reaches Bob's live line before Alice sends the line.
  ASSERT_TRUE(phones_.AdvanceUntil([&] { return SurfacesShowingPictures() >= 2; }, 5'000))
      << "each side's renderer shows the other's pictures";
  alice_->Type("meet at 5");
  ASSERT_TRUE(phones_.AdvanceUntil([&] { return bob_->Window().ControlText(ui::IDC_LIVE_LINE) == "You> meet at 5"; },
                                   3'000))
      << "Bob's live line: " << bob_->Window().ControlText(ui::IDC_LIVE_LINE);
  EXPECT_TRUE(bob_->Window().ControlShown(ui::IDC_CHAT_LIST)) << "the chat panel opened for the peer's line";

  alice_->OnGui([&] { alice_->Phone().Window().HandleCommand(ui::IDM_RELEASE); });
  EXPECT_TRUE(phones_.AdvanceUntil([&] { return !CallUp(*alice_) && !CallUp(*bob_); }, 5'000)) << "the release ends both";
}

// Carol calls Bob while he is in a call with Alice (127.0.0.180 to 183): the server, which paired the
// two, says he is busy; Carol is told so, and Alice's call goes on.
TEST_F(ThreePhones, ACallerOfAPhoneInACallIsToldItIsBusy) {
  std::filesystem::current_path(root_);
  PhoneUnderTest carol("Carol", "12063330173", Address(3), directory_, root_, clock_);
  InProcessPhones three{directory_, {alice_.get(), bob_.get(), &carol}, clock_};
  ASSERT_TRUE(alice_->Start() && bob_->Start() && carol.Start());
  ASSERT_TRUE(three.AdvanceUntil([&] { return directory_.Server().Users().Size() == 3; }, 5'000));
  alice_->OnGui([&] { alice_->Phone().Session().Handle(call::PlaceCall{bob_->Number(), "Bob"}); });
  ASSERT_TRUE(three.AdvanceUntil([&] { return CallUp(*alice_) && CallUp(*bob_); }, 15'000));

  carol.OnGui([&] { carol.Phone().Session().Handle(call::PlaceCall{bob_->Number(), "Bob"}); });
  const auto toldBusy = [&] {
    for (const standins::RecordedBox& box : carol.Ui().Boxes()) {
      if (box.text == "The line is busy. Please try again later.") return true;
    }
    return false;
  };
  EXPECT_TRUE(three.AdvanceUntil(toldBusy, 10'000)) << "Carol is told";
  EXPECT_FALSE(CallUp(carol));
  EXPECT_TRUE(CallUp(*alice_) && CallUp(*bob_)) << "the call Bob is in goes on";
  for (const standins::RecordedBox& box : bob_->Ui().Boxes()) {
    EXPECT_EQ(box.text.find("12063330173"), std::string::npos) << "Bob is not asked about Carol's call: " << box.text;
  }
}

}  // namespace
