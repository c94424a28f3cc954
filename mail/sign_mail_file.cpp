#include "mail/sign_mail_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace mail {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr AVRational kMilliseconds{1, 1000};

// Bytes in memory as libavformat reads and writes a file: a position that seeks anywhere within.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  size_t position = 0;
  const uint8_t* readData = nullptr;  // when reading: the bytes read, not copied
  size_t readSize = 0;
};

int ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto* file = static_cast<MemoryFile*>(opaque);
  const size_t left = file->readSize - std::min(file->position, file->readSize);
  const size_t count = std::min(left, static_cast<size_t>(std::max(size, 0)));
  if (count == 0) return AVERROR_EOF;
  std::memcpy(buffer, file->readData + file->position, count);
  file->position += count;
  return static_cast<int>(count);
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WritePacket(void* opaque, const uint8_t* buffer, int size) {
#else
int WritePacket(void* opaque, uint8_t* buffer, int size) {
#endif
  auto* file = static_cast<MemoryFile*>(opaque);
  const size_t count = static_cast<size_t>(std::max(size, 0));
  if (file->bytes.size() < file->position + count) file->bytes.resize(file->position + count);
  std::memcpy(file->bytes.data() + file->position, buffer, count);
  file->position += count;
  return size;
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(opaque);
  const int64_t size = static_cast<int64_t>(file->readData != nullptr ? file->readSize : file->bytes.size());
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return size;
  const int64_t from = whence == SEEK_CUR ? static_cast<int64_t>(file->position) : whence == SEEK_END ? size : 0;
  const int64_t target = from + offset;
  if (target < 0 || target > size) return -1;
  file->position = static_cast<size_t>(target);
  return target;
}

// The parameter sets (NAL types 7 and 8, with their start codes) at the front of an IDR picture.
std::vector<uint8_t> ParameterSets(const std::vector<uint8_t>& accessUnit) {
  std::vector<uint8_t> sets;
  size_t at = 0;
  const auto startCodeAt = [&](size_t i) { return i + 3 <= accessUnit.size() && accessUnit[i] == 0 && accessUnit[i + 1] == 0 && accessUnit[i + 2] == 1; };
  while (at < accessUnit.size()) {
    if (!startCodeAt(at)) {
      ++at;
      continue;
    }
    size_t end = at + 3;
    while (end < accessUnit.size() && !startCodeAt(end)) ++end;
    // A four-byte start code's leading zero belongs to the next unit.
    const size_t unitEnd = end < accessUnit.size() && end > 0 && accessUnit[end - 1] == 0 ? end - 1 : end;
    const int type = at + 3 < accessUnit.size() ? accessUnit[at + 3] & 0x1f : 0;
    if (type == 7 || type == 8) {
      sets.insert(sets.end(), {0, 0, 0, 1});
      sets.insert(sets.end(), accessUnit.begin() + static_cast<std::ptrdiff_t>(at + 3),
                  accessUnit.begin() + static_cast<std::ptrdiff_t>(unitEnd));
    }
    at = end;
  }
  return sets;
}

// The memory file's I/O context and its buffer (which the context may have replaced), or the buffer
// alone when no context was made.
void FreeIo(AVIOContext*& io, uint8_t* buffer) {
  if (io == nullptr) {
    av_free(buffer);
    return;
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
}

// The filter that turns the file's length-prefixed pictures back into Annex B, with the parameter
// sets before each IDR picture.
bool OpenAnnexBFilter(const AVStream& stream, AVBSFContext** filter) {
  if (av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), filter) < 0) return false;
  if (avcodec_parameters_copy((*filter)->par_in, stream.codecpar) < 0) return false;
  (*filter)->time_base_in = stream.time_base;
  return av_bsf_init(*filter) >= 0;
}

}  // namespace

std::vector<uint8_t> WriteVideoFile(const std::vector<RecordedPicture>& pictures, int width, int height) {
  if (pictures.empty() || !pictures.front().idr) return {};
  const std::vector<uint8_t> sets = ParameterSets(pictures.front().accessUnit);
  if (sets.empty()) return {};
  AVFormatContext* format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, "matroska", nullptr) < 0) return {};
  MemoryFile file;
  auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  AVIOContext* io = ioBuffer != nullptr ? avio_alloc_context(ioBuffer, kIoBufferBytes, 1, &file, nullptr, WritePacket, Seek) : nullptr;
  AVStream* stream = io != nullptr ? avformat_new_stream(format, nullptr) : nullptr;
  bool written = stream != nullptr;
  if (written) {
    format->pb = io;
    stream->time_base = kMilliseconds;
    AVCodecParameters* codec = stream->codecpar;
    codec->codec_type = AVMEDIA_TYPE_VIDEO;
    codec->codec_id = AV_CODEC_ID_H264;
    codec->width = width;
    codec->height = height;
    codec->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    written = codec->extradata != nullptr;
    if (written) {
      std::memcpy(codec->extradata, sets.data(), sets.size());
      codec->extradata_size = static_cast<int>(sets.size());
    }
  }
  written = written && avformat_write_header(format, nullptr) >= 0;
  AVPacket* packet = written ? av_packet_alloc() : nullptr;
  for (size_t i = 0; written && packet != nullptr && i < pictures.size(); ++i) {
    const RecordedPicture& picture = pictures[i];
    written = av_new_packet(packet, static_cast<int>(picture.accessUnit.size())) >= 0;
    if (!written) break;
    std::memcpy(packet->data, picture.accessUnit.data(), picture.accessUnit.size());
    packet->pts = packet->dts = av_rescale_q(picture.timeMs, kMilliseconds, stream->time_base);
    packet->flags = picture.idr ? AV_PKT_FLAG_KEY : 0;
    packet->stream_index = stream->index;
    written = av_write_frame(format, packet) >= 0;
    av_packet_unref(packet);
  }
  written = written && packet != nullptr && av_write_trailer(format) >= 0;
  av_packet_free(&packet);
  FreeIo(io, ioBuffer);
  format->pb = nullptr;
  avformat_free_context(format);
  return written ? std::move(file.bytes) : std::vector<uint8_t>{};
}

VideoFile ReadVideoFile(const uint8_t* data, size_t size) {
  VideoFile video;
  MemoryFile file;
  file.readData = data;
  file.readSize = size;
  auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  AVIOContext* io = ioBuffer != nullptr ? avio_alloc_context(ioBuffer, kIoBufferBytes, 0, &file, ReadPacket, nullptr, Seek) : nullptr;
  AVFormatContext* format = io != nullptr ? avformat_alloc_context() : nullptr;
  AVBSFContext* toAnnexB = nullptr;
  AVPacket* packet = av_packet_alloc();
  const AVInputFormat* matroska = av_find_input_format("matroska");
  bool opened = false;
  if (format != nullptr && packet != nullptr && matroska != nullptr) {
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context when it fails.
    opened = avformat_open_input(&format, nullptr, matroska, nullptr) >= 0;
    if (!opened) format = nullptr;
  }
  const AVStream* stream = opened && format->nb_streams == 1 ? format->streams[0] : nullptr;
  if (stream == nullptr || stream->codecpar->codec_id != AV_CODEC_ID_H264 || stream->codecpar->width <= 0 ||
      stream->codecpar->height <= 0 || stream->codecpar->width > kMaxFileWidth || stream->codecpar->height > kMaxFileHeight) {
    video.problem = "not a Matroska file with one H.264 stream of a size a phone records";
  } else if (!OpenAnnexBFilter(*stream, &toAnnexB)) {
    video.problem = "the pictures cannot be read";
  } else {
    video.width = stream->codecpar->width;
    video.height = stream->codecpar->height;
    video.ok = true;
    bool more = true;
    while (video.ok && more) {
      more = av_read_frame(format, packet) >= 0;
      if (more && packet->stream_index != stream->index) {
        av_packet_unref(packet);
        continue;
      }
      if (av_bsf_send_packet(toAnnexB, more ? packet : nullptr) < 0) {
        av_packet_unref(packet);
        video.ok = false;
        break;
      }
      while (av_bsf_receive_packet(toAnnexB, packet) >= 0) {
        if (video.pictures.size() >= kMaxFilePictures) {
          video.ok = false;
          av_packet_unref(packet);
          break;
        }
        RecordedPicture picture;
        picture.accessUnit.assign(packet->data, packet->data + packet->size);
        picture.timeMs = av_rescale_q(packet->pts, stream->time_base, kMilliseconds);
        picture.idr = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        video.pictures.push_back(std::move(picture));
        av_packet_unref(packet);
      }
    }
    if (!video.ok) video.problem = "the file holds more pictures than a sign mail may, or damaged ones";
    if (video.ok && video.pictures.empty()) {
      video.ok = false;
      video.problem = "the file holds no picture";
    }
  }
  av_bsf_free(&toAnnexB);
  av_packet_free(&packet);
  avformat_close_input(&format);
  FreeIo(io, ioBuffer);
  if (!video.ok) video.pictures.clear();
  return video;
}

}  // namespace mail
