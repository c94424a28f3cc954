// The log and history lines byte for byte, the in-place update, and whole lines from many threads.
#include "fieldstudy/log_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/phone_state.h"

namespace {

// Reads in binary so that the CR LF endings reach the comparisons unchanged on every platform. A
// file that cannot be opened gives an empty string, so a missing log shows up as a failed
// expectation.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes calendar numbers as people write them: std::tm counts years from 1900 and months from 0,
// so 2026 and 12 become 126 and 11. The weekday, day of the year and daylight-saving fields stay
// zero.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// Each test gets an emptied folder as its working directory, because the logs are opened by bare
// file name. The working directory belongs to the whole process, so these tests cannot run side by
// side in one process.
class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto folder = std::filesystem::path(::testing::TempDir()) /
                        ("orvane_logs_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    own_.deviceIdHex.Set("4F52564E504331323334");
    own_.userName.Set("Alice");
    own_.phoneNumber.Set("12063331234");
    own_.publicIp.Set("203.0.113.7");
    own_.localIp.Set("192.168.1.20");
  }
  core::OwnIdentity own_;
  // Declared after own_, which its initializer uses. SetUp fills own_ only later, yet the written
  // lines are expected to carry those values.
  fieldstudy::CallLog callLog_{own_};
  const fieldstudy::CallLogPeer bob_{"12063335678", "198.51.100.9", "Bob"};
};

TEST_F(LogFiles, CallLogLineByteForByte) {
  EXPECT_EQ(fieldstudy::CallLogLine(own_, "outgoing", "missed", "Bobby", bob_, At(2026, 12, 15, 9, 5, 7)),
            "4F52564E504331323334, outgoing, missed, Alice, 12063331234, 203.0.113.7, 192.168.1.20, , Bobby, "
            "12063335678, 198.51.100.9, Bob, null, 2026-12-15 09:05:07, null, null, null, null, null, null, 0, 0.00, "
            "0.00, 0.00, null, null, null, null, 100, null\r\n");
  own_.publicIp.Clear();
  const std::string line = fieldstudy::CallLogLine(own_, "incoming", "rejected", "", bob_, At(2026, 1, 2, 3, 4, 5));
  EXPECT_NE(line.find("Alice, 12063331234, , 192.168.1.20, , , 12063335678"), std::string::npos) << line;

  callLog_.Write("outgoing", "busy", "", bob_);
  callLog_.Write("incoming", "cancelled", "Carol", bob_);
  const std::string file = ReadFile("calllog.txt");
  // Two line feeds show that the second Write appended to the file. Write takes no time argument,
  // so only the parts before the timestamp are compared.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
  EXPECT_NE(file.find(", outgoing, busy, Alice, 12063331234, , 192.168.1.20, , , 12063335678"), std::string::npos) << file;
  EXPECT_NE(file.find(", incoming, cancelled, Alice, 12063331234, , 192.168.1.20, , Carol, "), std::string::npos);
}

// A peer's name with CR LF and the separator cannot forge a line or a field of the call log (which
// the study upload sends on), nor of the history.
TEST_F(LogFiles, APeersTextStaysInsideItsField) {
  const std::string forged = "Bob\r\nFFFFFFFFFFFFFFFFFFFF, forged, x";
  fieldstudy::CallLogPeer peer = bob_;
  peer.userName = forged;
  const std::string line = fieldstudy::CallLogLine(own_, "incoming", "rejected", forged, peer, At(2026, 1, 2, 3, 4, 5));
  const std::string plain = fieldstudy::CallLogLine(own_, "incoming", "rejected", "Bob", bob_, At(2026, 1, 2, 3, 4, 5));
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  // Equal comma counts mean equal field counts: the commas inside the forged name added none.
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), std::count(plain.begin(), plain.end(), ','));
  const std::string history = fieldstudy::HistoryLine(u"Bob\r\nIN*, [01/01 00:00] Eve", u"1", "IN*", At(2026, 1, 2, 3, 4, 0));
  // CR, LF and comma each turn into one space, which is why two spaces stand on either side of the
  // inner IN*.
  EXPECT_EQ(history, "IN*, [01/02 03:04] Bob  IN*  [01/01 00:00] Eve, 1\r\n");
}

TEST_F(LogFiles, HistoryLineWritesOneByteACharacter) {
  EXPECT_EQ(fieldstudy::HistoryLine(u"Dana", u"12063339999", "OU*", At(2026, 3, 4, 17, 8, 0)),
            "OU*, [03/04 17:08] Dana, 12063339999\r\n");
  // U+00E9 fits in one byte and is written as E9; U+4E2D does not and becomes a question mark.
  EXPECT_EQ(fieldstudy::HistoryLine(u"Jos\u00e9 \u4e2d", u"1", "IN*", At(2026, 12, 31, 23, 59, 0)),
            "IN*, [12/31 23:59] Jos\xe9 ?, 1\r\n");
  fieldstudy::WriteHistory(u"Dana", u"12063339999", "OU*");
  EXPECT_EQ(ReadFile("history_info.txt").rfind("OU*, [", 0), 0u);
}

TEST_F(LogFiles, ProgramLogLineIsUpdatedInPlace) {
  // The temporary stream closes at the end of this statement, so the older line is on disk before
  // the append.
  std::ofstream("programlog.txt", std::ios::binary) << "OLDDEVICE, 2026-01-01 00:00:00, 2026-01-01 00:10:00\r\n";
  fieldstudy::AppendProgramLogLine(own_, At(2026, 12, 15, 8, 0, 0), At(2026, 12, 15, 8, 0, 10));
  const std::string before = ReadFile("programlog.txt");
  const std::string line = "4F52564E504331323334, 2026-12-15 08:00:00, 2026-12-15 08:00:10\r\n";
  EXPECT_EQ(before.substr(before.size() - line.size()), line);
  fieldstudy::UpdateProgramLogTime(At(2026, 12, 15, 9, 30, 45));
  const std::string after = ReadFile("programlog.txt");
  ASSERT_EQ(after.size(), before.size());
  // The last 21 bytes are the 19-character end time plus CR LF. Everything before them, the older
  // device's line and the start time included, must stay as it was.
  EXPECT_EQ(after.substr(0, after.size() - 21), before.substr(0, before.size() - 21));
  EXPECT_EQ(after.substr(after.size() - 21), "2026-12-15 09:30:45\r\n");
}

TEST_F(LogFiles, IpLogLines) {
  EXPECT_EQ(fieldstudy::IpLogLine(own_, true, "disconnected", At(2026, 12, 15, 8, 0, 10)),
            "4F52564E504331323334, 1, disconnected, 2026-12-15 08:00:10, 0, 0.00, 0.00, 0.00\r\n");
  EXPECT_EQ(fieldstudy::IpLogLine(own_, false, "203.0.113.7", At(2026, 12, 15, 8, 0, 20)),
            "4F52564E504331323334, 0, 203.0.113.7, 2026-12-15 08:00:20, 0, 0.00, 0.00, 0.00\r\n");
}

TEST_F(LogFiles, FourThreadsWriteAThousandWholeLines) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    writers.emplace_back([this, t] {
      for (int i = 0; i < 250; ++i) callLog_.Write("outgoing", "missed", "thread" + std::to_string(t), bob_);
    });
  }
  for (auto& w : writers) w.join();
  std::istringstream file(ReadFile("calllog.txt"));
  int lines = 0;
  for (std::string line; std::getline(file, line); ++lines) {
    // This prefix check also guarantees more than 10 characters, so the subtraction in the next
    // check cannot wrap around.
    ASSERT_EQ(line.rfind("4F52564E504331323334, outgoing, missed, ", 0), 0u) << line;
    // getline removes the LF but leaves the CR, making the expected ending 10 characters long.
    ASSERT_EQ(line.substr(line.size() - 10), "100, null\r") << line;
  }
  // 4 threads times 250 writes; a lost line changes this count, and a line broken into by another
  // fails the checks above.
  EXPECT_EQ(lines, 1000);
}

}  // namespace
