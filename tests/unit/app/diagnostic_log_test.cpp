// The DiagnosticLog's append rule and its file mirror.
#include "core/diagnostic_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// The log outlives a single test, so it is cleared first. Lines are 100 characters and get no
// newline: at 40,400 one more is still taken, which gives 40,500, and from there appends are
// dropped whole. The size may therefore pass the limit by part of one line.
TEST(DiagnosticLog, AppendsUntilTheLimitThenDrops) {
  core::ClearDiagnosticLog();
  const std::string line(100, 'a');
  while (core::DiagnosticLogText().size() < core::kDiagnosticLogAppendLimit) core::AppendDiagnostic(line);
  const size_t full = core::DiagnosticLogText().size();
  EXPECT_EQ(full, 40500u) << "the last line stored started below 40,460 characters";
  core::AppendDiagnostic("dropped\n");
  EXPECT_EQ(core::DiagnosticLogText().size(), full);
}

// 40,000 characters are still under the append limit, so the second line is accepted, but 45,000
// would not fit: its tail is lost and the size stops exactly at the capacity.
TEST(DiagnosticLog, ALongLineIsCutAtTheBufferEnd) {
  core::ClearDiagnosticLog();
  core::AppendDiagnostic(std::string(40000, 'b'));
  core::AppendDiagnostic(std::string(5000, 'c'));
  EXPECT_EQ(core::DiagnosticLogText().size(), core::kDiagnosticLogCapacity);
}

TEST(DiagnosticLog, FormatsAndMirrorsEveryLine) {
  core::ClearDiagnosticLog();
  const std::string path = ::testing::TempDir() + "/orvane_diagnostic_mirror.txt";
  // A mirror left by an earlier run could satisfy the search below.
  std::remove(path.c_str());
  core::SetDiagnosticMirror(path);
  core::DiagnosticLog("[GetMediaType in Encoder Filter] %s\n", "not connected.");
  // Pushes the buffer past its append limit, so the next line can reach only the mirror.
  core::AppendDiagnostic(std::string(41000, 'd'));
  core::DiagnosticLog("after the limit %d\n", 7);
  core::SetDiagnosticMirror("");
  // rfind with position 0 tries only the start of the text, so this is a prefix check.
  EXPECT_EQ(core::DiagnosticLogText().rfind("[GetMediaType in Encoder Filter] not connected.\n", 0), 0u);
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_NE(all.str().find("after the limit 7\n"), std::string::npos) << "the mirror keeps lines the buffer drops";
}

}  // namespace
