/*
 * Once RecordNotices has installed the handler, notices are appended to one process-wide list,
 * which TakeRecordedNotices hands over and leaves empty.
 */
#include "standins/recording_notices.h"

#include "core/mutex.h"

namespace standins {
namespace {

struct Recorded {
  core::Mutex mutex;
  std::vector<core::Notice> notices GUARDED_BY(mutex);
};

Recorded& TheRecorded() {
  static Recorded* recorded = new Recorded();  // posting threads may outlive statics
  return *recorded;
}

void Record(const core::Notice& notice) {
  Recorded& r = TheRecorded();
  core::MutexLock lock(r.mutex);
  r.notices.push_back(notice);
}

}  // namespace

void RecordNotices() { core::InstallNoticeHandler(Record); }

std::vector<core::Notice> TakeRecordedNotices() {
  Recorded& r = TheRecorded();
  core::MutexLock lock(r.mutex);
  std::vector<core::Notice> taken;
  // Swapping under the lock puts each notice in exactly one caller's result, even while other
  // threads are posting.
  taken.swap(r.notices);
  return taken;
}

}  // namespace standins
