// The media framework itself: type negotiation in order, buffer sizing, and a Stop that returns
// only after the streaming thread has ended.
#include "platform/media/filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/media/capture.h"

namespace {

using namespace platform::media;

// A sink that takes only pictures of one width and counts what arrives.
class WidthSink final : public BaseFilter {
 public:
  explicit WidthSink(int width) : width_(width), input_(this, "In", PinDirection::Input) {}
  std::vector<Pin*> Pins() override { return {&input_}; }
  // Counts the proposal before judging it, so checked includes the types that were refused.
  HRESULT CheckInputType(const MediaType& type) override {
    ++checked;
    return type.VideoInfo().bmiHeader.biWidth == width_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(PinDirection, const MediaType& type) override {
    agreedWidth = type.VideoInfo().bmiHeader.biWidth;
    return S_OK;
  }
  // The count rises only after the 5 ms sleep, so a delivery still under way when Stop returned
  // would show up later as one more.
  HRESULT Receive(MediaSample*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++received;
    return S_OK;
  }
  int checked = 0;
  int agreedWidth = 0;
  // Atomic because the streaming thread adds to it while the test's thread reads it.
  std::atomic<int> received{0};

 private:
  int width_;
  Pin input_;
};

TEST(MediaFramework, NegotiatesTheFirstTypeBothSidesAccept) {
  FilterGraph graph;
  auto source = std::make_shared<CaptureFilter>(MakeTestSceneCamera(1));
  auto sink = std::make_shared<WidthSink>(320);
  ASSERT_EQ(graph.AddFilter(source, "source"), S_OK);
  ASSERT_EQ(graph.AddFilter(sink, "sink"), S_OK);
  EXPECT_EQ(graph.AddFilter(sink, "again"), E_INVALIDARG);
  ASSERT_EQ(graph.Connect(source->Pins()[0], sink->Pins()[0]), S_OK);
  EXPECT_EQ(sink->checked, 2) << "640x480 was proposed first and refused";
  EXPECT_EQ(sink->agreedWidth, 320);
  // Three bytes a pixel at the agreed size, 320 * 240 * 3 = 230400, and not the size of the
  // refused 640x480 type.
  EXPECT_EQ(source->Pins()[0]->Allocator().Properties().cbBuffer, 320 * 240 * 3);
  EXPECT_EQ(graph.Connect(source->Pins()[0], sink->Pins()[0]), VFW_E_ALREADY_CONNECTED);

  auto picky = std::make_shared<WidthSink>(1000);
  graph.AddFilter(picky, "picky");
  auto other = std::make_shared<CaptureFilter>(MakeTestSceneCamera(2));
  graph.AddFilter(other, "other");
  // No proposed type is 1000 wide, so the source runs out of types, and the failed attempt must
  // leave its pin unconnected.
  EXPECT_EQ(graph.Connect(other->Pins()[0], picky->Pins()[0]), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(other->Pins()[0]->ConnectedTo(), nullptr);

  ASSERT_EQ(graph.RemoveFilter(sink.get()), S_OK);
  EXPECT_EQ(source->Pins()[0]->ConnectedTo(), nullptr) << "removing a filter disconnects its pins";
  // Source, sink, picky and other were added, while the second adding of sink was refused; without
  // sink three remain.
  EXPECT_EQ(graph.EnumFilters().size(), 3u);
}

TEST(MediaFramework, StopReturnsAfterStreamingHasEnded) {
  FilterGraph graph;
  auto source = std::make_shared<CaptureFilter>(MakeTestSceneCamera(1));
  auto sink = std::make_shared<WidthSink>(176);
  graph.AddFilter(source, "source");
  graph.AddFilter(sink, "sink");
  ASSERT_EQ(graph.Connect(source->Pins()[0], sink->Pins()[0]), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  EXPECT_TRUE(graph.Running());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(graph.Stop(), S_OK);
  // Read only after Stop, when the source's own count and the sink's must agree: a sample
  // delivered but not yet counted would make them differ.
  const int atStop = sink->received.load();
  EXPECT_GE(atStop, 5);
  EXPECT_EQ(source->Delivered(), atStop);
  // Far longer than one 5 ms Receive, so a straggler would have time to be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sink->received.load(), atStop) << "nothing arrives after Stop returned";
  EXPECT_EQ(graph.Stop(), S_FALSE);
}

}  // namespace
