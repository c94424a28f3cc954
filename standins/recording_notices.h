// Records the notices posted (core/notice.h) in place of the application's boxes, for tests of
// the layers below app/. Any thread may post while a test reads; a lock inside keeps the list whole.
#pragma once

#include <vector>

#include "core/notice.h"

namespace standins {

// Installs the recorder as the process's notice handler.
void RecordNotices();
// The notices posted since the last call, oldest first.
std::vector<core::Notice> TakeRecordedNotices();

}  // namespace standins
