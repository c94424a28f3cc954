// The test scene through the real encoder stage: EncodedFrames numbered 0, 1, 2, ... as a phone of
// ours sends them (the first an IDR picture with its parameter sets), and what a peer stores.
#pragma once

#include <x264.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "media/test_scene.h"
#include "platform/tick.h"
#include "protocol/wire_protocol.h"
#include "video/encoder_stage.h"
#include "video/video_session.h"
#include "video/video_transport.h"

namespace testing_support {

// Encodes with the pacing held at a phase that lets every picture through, for a call's session
// that is not yet up; the process's tick source is the system's again afterwards. forAnOrvanePeer:
// as to a peer that has announced CIF at 25 a second (at most 25 pictures, 40 ms apart, so the rate
// control keeps its start level).
inline std::vector<std::vector<uint8_t>> EncodeScene(int pictures, int width = 176, int height = 144,
                                                     bool forAnOrvanePeer = false) {
  platform::ManualTick tick;
  tick.Set(960);
  platform::InstallTickSource(&tick);
  video::EncoderSettings settings;
  video::StampTime made;
  video::VideoSession session(video::WindowHooks{}, video::PeerWays{}, settings, true, nullptr, made);
  if (forAnOrvanePeer) {
    const protocol::OutgoingMessage peer = protocol::BuildCapabilities({352, 288, 25, true});
    session.OnQualityMessage(peer.View(), platform::TickCount());
  }
  video::EncoderStage stage;
  stage.inputFormat.bmiHeader.biWidth = width;
  stage.inputFormat.bmiHeader.biHeight = height;
  std::vector<std::vector<uint8_t>> frames;
  if (video::OpenEncoder(stage, settings) == 0) {
    std::vector<uint8_t> camera(static_cast<size_t>(width) * height * 3);
    for (int i = 0; i < pictures; ++i) {
      if (forAnOrvanePeer) tick.Set(960 + 40 * static_cast<uint32_t>(i));
      media::RenderTestScene(camera.data(), width, height, static_cast<uint32_t>(i), 777);
      std::vector<uint8_t> out(video::kEncodedFrameBufferBytes);
      video::EncodePicture(stage, camera.data(), out.data(), out.size(), session);
      out.resize(4 + video::EncodedFrameLength(out.data()));
      frames.push_back(out);
    }
    video::CloseEncoder(stage);
  }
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

// A stream of x264's own of flat pictures (each a shade lighter) at the given size, with its
// parameter sets, as EncodedFrames; with bFrames, B pictures (so a decoder holds pictures back).
// What a peer other than ours may send: any size, as its parameter sets say.
inline std::vector<std::vector<uint8_t>> EncodeFlatPictures(int width, int height, int pictures, int bFrames) {
  x264_param_t p;
  x264_param_default_preset(&p, "ultrafast", nullptr);
  p.i_width = width;
  p.i_height = height;
  p.i_csp = X264_CSP_I420;
  p.i_bframe = bFrames;
  p.i_threads = 1;
  p.b_repeat_headers = 1;
  p.b_annexb = 1;
  p.i_log_level = X264_LOG_NONE;
  x264_t* encoder = x264_encoder_open(&p);
  std::vector<std::vector<uint8_t>> frames;
  if (encoder == nullptr) return frames;
  x264_picture_t in;
  x264_picture_alloc(&in, X264_CSP_I420, width, height);
  auto keep = [&](x264_nal_t* nals, int count) {
    std::vector<uint8_t> frame(4);
    for (int n = 0; n < count; ++n) frame.insert(frame.end(), nals[n].p_payload, nals[n].p_payload + nals[n].i_payload);
    const uint32_t length = static_cast<uint32_t>(frame.size() - 4);
    for (int b = 0; b < 4; ++b) frame[static_cast<size_t>(b)] = static_cast<uint8_t>(length >> (24 - 8 * b));
    if (length > 0) frames.push_back(frame);
  };
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  const size_t luma = static_cast<size_t>(width) * height;
  for (int i = 0; i < pictures; ++i) {
    std::memset(in.img.plane[0], 40 + 10 * i, luma);
    std::memset(in.img.plane[1], 128, luma / 4);
    std::memset(in.img.plane[2], 128, luma / 4);
    in.i_pts = i;
    if (x264_encoder_encode(encoder, &nals, &count, &in, &out) > 0) keep(nals, count);
  }
  while (x264_encoder_delayed_frames(encoder) > 0 && x264_encoder_encode(encoder, &nals, &count, nullptr, &out) > 0) {
    keep(nals, count);
  }
  x264_picture_clean(&in);
  x264_encoder_close(encoder);
  return frames;
}

}  // namespace testing_support
