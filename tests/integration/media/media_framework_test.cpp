// The media framework itself: type negotiation in order, buffer sizing, and a Stop that returns
// only after the streaming thread has ended.
#include "media/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>

#include "media/capture.h"
#include "tests/support/wait.h"

namespace {

using namespace media;

// A sink that takes only pictures of one width and counts what arrives.
class WidthSink final : public BaseFilter {
 public:
  explicit WidthSink(int width) : width_(width), input_(this, "In", PinDirection::Input) {}
  std::vector<Pin*> Pins() override { return {&input_}; }
  HRESULT CheckInputType(const MediaType& type) override {
    // Counts each proposed type, refused or accepted, so a test can tell how far down the source's
    // list the negotiation went.
    ++checked;
    return type.VideoInfo().bmiHeader.biWidth == width_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(PinDirection, const MediaType& type) override {
    // Stays 0 until a type has been agreed on; a refused type never reaches it.
    agreedWidth = type.VideoInfo().bmiHeader.biWidth;
    return S_OK;
  }
  HRESULT Receive(MediaSample*) override {
    // The count goes up only after these 5 ms, so a sample still in here when Stop is called would
    // show as a late increase if Stop did not wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++received;
    return S_OK;
  }
  int checked = 0;
  int agreedWidth = 0;
  // Atomic because the test reads it while the streaming thread is still adding to it.
  std::atomic<int> received{0};

 private:
  int width_;
  Pin input_;
};

TEST(MediaFramework, NegotiatesTheFirstTypeBothSidesAccept) {
  FilterGraph graph;
  auto source = std::make_shared<CaptureFilter>(MakeTestSceneCamera(1), "Orvane Test Scene");
  auto sink = std::make_shared<WidthSink>(320);
  ASSERT_EQ(graph.AddFilter(source, "source"), S_OK);
  ASSERT_EQ(graph.AddFilter(sink, "sink"), S_OK);
  // The same filter is refused even under a new name.
  EXPECT_EQ(graph.AddFilter(sink, "again"), E_INVALIDARG);
  ASSERT_EQ(graph.Connect(source->Pins()[0], sink->Pins()[0]), S_OK);
  EXPECT_EQ(sink->checked, 2) << "640x480 was proposed first and refused";
  EXPECT_EQ(sink->agreedWidth, 320);
  // One picture of 24-bit BGR at the agreed size: 320 * 240 * 3 = 230400 bytes, not the size first
  // proposed.
  EXPECT_EQ(source->Pins()[0]->Allocator().Properties().cbBuffer, 320 * 240 * 3);
  EXPECT_EQ(graph.Connect(source->Pins()[0], sink->Pins()[0]), VFW_E_ALREADY_CONNECTED);

  auto picky = std::make_shared<WidthSink>(1000);
  graph.AddFilter(picky, "picky");
  // A second source is needed here: the first one's pin is still connected and would fail with
  // VFW_E_ALREADY_CONNECTED before any type was proposed.
  auto other = std::make_shared<CaptureFilter>(MakeTestSceneCamera(2), "Orvane Test Scene");
  graph.AddFilter(other, "other");
  EXPECT_EQ(graph.Connect(other->Pins()[0], picky->Pins()[0]), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(other->Pins()[0]->ConnectedTo(), nullptr);

  ASSERT_EQ(graph.RemoveFilter(sink.get()), S_OK);
  EXPECT_EQ(source->Pins()[0]->ConnectedTo(), nullptr) << "removing a filter disconnects its pins";
  // source, picky and other remain; a failed Connect does not take its filters out of the graph.
  EXPECT_EQ(graph.EnumFilters().size(), 3u);
}

TEST(MediaFramework, StopReturnsAfterStreamingHasEnded) {
  FilterGraph graph;
  auto source = std::make_shared<CaptureFilter>(MakeTestSceneCamera(1), "Orvane Test Scene");
  auto sink = std::make_shared<WidthSink>(176);
  graph.AddFilter(source, "source");
  graph.AddFilter(sink, "sink");
  ASSERT_EQ(graph.Connect(source->Pins()[0], sink->Pins()[0]), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  EXPECT_TRUE(graph.Running());
  EXPECT_TRUE(testing_support::WaitFor([&] { return sink->received.load() >= 5; }));
  ASSERT_EQ(graph.Stop(), S_OK);
  const int atStop = sink->received.load();
  EXPECT_GE(atStop, 5);
  // Equal only if no sample was still between the source's count and the sink's when Stop
  // returned.
  EXPECT_EQ(source->Delivered(), atStop);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sink->received.load(), atStop) << "nothing arrives after Stop returned";
  // Stopping a graph that is already stopped is no error, but S_FALSE tells it apart from a real
  // stop.
  EXPECT_EQ(graph.Stop(), S_FALSE);
}

// A camera that a test unplugs and plugs back: the test scene while plugged, nothing otherwise.
class UnpluggableCamera final : public CameraSource {
 public:
  std::vector<PictureSize> Sizes() override { return {{176, 144}}; }
  int PicturesPerSecond() override { return 30; }
  bool Open(PictureSize size) override {
    // Counted before the plugged check, so failed attempts show up too.
    ++opens;
    if (!plugged.load()) return false;
    size_ = size;
    return true;
  }
  bool ReadPicture(uint8_t* bgr) override {
    // Paces the reads at about 30 a second, and a failing read takes as long as a good one.
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    if (!plugged.load()) return false;
    std::fill(bgr, bgr + static_cast<size_t>(size_.width) * size_.height * 3, 0x80);
    return true;
  }
  void Close() override {}
  std::string LastError() override { return "No such device"; }

  std::atomic<bool> plugged{true};
  std::atomic<int> opens{0};

 private:
  PictureSize size_{0, 0};
};

// Unplugged mid-stream: after two silent seconds the state handler hears of it once, the
// camera-off picture flows in its place while the camera is tried again, and the camera's pictures
// follow as soon as it is back.
TEST(CaptureFilter, AnUnpluggedCameraIsToldOnceReplacedAndResumed) {
  auto owned = std::make_unique<UnpluggableCamera>();
  // Kept before the filter takes ownership; valid for as long as source lives.
  UnpluggableCamera* camera = owned.get();
  FilterGraph graph;
  auto source = std::make_shared<CaptureFilter>(std::move(owned), "USB Camera");
  auto sink = std::make_shared<WidthSink>(176);
  std::mutex mutex;
  std::vector<CameraState> states;
  source->SetStateHandler([&](const CameraState& state) {
    // The handler can run while the test thread reads states, so both sides take the mutex.
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(state);
  });
  graph.AddFilter(source, "source");
  graph.AddFilter(sink, "sink");
  ASSERT_EQ(graph.Connect(source->Pins()[0], sink->Pins()[0]), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  camera->plugged.store(false);
  // Lets a read that had already passed the plugged check finish, so the count taken next is
  // final.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int before = source->Delivered();  // the picture being read when it went is counted
  EXPECT_GE(before, 5);
  // Together with the 100 ms above, this ends 500 ms short of the silence limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(kCameraSilenceMs.value - 600));
  EXPECT_EQ(source->CameraOffDelivered(), 0) << "a short silence is waited out";
  // Now 2000 ms past the limit, which is where the two seconds of camera-off pictures below come
  // from.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  {
    // Held only in this block: keeping it through the waits below would block the handler when the
    // camera returns.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FALSE(states[0].delivering);
    EXPECT_EQ(states[0].device, "USB Camera");
    EXPECT_EQ(states[0].reason, "No such device");
  }
  const int offPictures = source->CameraOffDelivered();
  EXPECT_GE(offPictures, 2 * kCameraOffPicturesPerSecond - 1) << "about two seconds of the camera-off picture";
  // The opening at the start counts as one, so two needs at least one retry.
  EXPECT_GE(camera->opens.load(), 2) << "tried again each second";
  EXPECT_EQ(source->Delivered(), before);

  camera->plugged.store(true);
  EXPECT_TRUE(
      testing_support::WaitFor([&] { return source->Delivered() > before; }, std::chrono::milliseconds(kCameraRetryMs.value + 2000)));
  ASSERT_EQ(graph.Stop(), S_OK);
  EXPECT_GT(source->Delivered(), before) << "the camera's pictures again";
  // Allows for a whole retry interval plus a second: with 1000 ms between retries, at most two
  // more seconds of camera-off pictures.
  EXPECT_LE(source->CameraOffDelivered(), offPictures + (kCameraRetryMs.value / 1000 + 1) * kCameraOffPicturesPerSecond);
  // Compared only after Stop, when none of the three counts can move any more.
  EXPECT_EQ(sink->received.load(), source->Delivered() + source->CameraOffDelivered());
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(states[1].delivering);
}

}  // namespace
