/*
 * Connects filters pin to pin and moves samples through them by plain nested calls. Connect walks
 * the types the upstream filter offers, records the first one both sides accept on both pins, then
 * lets the upstream filter size the buffers of its output pin. While running, Deliver calls the
 * next filter's Receive directly, so a source gets control back only when the whole chain has
 * handled the sample. FilterGraph shares ownership of its filters and calls their Run and Stop
 * outside its lock.
 */
#include "media/filter.h"
#include "core/mutex.h"

#include <algorithm>

namespace media {

HRESULT Pin::ConnectionMediaType(MediaType* type) const {
  if (type == nullptr) return E_POINTER;
  if (peer_ == nullptr) return VFW_E_NOT_CONNECTED;
  *type = connectionType_;
  return S_OK;
}

// Sets one side only; the graph makes the matching call on the peer.
void Pin::SetConnection(Pin* peer, const MediaType& type) {
  peer_ = peer;
  connectionType_ = type;
}

void Pin::Disconnect() {
  peer_ = nullptr;
  connectionType_ = MediaType{};
}

// These defaults offer no type and accept no input, so a filter must override them to be connected
// on that side.
HRESULT BaseFilter::GetMediaType(int, MediaType*) { return VFW_S_NO_MORE_ITEMS; }
HRESULT BaseFilter::CheckInputType(const MediaType&) { return VFW_E_TYPE_NOT_ACCEPTED; }
HRESULT BaseFilter::CheckOutputType(const MediaType&) { return S_OK; }
HRESULT BaseFilter::SetMediaType(PinDirection, const MediaType&) { return S_OK; }
HRESULT BaseFilter::DecideBufferSize(MemAllocator*, ALLOCATOR_PROPERTIES*) { return S_OK; }
HRESULT BaseFilter::Receive(MediaSample*) { return S_OK; }

HRESULT BaseFilter::Deliver(Pin& output, MediaSample* sample) {
  Pin* peer = output.ConnectedTo();
  if (peer == nullptr) return VFW_E_NOT_CONNECTED;
  return peer->Filter()->Receive(sample);
}

TransformFilter::TransformFilter() : input_(this, "XForm In", PinDirection::Input), output_(this, "XForm Out", PinDirection::Output) {}

HRESULT TransformFilter::Receive(MediaSample* sample) {
  // Null until Connect has sized the output pin's buffers.
  MediaSample* out = output_.Allocator().GetBuffer();
  if (out == nullptr) return E_FAIL;
  const HRESULT hr = Transform(sample, out);
  // Compares with S_OK rather than using Failed: a Transform that returns S_FALSE has no output,
  // so nothing is delivered, yet the caller upstream sees success.
  if (hr != S_OK) return hr;
  return output_.ConnectedTo() != nullptr ? Deliver(output_, out) : S_OK;
}

HRESULT TransformFilter::CheckOutputType(const MediaType& type) {
  MediaType in;
  // Without a connected input, in stays an empty type; connect a chain from the source downwards.
  input_.ConnectionMediaType(&in);
  return CheckTransform(in, type);
}

FilterGraph::~FilterGraph() {
  // Comes before the lock, because Stop takes the same mutex.
  Stop();
  core::MutexLock lock(mutex_);
  for (auto& filter : filters_) {
    // A filter held elsewhere can outlive the graph and must not keep a pointer to a peer pin that
    // is gone.
    for (Pin* pin : filter->Pins()) pin->Disconnect();
  }
  filters_.clear();
}

HRESULT FilterGraph::AddFilter(const std::shared_ptr<BaseFilter>& filter, const std::string& name) {
  if (!filter) return E_POINTER;
  core::MutexLock lock(mutex_);
  if (std::find(filters_.begin(), filters_.end(), filter) != filters_.end()) return E_INVALIDARG;
  filter->SetNameInGraph(name);
  filters_.push_back(filter);
  return S_OK;
}

HRESULT FilterGraph::RemoveFilter(BaseFilter* filter) {
  core::MutexLock lock(mutex_);
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](const auto& f) { return f.get() == filter; });
  if (it == filters_.end()) return E_INVALIDARG;
  for (Pin* pin : filter->Pins()) {
    if (Pin* peer = pin->ConnectedTo()) peer->Disconnect();
    pin->Disconnect();
  }
  // Last, since this may destroy the filter whose pins were just used.
  filters_.erase(it);
  return S_OK;
}

std::vector<std::shared_ptr<BaseFilter>> FilterGraph::EnumFilters() const {
  core::MutexLock lock(mutex_);
  // A copy that shares ownership: the filters stay alive for the caller even if they are removed
  // meanwhile.
  return filters_;
}

HRESULT FilterGraph::Connect(Pin* output, Pin* input) {
  if (output == nullptr || input == nullptr) return E_POINTER;
  if (output->Direction() != PinDirection::Output || input->Direction() != PinDirection::Input) return E_INVALIDARG;
  if (output->ConnectedTo() != nullptr || input->ConnectedTo() != nullptr) return VFW_E_ALREADY_CONNECTED;
  BaseFilter* upstream = output->Filter();
  BaseFilter* downstream = input->Filter();
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int position = 0;; ++position) {
    MediaType proposed;
    const HRESULT offered = upstream->GetMediaType(position, &proposed);
    // This is a success code, so Failed would not catch it and the loop would never end.
    if (offered == VFW_S_NO_MORE_ITEMS) break;
    if (Failed(offered)) return offered;
    if (Failed(downstream->CheckInputType(proposed)) || Failed(upstream->CheckOutputType(proposed))) continue;
    output->SetConnection(input, proposed);
    input->SetConnection(output, proposed);
    // Must precede DecideBufferSize: the capture filter computes its buffer from the size stored
    // here.
    upstream->SetMediaType(PinDirection::Output, proposed);
    downstream->SetMediaType(PinDirection::Input, proposed);
    ALLOCATOR_PROPERTIES properties;
    result = upstream->DecideBufferSize(&output->Allocator(), &properties);
    // A buffer failure ends the attempt, with both pins free again; later types are not tried.
    if (Failed(result)) {
      output->Disconnect();
      input->Disconnect();
      return result;
    }
    return S_OK;
  }
  return result;
}

HRESULT FilterGraph::Run() {
  std::vector<std::shared_ptr<BaseFilter>> filters;
  {
    core::MutexLock lock(mutex_);
    if (running_) return S_FALSE;
    running_ = true;
    // Copied so that the lock is not held while filters start.
    filters = filters_;
  }
  // Downstream filters first, so that every filter is ready before the source's first picture.
  HRESULT result = S_OK;
  // Reverse order of adding, so filters must be added from the source down.
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
    const HRESULT hr = (*it)->Run();
    // The others are still started, and running_ stays true, so Stop is needed even after a failed
    // Run.
    if (Failed(hr)) result = hr;
  }
  return result;
}

HRESULT FilterGraph::Stop() {
  std::vector<std::shared_ptr<BaseFilter>> filters;
  {
    core::MutexLock lock(mutex_);
    if (!running_) return S_FALSE;
    running_ = false;
    filters = filters_;
  }
  // In order of adding: the source ends its thread before the filters it calls are stopped.
  for (auto& filter : filters) filter->Stop();
  return S_OK;
}

bool FilterGraph::Running() const {
  core::MutexLock lock(mutex_);
  return running_;
}

}  // namespace media
