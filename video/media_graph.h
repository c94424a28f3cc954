// The media graph of a call: the first camera, the encoder stage, the decoder stage and the video
// renderer, chained in that order, built when the call comes up and released after it ends.
//
//   camera ("Video Capture Filter Source2") --> "H.264 Encoder" --> "H.264 Decoder" --> "Video Player"
//
// One streaming thread (the camera's) carries each picture through all four (docs/architecture.md
// draws it with the other threads):
//
//   camera picture --> encoder stage: preview copy (under its lock), QCIF I420, x264
//        --> EncodedFrame --> sendVideoData hook --> VideoData to the peer
//
// The peer's pictures take their own way, whatever the camera does (decoder_filter.h):
//
//   UDP receive thread: VideoData --> receive ring --wake--> "receive-video" thread: each frame in
//        order --> libavcodec --> picture --> renderer --> the window's video surface (GUI)
//
// A camera that cannot start or falls silent does not stop the call: the capture filter sends the
// camera-off picture in its place, the hooks tell the window, and the camera's return brings an
// IDR picture.
//
// The call session builds, starts, stops and releases the graph, all on the GUI thread. The graph
// state is guarded by one lock, taken for each operation.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "media/capture.h"
#include "media/filter.h"
#include "media/video_renderer.h"
#include "ui/ui.h"
#include "video/decoder_filter.h"
#include "video/encoder_filter.h"

namespace video {

using platform::media::HRESULT;

// What the graph needs from outside: the main window's local preview, the peer's video rectangle
// and the window that owns the renderer, and the way of the encoded pictures to the peer.
// Installed at start-up.
struct MediaGraphHooks {
  std::function<void(int width, int height)> createPreview;
  std::function<void(const uint8_t* pixels, size_t size)> storePreview;
  std::function<void()> invalidatePreview;
  std::function<platform::Rect()> videoRect;
  const void* ownerWindow = nullptr;
  std::function<void(const uint8_t* frame, uint16_t sequence, size_t size)> sendVideoData;
  // The camera stopped delivering (once for each outage) or delivers again; on the streaming
  // thread. A start tells it "delivering" first, so that a new call begins with a working camera.
  std::function<void(const platform::media::CameraState&)> cameraState;
};
void InstallMediaGraphHooks(MediaGraphHooks hooks);

// The peer's pictures are peerWidth x peerHeight, as its call setup said.
bool BuildMediaGraph(int peerWidth, int peerHeight);
bool StartMediaGraph();
bool StopMediaGraph();
void ReleaseMediaGraph();
HRESULT PlaceVideoWindow(bool visible);

// The current graph and its links, for the layout and for tests; empty when none.
struct MediaGraphView {
  std::shared_ptr<platform::media::FilterGraph> graph;
  std::shared_ptr<platform::media::CaptureFilter> capture;
  std::shared_ptr<CH264EncoderFilter> encoder;
  std::shared_ptr<CH264DecoderFilter> decoder;
  std::shared_ptr<platform::media::VideoRendererFilter> renderer;
};
MediaGraphView CurrentMediaGraph();

// Helpers of the build, with the framework's result codes.
HRESULT FindFirstCaptureDevice(std::string* name);
// The camera's changes (delivering, or not) reach cameraState on the camera's streaming thread.
HRESULT AddCaptureDevice(platform::media::FilterGraph* graph, std::shared_ptr<platform::media::CaptureFilter>* slot,
                         const std::string& nameInGraph, const std::string& friendlyName,
                         std::function<void(const platform::media::CameraState&)> cameraState);
HRESULT AddFilterByClass(platform::media::FilterGraph* graph, const platform::media::Guid& classId, const std::string& name,
                         std::shared_ptr<platform::media::VideoRendererFilter>* slot);
HRESULT GetUnconnectedPin(platform::media::BaseFilter* filter, platform::media::PinDirection direction,
                          platform::media::Pin** slot);
HRESULT ConnectFilters(platform::media::FilterGraph* graph, platform::media::Pin* output, platform::media::BaseFilter* downstream);
HRESULT ConnectFilters(platform::media::FilterGraph* graph, platform::media::BaseFilter* upstream,
                       platform::media::BaseFilter* downstream);
void ShowDebugCode(HRESULT code, const std::string& place);
void DumpGraph(const std::string& path, platform::media::FilterGraph* graph);
void DumpMediaType(FILE* file, const char* prefix, const platform::media::MediaType& type, bool skip);
// "err_dump_filter_MMDD_HHMMSS.txt" from g_encoderStampTime.
std::string DumpFileName();

}  // namespace video
