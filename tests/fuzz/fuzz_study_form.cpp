// orvane-study's upload body in any pieces, from a few addresses: the password checked before the
// log is kept, wrong passwords counted per address, the body's limit, and the request deadline.
//
// Input: a sequence of uploads, each a few pieces.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "studyserver/study_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // A folder that does not exist: every store fails, and nothing is written while fuzzing.
  studyserver::StudyStore store("/nonexistent/orvane-fuzz", "pw");
  int64_t now = 1'000'000;
  while (input.remaining_bytes() > 0) {
    const uint32_t address = input.ConsumeIntegralInRange<uint32_t>(1, 3);
    now += input.ConsumeIntegralInRange<int64_t>(0, 30'000);
    studyserver::UploadReader upload(store, address, now);
    const int pieces = input.ConsumeIntegralInRange<int>(0, 8);
    bool reading = true;
    for (int i = 0; i < pieces && reading; ++i) {
      const std::string piece = input.ConsumeRandomLengthString(256);
      reading = upload.Take(piece);
    }
    const std::string path = input.ConsumeBool() ? "/research/orvane/fieldstudy/calllogprocess.php"
                                                 : input.ConsumeRandomLengthString(64);
    const std::string answer = upload.Finish(path, input.ConsumeBool());
    if (answer != "success" && answer != "failure") __builtin_trap();
    if (studyserver::RequestDeadlineMs(now, input.ConsumeIntegral<uint64_t>()) < now) __builtin_trap();
    studyserver::DeviceOf(input.ConsumeRandomLengthString(40));
  }
  return 0;
}
