// One QCIF picture encoded at 30 kbit/s, one decoded, and the whole per-picture path from a
// 640x480 camera picture to the decoded RGB24 picture, on the built-in test scene.
//
//   build/release/bin/bench_video_path
#include <benchmark/benchmark.h>

#include <vector>

#include "media/test_scene.h"
#include "platform/tick.h"
#include "video/decoder_stage.h"
#include "video/encoder_stage.h"
#include "video/video_session.h"

namespace {

// Every picture passes the pacing at this phase of the tick.
class PassingTick final : public platform::TickSource {
 public:
  uint32_t Now() const override { return 960; }
};
const PassingTick g_passingTick;

struct Pipeline {
  explicit Pipeline(int width, int height) : camera(static_cast<size_t>(width) * height * 3), frame(video::kEncodedFrameBufferBytes),
        rgb(176 * 144 * 3) {
    platform::InstallTickSource(&g_passingTick);
    encoder.inputFormat.bmiHeader.biWidth = width;
    encoder.inputFormat.bmiHeader.biHeight = height;
    video::OpenEncoder(encoder, settings);
    video::ConstructDecoder(decoder, 176, 144);
    decoder.width = 176;
    decoder.height = 144;
    video::AllocPictureBuffer(decoder);
    // Warm up: past the first IDR picture and the rate control's start, the decoder following.
    for (uint32_t i = 0; i < 30; ++i) {
      Encode(i);
      video::DecodeFrame(decoder, frame.data(), frame.size(), rgb.data(), rgb.size());
    }
  }
  ~Pipeline() {
    video::FreePictureBuffer(decoder);
    video::DestroyDecoder(decoder);
    video::CloseEncoder(encoder);
    platform::InstallTickSource(nullptr);
  }
  void Encode(uint32_t index) {
    media::RenderTestScene(camera.data(), encoder.captureWidth, encoder.captureHeight, index, 99);
    video::EncodePicture(encoder, camera.data(), frame.data(), frame.size(), session);
  }
  // A call's session not yet up, as the encoder's port: nothing is sent.
  video::EncoderSettings settings;
  video::StampTime made;
  video::VideoSession session{video::WindowHooks{}, video::PeerWays{}, settings, false, nullptr, made};
  video::EncoderStage encoder;
  video::DecoderCore decoder;
  std::vector<uint8_t> camera;
  std::vector<uint8_t> frame;
  std::vector<uint8_t> rgb;
};

void BM_EncodeQcifPicture(benchmark::State& state) {
  Pipeline p(176, 144);
  uint32_t index = 30;
  for (auto _ : state) {
    state.PauseTiming();
    media::RenderTestScene(p.camera.data(), 176, 144, index++, 99);
    state.ResumeTiming();
    video::EncodePicture(p.encoder, p.camera.data(), p.frame.data(), p.frame.size(), p.session);
  }
}
BENCHMARK(BM_EncodeQcifPicture)->Unit(benchmark::kMicrosecond);

void BM_DecodeQcifPicture(benchmark::State& state) {
  Pipeline p(176, 144);
  uint32_t index = 30;
  for (auto _ : state) {
    state.PauseTiming();
    p.Encode(index++);
    state.ResumeTiming();
    video::DecodeFrame(p.decoder, p.frame.data(), p.frame.size(), p.rgb.data(), p.rgb.size());
  }
  state.counters["pictures"] = p.decoder.frameCount;
}
BENCHMARK(BM_DecodeQcifPicture)->Unit(benchmark::kMicrosecond);

void BM_WholePathFromVga(benchmark::State& state) {
  Pipeline p(640, 480);
  uint32_t index = 30;
  for (auto _ : state) {
    state.PauseTiming();
    media::RenderTestScene(p.camera.data(), 640, 480, index++, 99);
    state.ResumeTiming();
    video::EncodePicture(p.encoder, p.camera.data(), p.frame.data(), p.frame.size(), p.session);
    video::DecodeFrame(p.decoder, p.frame.data(), p.frame.size(), p.rgb.data(), p.rgb.size());
  }
}
BENCHMARK(BM_WholePathFromVga)->Unit(benchmark::kMicrosecond);

}  // namespace
