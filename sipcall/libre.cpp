/*
 * Wraps libre for the call code: a process-wide start whose first result is kept for every later
 * call, and conversions between strings and libre's buffers, string pieces and addresses.
 */
#include "sipcall/libre.h"

#include <sys/socket.h>

#include <cstdint>
#include <mutex>

extern "C" {
#include <re/re_types.h>
#include <re/re_main.h>
#include <re/re_mbuf.h>
#include <re/re_mem.h>
#include <re/re_fmt.h>
#include <re/re_sa.h>
}

namespace sipcall {

bool StartLibre() {
  static std::once_flag started;
  static int result = 0;
  std::call_once(started, [] { result = libre_init(); });
  return result == 0;
}

mbuf* BufferOf(std::string_view text) {
  mbuf* buffer = mbuf_alloc(text.size() + 1);
  if (buffer == nullptr) return nullptr;
  if (mbuf_write_mem(buffer, reinterpret_cast<const uint8_t*>(text.data()), text.size()) != 0) {
    mem_deref(buffer);
    return nullptr;
  }
  // Writing left the position at the end; a reader starts from it, so it goes back to 0.
  buffer->pos = 0;
  return buffer;
}

std::string TextOf(const pl& text) { return std::string(text.p != nullptr ? text.p : "", text.l); }

std::string AddressOf(const sa& at) {
  char text[64] = {};
  return sa_isset(&at, SA_ADDR) && sa_ntop(&at, text, sizeof text) == 0 ? text : "";
}

}  // namespace sipcall
