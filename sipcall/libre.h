// What the standard call's files need of libre besides its own objects: its start, once for the
// process, and text put into one of its buffers. Any thread; the buffer belongs to the caller, who
// gives it back with mem_deref.
#pragma once

#include <string_view>

#include <string>

struct mbuf;
struct pl;
struct sa;

namespace sipcall {

// libre keeps process-wide state of its own (its random source, its sockets' setup): it is started
// once, however many calls and threads use it. False when it cannot start.
bool StartLibre();

// A buffer holding the text, read from its start; nullptr when there is no memory for it.
mbuf* BufferOf(std::string_view text);

// A piece of a message that libre parsed, as text.
std::string TextOf(const pl& text);
// An address as text, without its port; empty when it is none.
std::string AddressOf(const sa& at);

}  // namespace sipcall
