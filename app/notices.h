// The boxes of the notices that the layers below post (core/notice.h): every text and caption in
// one place, and the handler that start-up installs.
//
// InformOfNotice runs on the thread that posted (a receive thread, the camera's streaming thread,
// the GUI thread) and never waits: the box is handed to the GUI thread. The network's start-up
// problems are shown by start-up itself, each in a box that waits for its answer.
#pragma once

#include <optional>
#include <string>

#include "core/notice.h"

namespace app {

struct NoticeBox {
  std::string text;
  std::optional<std::string> caption;
};

NoticeBox BoxFor(const core::Notice& notice);

// The installed handler: shows the notice's box without waiting for it.
void InformOfNotice(const core::Notice& notice);

}  // namespace app
