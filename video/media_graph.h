// The media graph's parts: finding and adding the camera and the renderer, connecting filters, and
// the dump of a graph that did not build. The call's graph itself is its VideoSession's
// (video_session.h). Called on the GUI thread while a graph is built.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "media/capture.h"
#include "media/filter.h"
#include "media/video_renderer.h"
#include "video/decoder_filter.h"
#include "video/encoder_filter.h"

namespace video {

using media::HRESULT;

// A call's graph and its filters; empty when none.
struct MediaGraphView {
  std::shared_ptr<media::FilterGraph> graph;
  std::shared_ptr<media::CaptureFilter> capture;
  std::shared_ptr<CH264EncoderFilter> encoder;
  std::shared_ptr<CH264DecoderFilter> decoder;
  std::shared_ptr<media::VideoRendererFilter> renderer;
};
// The build's steps, with the framework's result codes.
HRESULT FindFirstCaptureDevice(std::string* name, uint32_t testSceneSeed);
// The camera's changes (delivering, or not) reach cameraState on the camera's streaming thread.
HRESULT AddCaptureDevice(media::FilterGraph* graph, std::shared_ptr<media::CaptureFilter>* slot,
                         const std::string& nameInGraph, const std::string& friendlyName,
                         std::function<void(const media::CameraState&)> cameraState,
                         uint32_t testSceneSeed);
HRESULT AddFilterByClass(media::FilterGraph* graph, const media::Guid& classId, const std::string& name,
                         std::shared_ptr<media::VideoRendererFilter>* slot);
HRESULT GetUnconnectedPin(media::BaseFilter* filter, media::PinDirection direction,
                          media::Pin** slot);
HRESULT ConnectFilters(media::FilterGraph* graph, media::Pin* output, media::BaseFilter* downstream);
HRESULT ConnectFilters(media::FilterGraph* graph, media::BaseFilter* upstream,
                       media::BaseFilter* downstream);
void ShowDebugCode(HRESULT code, const std::string& place);
void DumpGraph(const std::string& path, media::FilterGraph* graph);
void DumpMediaType(FILE* file, const char* prefix, const media::MediaType& type, bool skip);
// "err_dump_filter_MMDD_HHMMSS.txt" from the time the last encoder was made or opened.
std::string DumpFileName(const StampTime& encoderMade);

}  // namespace video
