// The DiagnosticLog's append rule and its file mirror.
#include "app/diagnostic_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

TEST(DiagnosticLog, AppendsUntilTheLimitThenDrops) {
  app::ClearDiagnosticLog();
  const std::string line(100, 'a');
  while (app::DiagnosticLogText().size() < app::kDiagnosticLogAppendLimit) app::AppendDiagnostic(line);
  const size_t full = app::DiagnosticLogText().size();
  EXPECT_EQ(full, 40500u) << "the last line stored started below 40,460 characters";
  app::AppendDiagnostic("dropped\n");
  EXPECT_EQ(app::DiagnosticLogText().size(), full);
}

TEST(DiagnosticLog, ALongLineIsCutAtTheBufferEnd) {
  app::ClearDiagnosticLog();
  app::AppendDiagnostic(std::string(40000, 'b'));
  app::AppendDiagnostic(std::string(5000, 'c'));
  EXPECT_EQ(app::DiagnosticLogText().size(), app::kDiagnosticLogCapacity);
}

TEST(DiagnosticLog, FormatsAndMirrorsEveryLine) {
  app::ClearDiagnosticLog();
  const std::string path = ::testing::TempDir() + "/orvane_diagnostic_mirror.txt";
  std::remove(path.c_str());
  app::SetDiagnosticMirror(path);
  app::DiagnosticLog("[GetMediaType in Encoder Filter] %s\n", "not connected.");
  app::AppendDiagnostic(std::string(41000, 'd'));
  app::DiagnosticLog("after the limit %d\n", 7);
  app::SetDiagnosticMirror("");
  EXPECT_EQ(app::DiagnosticLogText().rfind("[GetMediaType in Encoder Filter] not connected.\n", 0), 0u);
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_NE(all.str().find("after the limit 7\n"), std::string::npos) << "the mirror keeps lines the buffer drops";
}

}  // namespace
