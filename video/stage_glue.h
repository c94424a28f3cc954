// What the two stages' filter glue shares: the output buffer sizing, the sample pointers and the
// input-format block of the debug file.
//
// Called on the thread that connects the graph, or (SamplePointers) on the streaming thread.
#pragma once

#include <string>

#include "media/filter.h"

namespace video {

// Doubles the picture size of a VIDEOINFOHEADER output type into the allocator request, then asks
// the allocator for it; mismatchText is logged for other format types.
media::HRESULT SizeOutputBuffers(media::Pin& output, media::MemAllocator* allocator,
                                           media::ALLOCATOR_PROPERTIES* properties,
                                           void (*log)(const char*), const char* mismatchText);

// The data of both samples; the first failure is returned.
media::HRESULT SamplePointers(media::MediaSample* in, media::MediaSample* out, uint8_t** src,
                                        uint8_t** dst);

// Appends "--- <stage> input format ------", the size line, thirdLine and the closing line to the
// debug file; nothing when it cannot be opened.
void WriteInputFormatBlock(const std::string& path, const char* stage, const media::VideoInfoHeader& format,
                           const std::string& thirdLine);

}  // namespace video
