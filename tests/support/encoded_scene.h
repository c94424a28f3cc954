// The test scene through the real encoder stage: EncodedFrames numbered 0, 1, 2, ... as a phone of
// ours sends them (the first an IDR picture with its parameter sets), and what a peer stores.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/test_scene.h"
#include "platform/tick.h"
#include "protocol/wire_protocol.h"
#include "video/encoder_stage.h"
#include "video/quality_link.h"
#include "video/video_transport.h"

namespace testing_support {

// Encodes with the pacing held at a phase that lets every picture through; the process's tick
// source is the system's again afterwards. forAnOrvanePeer: as to a peer that has announced CIF at
// 25 a second (at most 25 pictures, 40 ms apart, so the rate control keeps its start level); the
// quality link forgets that peer afterwards.
inline std::vector<std::vector<uint8_t>> EncodeScene(int pictures, int width = 176, int height = 144,
                                                     bool forAnOrvanePeer = false) {
  platform::ManualTick tick;
  tick.Set(960);
  platform::InstallTickSource(&tick);
  video::StartQualityLink();
  if (forAnOrvanePeer) {
    video::SetQualityExtension(true);
    const protocol::OutgoingMessage peer = protocol::BuildCapabilities({352, 288, 25, true});
    video::OnQualityMessage(peer.View(), platform::TickCount());
  }
  video::EncoderStage stage;
  stage.inputFormat.bmiHeader.biWidth = width;
  stage.inputFormat.bmiHeader.biHeight = height;
  std::vector<std::vector<uint8_t>> frames;
  if (video::OpenEncoder(stage) == 0) {
    std::vector<uint8_t> camera(static_cast<size_t>(width) * height * 3);
    for (int i = 0; i < pictures; ++i) {
      if (forAnOrvanePeer) tick.Set(960 + 40 * static_cast<uint32_t>(i));
      platform::media::RenderTestScene(camera.data(), width, height, static_cast<uint32_t>(i), 777);
      std::vector<uint8_t> out(video::kEncodedFrameBufferBytes);
      video::EncodePicture(stage, camera.data(), out.data(), out.size());
      out.resize(4 + video::EncodedFrameLength(out.data()));
      frames.push_back(out);
    }
    video::CloseEncoder(stage);
  }
  video::StartQualityLink();
  platform::InstallTickSource(nullptr);
  return frames;
}

// Stores an EncodedFrame in the ring as the peer's VideoData with the ring's expected number.
inline void StoreAsPeerVideoData(video::ReceiveRing& ring, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> message(protocol::kHeaderLength + frame.size());
  protocol::WriteHeader(message.data(), protocol::kVideoData, static_cast<uint16_t>(message.size()), ring.expectedSeq);
  std::copy(frame.begin(), frame.end(), message.begin() + protocol::kHeaderLength);
  video::StoreVideoData(ring, protocol::MessageView{message.data(), message.size()}, [](uint16_t, uint16_t) { return true; });
}

}  // namespace testing_support
