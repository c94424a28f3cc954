// Our small media framework: pins, filters, the transform filter base and the filter graph.
//
//   capture source --> transform --> transform --> renderer     (one streaming thread carries each picture)
//
// Building, connecting, running, stopping and releasing happen on the main thread (the call
// session's); Run starts the source's streaming thread, which calls Receive of each filter
// downstream in turn; Stop returns only after that thread has ended. The graph keeps its filter
// list under a lock of its own, so any other thread may look at it while the main thread changes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "media/media_types.h"

namespace media {

enum class PinDirection { Input = 0, Output = 1 };

class BaseFilter;

class Pin {
 public:
  Pin(BaseFilter* filter, std::string name, PinDirection direction)
      : filter_(filter), name_(std::move(name)), direction_(direction) {}
  const std::string& Name() const { return name_; }
  PinDirection Direction() const { return direction_; }
  BaseFilter* Filter() const { return filter_; }
  Pin* ConnectedTo() const { return peer_; }
  // VFW_E_NOT_CONNECTED when the pin is not connected.
  HRESULT ConnectionMediaType(MediaType* type) const;
  MemAllocator& Allocator() { return allocator_; }

  void SetConnection(Pin* peer, const MediaType& type);
  void Disconnect();

 private:
  BaseFilter* filter_;
  std::string name_;
  PinDirection direction_;
  Pin* peer_ = nullptr;
  MediaType connectionType_;
  MemAllocator allocator_;
};

class BaseFilter {
 public:
  virtual ~BaseFilter() = default;
  const std::string& NameInGraph() const { return nameInGraph_; }
  void SetNameInGraph(const std::string& name) { nameInGraph_ = name; }

  // The pins in the filter's own order.
  virtual std::vector<Pin*> Pins() = 0;

  // Negotiation, in the order the graph's Connect calls them.
  // Types this filter offers on its output pin: VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int position, MediaType* type);
  virtual HRESULT CheckInputType(const MediaType& type);
  // Whether this filter can produce the output type it offered, given its input.
  virtual HRESULT CheckOutputType(const MediaType& type);
  virtual HRESULT SetMediaType(PinDirection direction, const MediaType& type);
  virtual HRESULT DecideBufferSize(MemAllocator* allocator, ALLOCATOR_PROPERTIES* properties);

  // Streaming: a sample arriving on the input pin (streaming thread).
  virtual HRESULT Receive(MediaSample* sample);
  // Main thread, or the thread that ends the call for Stop.
  virtual HRESULT Run() { return S_OK; }
  virtual HRESULT Stop() { return S_OK; }

 protected:
  // Hands a sample to the filter connected to this output pin.
  static HRESULT Deliver(Pin& output, MediaSample* sample);

 private:
  std::string nameInGraph_;
};

// One input, one output: Receive prepares an output sample, calls Transform and delivers the
// output sample downstream when Transform returns S_OK.
class TransformFilter : public BaseFilter {
 public:
  TransformFilter();
  std::vector<Pin*> Pins() override { return {&input_, &output_}; }
  Pin& InputPin() { return input_; }
  Pin& OutputPin() { return output_; }

  HRESULT Receive(MediaSample* sample) override;
  HRESULT CheckOutputType(const MediaType& type) override;

  virtual HRESULT Transform(MediaSample* in, MediaSample* out) = 0;
  virtual HRESULT CheckTransform(const MediaType& in, const MediaType& out) = 0;

 private:
  Pin input_;
  Pin output_;
};

class FilterGraph {
 public:
  ~FilterGraph();
  HRESULT AddFilter(const std::shared_ptr<BaseFilter>& filter, const std::string& name);
  HRESULT RemoveFilter(BaseFilter* filter);
  std::vector<std::shared_ptr<BaseFilter>> EnumFilters() const;
  // Negotiates a type between two pins and sizes the output pin's buffers.
  HRESULT Connect(Pin* output, Pin* input);
  HRESULT Run();
  // Returns when no streaming call runs any more.
  HRESULT Stop();
  bool Running() const;

 private:
  mutable core::Mutex mutex_;
  std::vector<std::shared_ptr<BaseFilter>> filters_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;
};

}  // namespace media
