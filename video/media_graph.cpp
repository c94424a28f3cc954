/*
 * Builds a video graph step by step and writes one out as text. AddCaptureDevice finds a camera
 * again by the name FindFirstCaptureDevice gives, and ConnectFilters joins two filters through the
 * first free pin GetUnconnectedPin finds on each. No state is kept between calls: filters and pins
 * go into the caller's slots, and a null graph or slot gives E_POINTER. DumpGraph walks the
 * filters and their pins and leaves the picture format to DumpMediaType.
 */
#include "video/media_graph.h"

#include <cstdint>
#include <new>

#include "core/notice.h"
#include "media/test_scene.h"
#include "media/video_devices.h"

namespace video {

using namespace media;

namespace {

// Both camera functions must cut alike: a 300-byte device name is reported as its first 259 bytes
// and matches later only because the comparison cuts it too.
constexpr size_t kFriendlyNameLimit = 259;

// Narrowed to fit %x. On a 64-bit build the upper half of the address is lost, so the number only
// serves to match lines within a dump.
unsigned Number(const void* object) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(object)); }

}  // namespace

// 7 March, 09:05:02 gives err_dump_filter_0307_090502.txt. DumpGraph opens its file with "w", so a
// second dump under the same stamp replaces the first.
std::string DumpFileName(const StampTime& t) {
  char name[64];
  std::snprintf(name, sizeof name, "err_dump_filter_%02d%02d_%02d%02d%02d.txt", t.month, t.day, t.hour, t.minute, t.second);
  return name;
}

HRESULT FindFirstCaptureDevice(std::string* name, uint32_t testSceneSeed) {
  if (name == nullptr) return E_POINTER;
  const std::vector<VideoInputDevice> devices = EnumerateVideoInputDevices(testSceneSeed);
  for (const VideoInputDevice& device : devices) {
    if (device.friendlyName) {
      *name = device.friendlyName->substr(0, kFriendlyNameLimit);
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT AddCaptureDevice(FilterGraph* graph, std::shared_ptr<CaptureFilter>* slot, const std::string& nameInGraph,
                         const std::string& friendlyName, std::function<void(const CameraState&)> cameraState,
                         uint32_t testSceneSeed) {
  if (graph == nullptr || slot == nullptr || nameInGraph.empty() || friendlyName.empty()) return E_POINTER;
  // The old camera leaves the graph before a new one is looked for, so a failure past here leaves
  // the slot empty. RemoveFilter needs the raw pointer, hence the reset after it.
  if (*slot) {
    graph->RemoveFilter(slot->get());
    slot->reset();
  }
  const std::vector<VideoInputDevice> devices = EnumerateVideoInputDevices(testSceneSeed);
  HRESULT last = E_FAIL;
  for (const VideoInputDevice& device : devices) {
    last = device.friendlyName ? S_OK : E_FAIL;
    // The caller's name is compared uncut, so one longer than 259 bytes matches nothing. Of two
    // cameras with the same name the first is taken; if it does not bind, the other is not tried.
    if (!device.friendlyName || device.friendlyName->substr(0, kFriendlyNameLimit) != friendlyName) continue;
    std::unique_ptr<CameraSource> camera = device.bind();
    if (!camera) return E_FAIL;
    auto filter = std::make_shared<CaptureFilter>(std::move(camera), friendlyName);
    // Set before the filter joins the graph, so the handler is in place from the start. The move
    // happens once at most, as this pass of the loop returns.
    filter->SetStateHandler(std::move(cameraState));
    const HRESULT hr = graph->AddFilter(filter, nameInGraph);
    if (!Failed(hr)) *slot = filter;
    return hr;
  }
  return last;
}

// Unlike AddCaptureDevice this only clears the slot and does not call RemoveFilter: taking an
// earlier renderer out of the graph is left to the caller.
HRESULT AddFilterByClass(FilterGraph* graph, const Guid& classId, const std::string& name,
                         std::shared_ptr<VideoRendererFilter>* slot) {
  if (graph == nullptr || slot == nullptr) return E_POINTER;
  slot->reset();
  if (classId != CLSID_VideoRenderer) return E_NOINTERFACE;
  auto renderer = std::make_shared<VideoRendererFilter>();
  const HRESULT hr = graph->AddFilter(renderer, name);
  if (!Failed(hr)) *slot = renderer;
  return hr;
}

HRESULT GetUnconnectedPin(BaseFilter* filter, PinDirection direction, Pin** slot) {
  if (filter == nullptr || slot == nullptr) return E_POINTER;
  *slot = nullptr;
  for (Pin* pin : filter->Pins()) {
    if (pin->Direction() == direction && pin->ConnectedTo() == nullptr) {
      *slot = pin;
      return S_OK;
    }
  }
  return E_FAIL;
}

// A missing input pin is also posted as a notice; a refusal by Connect comes back as the result
// alone.
HRESULT ConnectFilters(FilterGraph* graph, Pin* output, BaseFilter* downstream) {
  if (graph == nullptr || output == nullptr || downstream == nullptr) return E_POINTER;
  Pin* input = nullptr;
  const HRESULT hr = GetUnconnectedPin(downstream, PinDirection::Input, &input);
  if (Failed(hr)) {
    ShowDebugCode(hr, "GetUnconnectedPin in ConnectFilters with IPin");
    return hr;
  }
  return graph->Connect(output, input);
}

HRESULT ConnectFilters(FilterGraph* graph, BaseFilter* upstream, BaseFilter* downstream) {
  if (graph == nullptr || upstream == nullptr || downstream == nullptr) return E_POINTER;
  Pin* output = nullptr;
  const HRESULT hr = GetUnconnectedPin(upstream, PinDirection::Output, &output);
  if (Failed(hr)) {
    ShowDebugCode(hr, "GetUnconnectedPin");
    return hr;
  }
  return ConnectFilters(graph, output, downstream);
}

// snprintf cuts the text at 99 characters. The cast prints a negative code as its bit pattern, -1
// as 0xffffffff.
void ShowDebugCode(HRESULT code, const std::string& place) {
  char text[100];
  std::snprintf(text, sizeof text, "code=0x%x in %s", static_cast<unsigned>(code), place.c_str());
  core::PostNotice(core::NoticeKind::GraphDebugCode, text);
}

void DumpMediaType(FILE* file, const char* prefix, const MediaType& type, bool skip) {
  if (skip || type.formattype != FORMAT_VideoInfo || !type.HasVideoInfo()) return;
  const VideoInfoHeader v = type.VideoInfo();
  const BitmapInfoHeader& h = v.bmiHeader;
  std::fprintf(file, "%sSource rectangle: (%d, %d, %d, %d)\n", prefix, v.rcSource.left, v.rcSource.top, v.rcSource.right,
               v.rcSource.bottom);
  std::fprintf(file, "%sTarget rectangle (%d, %d, %d, %d)\n", prefix, v.rcTarget.left, v.rcTarget.top, v.rcTarget.right,
               v.rcTarget.bottom);
  std::fprintf(file, "%sdwBitRate: %d, AvgTimePerFrame: %d \n", prefix, static_cast<int>(v.dwBitRate),
               static_cast<int>(v.AvgTimePerFrame));
  std::fprintf(file, "%sBitmap: %d X %d X %dbit (0x%x)\n", prefix, h.biWidth, h.biHeight, h.biBitCount, h.biCompression);
  std::fprintf(file, "%sSizeImage: %d\n", prefix, static_cast<int>(h.biSizeImage));
  std::fprintf(file, "%sPlanes: %d\n", prefix, h.biPlanes);
  std::fprintf(file, "%sXPelsPerMeter: %d\n", prefix, h.biXPelsPerMeter);
  std::fprintf(file, "%sYPelsPerMeter: %d\n", prefix, h.biYPelsPerMeter);
  std::fprintf(file, "%sClrUsed: %d\n", prefix, static_cast<int>(h.biClrUsed));
}

void DumpGraph(const std::string& path, FilterGraph* graph) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  std::fprintf(file, "DumpGraph [%x]\n", Number(graph));
  if (graph == nullptr) {
    std::fprintf(file, "EnumFilters failed!\n");
    std::fclose(file);
    return;
  }
  for (const auto& filter : graph->EnumFilters()) {
    std::fprintf(file, "\n    Filter [%x]  '%s'\n", Number(filter.get()), filter->NameInGraph().c_str());
    for (Pin* pin : filter->Pins()) {
      const char* direction = pin->Direction() == PinDirection::Input ? "In" : "Out";
      // A connection is listed twice, once at each end, and the pin numbers pair the two lines.
      // Its media type is written at the output end only, so it appears once.
      if (Pin* peer = pin->ConnectedTo()) {
        std::fprintf(file, "        Pin [%x]  '%s' [%sput]--->Connected to pin [%x]\n", Number(pin), pin->Name().c_str(),
                     direction, Number(peer));
        MediaType type;
        if (pin->Direction() == PinDirection::Output && !Failed(pin->ConnectionMediaType(&type))) {
          DumpMediaType(file, "            ", type, false);
        }
      } else {
        std::fprintf(file, "        Pin [%x]  '%s' [%sput]\n", Number(pin), pin->Name().c_str(), direction);
      }
    }
  }
  std::fclose(file);
}

}  // namespace video
