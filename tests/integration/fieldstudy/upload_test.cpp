// The uploads against a real orvane-study on loopback, and the refusals of another real HTTP
// server that answers what a test asks; the sampling and field-study passes around them.
#include "fieldstudy/field_study.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <mutex>
#include <thread>

#include "core/diagnostic_log.h"
#include "core/phone_state.h"
#include "fieldstudy/log_files.h"
#include "tests/support/child_process.h"
#include "tests/support/tls_certificate.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::ReadFile;

const std::string kStudyHost = "127.0.0.60";
constexpr int kStudyPort = 18060;
const std::string kAnswerHost = "127.0.0.61";
constexpr int kAnswerPort = 18061;
const std::string kDevice = "4F52564E504331323334";

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<fs::path> Dated(const std::string& stem) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(fs::current_path())) {
    if (std::regex_match(entry.path().filename().string(), std::regex(stem + "[0-9]{8}_[0-9]{6}\\.txt"))) {
      found.push_back(entry.path());
    }
  }
  return found;
}

class Upload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    storeDir_ = fs::path(::testing::TempDir()) / "orvane_study_store";
    fs::remove_all(storeDir_);
    const char* bin = std::getenv("ORVANE_STUDY_BIN");
    study_ = new ChildProcess({bin != nullptr ? bin : "orvane-study", "--bind", kStudyHost, "--port", std::to_string(kStudyPort),
                               "--dir", storeDir_.string()},
                              {{"ORVANE_STUDY_PASSWORD", "s3cret&pass"}}, ::testing::TempDir() + "/orvane_study.log");
    for (int i = 0; i < 200 && ReadFile(::testing::TempDir() + "/orvane_study.log").find("orvane-study on") == std::string::npos; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    answerServer_ = new httplib::Server();
    answerServer_->Post(R"(/research/orvane/fieldstudy/.*)", [](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(bodyMutex_);
      lastBody_ = request.body;
      response.set_content(answer_, "text/plain");
    });
    answerThread_ = new std::thread([] { answerServer_->listen(kAnswerHost.c_str(), kAnswerPort); });
    while (!answerServer_->is_running()) std::this_thread::sleep_for(10ms);
  }
  static void TearDownTestSuite() {
    answerServer_->stop();
    answerThread_->join();
    delete answerThread_;
    delete answerServer_;
    delete study_;
  }

  void SetUp() override {
    const fs::path folder = fs::path(::testing::TempDir()) /
                            ("orvane_upload_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::current_path(folder);
    setenv("ORVANE_DATA_DIR", folder.c_str(), 1);
    // These servers are plain HTTP, as a study server without TLS is.
    setenv("ORVANE_UPLOAD_PLAIN_HTTP", "on", 1);
    unsetenv("ORVANE_UPLOAD_PIN");
    UseStudyServer("s3cret&pass");
    phone_.own.deviceIdHex.Set(kDevice);
    fieldStudy_ = std::make_unique<fieldstudy::FieldStudy>(phone_, platform::ReadSettings());
    fieldStudy_->CreateLoggingMutex();
  }

  static void UseStudyServer(const std::string& password) {
    setenv("ORVANE_UPLOAD_HOST", (kStudyHost + ":" + std::to_string(kStudyPort)).c_str(), 1);
    setenv("ORVANE_UPLOAD_PASSWORD", password.c_str(), 1);
  }
  static void UseAnswerServer(const std::string& answer) {
    answer_ = answer;
    setenv("ORVANE_UPLOAD_PASSWORD", "s3cret&pass", 1);
    setenv("ORVANE_UPLOAD_HOST", (kAnswerHost + ":" + std::to_string(kAnswerPort)).c_str(), 1);
  }
  static std::string Stored(const std::string& log) { return ReadFile((storeDir_ / (kDevice + "_" + log + ".txt")).string()); }

  // Runs an upload and returns what it printed.
  static std::string UploadPrinting(fieldstudy::UploadMember member, bool* accepted) {
    ::testing::internal::CaptureStdout();
    *accepted = fieldstudy::UploadLogFile(platform::ReadSettings(), member);
    return ::testing::internal::GetCapturedStdout();
  }

  // The phone whose field study the tests drive.
  core::PhoneState phone_;
  std::unique_ptr<fieldstudy::FieldStudy> fieldStudy_;  // made with the settings of each test
  static fs::path storeDir_;
  static ChildProcess* study_;
  static httplib::Server* answerServer_;
  static std::thread* answerThread_;
  static std::string answer_;
  static std::string lastBody_;  // guarded by bodyMutex_: the server's thread writes it
  static std::mutex bodyMutex_;
};

fs::path Upload::storeDir_;
ChildProcess* Upload::study_ = nullptr;
httplib::Server* Upload::answerServer_ = nullptr;
std::thread* Upload::answerThread_ = nullptr;
std::string Upload::answer_;
std::string Upload::lastBody_;
std::mutex Upload::bodyMutex_;

TEST_F(Upload, AcceptedUploadsMoveTheFileToItsDatedName) {
  const std::string data = kDevice + ", a&b=c, odd\r\nsecond line & more=\r\n";
  Write("calllog.txt", data);
  bool accepted = false;
  EXPECT_EQ(UploadPrinting(fieldstudy::UploadMember::CallLog, &accepted), "");
  EXPECT_TRUE(accepted);
  EXPECT_FALSE(fs::exists("calllog.txt"));
  const auto dated = Dated("calllog");
  ASSERT_EQ(dated.size(), 1u);
  EXPECT_EQ(ReadFile(dated[0].string()), data);
  EXPECT_EQ(Stored("calllog"), data) << "the bytes arrive unchanged after &data=";
}

TEST_F(Upload, AMegabyteCallLogGoesInOneTryByteForByte) {
  // About 3,400 unsent lines, as a phone off the network for weeks collects them.
  const std::string device = "4F52564E504335353535";
  std::string data;
  for (int line = 0; data.size() < 1'000'000; ++line) {
    data += device + ", outgoing, missed, Ann & Bo=\xD0\x91\xD0\xBE%20, 1206333" + std::to_string(1000 + line % 9000) +
            ", 203.0.113.7, 192.168.1.20, , caller+" + std::to_string(line) +
            ", null, 2026-12-15 10:00:00, null, null, null, null, null, null, 0, 0.00, 0.00, 0.00, null, null, null, "
            "null, 100, null\r\n";
  }
  Write("calllog.txt", data);
  bool accepted = false;
  EXPECT_EQ(UploadPrinting(fieldstudy::UploadMember::CallLog, &accepted), "");
  EXPECT_TRUE(accepted);
  EXPECT_FALSE(fs::exists("calllog.txt"));
  const std::string stored = ReadFile((storeDir_ / (device + "_calllog.txt")).string());
  EXPECT_EQ(stored.size(), data.size());
  EXPECT_TRUE(stored == data) << "stored byte for byte";
}

TEST_F(Upload, RefusedUploadsKeepTheFileForTheNextOne) {
  const std::string first = kDevice + ", first\r\n";
  Write("iplog.txt", first);
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string printed;
  } cases[] = {
      {"wrong password", [] { UseStudyServer("guess"); }, "PHP script failed (0)\n"},
      {"capital letter", [] { UseAnswerServer("Success"); }, "PHP script failed (0)\n"},
      {"leading blanks", [] { UseAnswerServer("  success"); }, "PHP script failed (0)\n"},
      {"server down", [] { setenv("ORVANE_UPLOAD_HOST", "127.0.0.62:18062", 1); }, "HTTP SendRequest(POST) failed (7)\n"},
      {"no server set", [] { setenv("ORVANE_UPLOAD_HOST", "", 1); }, "HTTP Connection failed (3)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    bool accepted = true;
    EXPECT_EQ(UploadPrinting(fieldstudy::UploadMember::IpLog, &accepted), c.printed);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(ReadFile("iplog.txt"), first);
  }
  {
    std::lock_guard<std::mutex> lock(bodyMutex_);
    EXPECT_EQ(lastBody_, "passwd=s3cret&pass&data=" + first) << "the body as the study server expects it";
  }

  UseAnswerServer("success and more");
  bool accepted = false;
  UploadPrinting(fieldstudy::UploadMember::IpLog, &accepted);
  EXPECT_TRUE(accepted) << "an answer that begins with success is accepted";
  Write("iplog.txt", first);
  std::ofstream("iplog.txt", std::ios::binary | std::ios::app) << kDevice << ", later\r\n";
  UseStudyServer("s3cret&pass");
  UploadPrinting(fieldstudy::UploadMember::IpLog, &accepted);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(Stored("iplog"), first + kDevice + ", later\r\n") << "the refused lines go with the next upload";
}

TEST_F(Upload, MissingAndEmptyFilesFailFirst) {
  bool accepted = true;
  EXPECT_EQ(UploadPrinting(fieldstudy::UploadMember::ProgramLog, &accepted), "Opening programlog.txt failed (2)\n");
  EXPECT_FALSE(accepted);
  Write("programlog.txt", "");
  EXPECT_EQ(UploadPrinting(fieldstudy::UploadMember::ProgramLog, &accepted), "programlog.txt is empty\n");
  EXPECT_FALSE(accepted);
}

TEST_F(Upload, NothingIsSentDuringACall) {
  Write("calllog.txt", kDevice + ", during a call\r\n");
  core::Put(phone_.call.up, true);
  ::testing::internal::CaptureStdout();
  fieldStudy_->FieldStudyPass();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists("calllog.txt"));
  EXPECT_TRUE(Dated("calllog").empty());
  EXPECT_EQ(printed, "") << "not even tried";
}

TEST_F(Upload, SamplingPassesSendTheLastRunThenRecordThisOne) {
  const std::string lastRun = kDevice + ", 2026-12-14 08:00:00, 2026-12-14 09:00:00\r\n";
  Write("programlog.txt", lastRun);
  fieldStudy_->RecordRunStart(fieldstudy::LocalNow());
  ::testing::internal::CaptureStdout();
  fieldStudy_->SamplingPass(fieldstudy::LocalNow());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const auto dated = Dated("programlog");
  ASSERT_EQ(dated.size(), 1u) << printed;
  EXPECT_EQ(ReadFile(dated[0].string()), lastRun);
  const std::string thisRun = ReadFile("programlog.txt");
  EXPECT_EQ(std::count(thisRun.begin(), thisRun.end(), '\n'), 1);
  EXPECT_EQ(thisRun.rfind(kDevice + ", ", 0), 0u);
  EXPECT_EQ(ReadFile("iplog.txt").find(kDevice + ", 1, disconnected, "), 0u);

  // The address becomes known: one line with flag 0; unchanged: nothing more.
  phone_.own.publicIp.Set("203.0.113.7");
  phone_.own.localIp.Set("192.168.1.20");
  fieldStudy_->SamplingPass(fieldstudy::LocalNow());
  fieldStudy_->SamplingPass(fieldstudy::LocalNow());
  const std::string ip = ReadFile("iplog.txt");
  EXPECT_EQ(std::count(ip.begin(), ip.end(), '\n'), 2);
  EXPECT_NE(ip.find(kDevice + ", 0, 203.0.113.7, "), std::string::npos) << ip;
  EXPECT_EQ(ReadFile("programlog.txt").size(), thisRun.size()) << "later passes update the run's line in place";
}

TEST_F(Upload, ARunStartedDuringACallDoesNotSendItsProgramLogLater) {
  const std::string lastRun = kDevice + ", 2026-12-14 08:00:00, 2026-12-14 09:00:00\r\n";
  Write("programlog.txt", lastRun);
  fieldStudy_->RecordRunStart(fieldstudy::LocalNow());
  core::Put(phone_.call.up, true);
  ::testing::internal::CaptureStdout();
  fieldStudy_->SamplingPass(fieldstudy::LocalNow());
  core::Put(phone_.call.up, false);
  fieldStudy_->SamplingPass(fieldstudy::LocalNow());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no upload was tried";
  EXPECT_TRUE(Dated("programlog").empty());
  const std::string file = ReadFile("programlog.txt");
  EXPECT_EQ(file.rfind(lastRun, 0), 0u) << "the last run's line stays for a later run";
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
}

// No file may grow beyond its size now, as on a full disk (the process's file size limit, with
// the signal that would end the process ignored); lifted again when the scope ends.
class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullDisk() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

// The data folder is full: this run's program-log line cannot be written, and the last run's line
// is not rewritten with this run's time (before, each pass overwrote it); a call-log line waits in
// memory. With space again, both are written and the earlier lines stay as they were.
TEST_F(Upload, AFullDiskLeavesEarlierLinesAsTheyWere) {
  const std::string lastRun = kDevice + ", 2026-12-01 10:00:00, 2026-12-01 11:00:00\r\n";
  const std::string lastCall = kDevice + ", an earlier call\r\n";
  Write("programlog.txt", lastRun);
  Write("calllog.txt", lastCall);
  fieldStudy_->RecordRunStart(fieldstudy::LocalNow());
  core::Put(phone_.call.up, true);  // no upload moves the files away meanwhile
  {
    FullDisk full(lastRun.size());
    fieldStudy_->SamplingPass(fieldstudy::LocalNow());
    fieldStudy_->SamplingPass(fieldstudy::LocalNow());
    fieldStudy_->Calls().Write("outgoing", "missed", "Bob", fieldstudy::CallLogPeer{"12063335678", "198.51.100.9", "Bob"});
    EXPECT_EQ(ReadFile("programlog.txt"), lastRun) << "the last run's line as it was";
    EXPECT_EQ(ReadFile("calllog.txt"), lastCall) << "no half line";
  }
  EXPECT_NE(core::DiagnosticLogText().find("[log] a line of programlog.txt could not be written"), std::string::npos);
  fieldStudy_->SamplingPass(fieldstudy::LocalNow());
  const std::string program = ReadFile("programlog.txt");
  EXPECT_EQ(program.rfind(lastRun, 0), 0u);
  EXPECT_EQ(std::count(program.begin(), program.end(), '\n'), 2) << "this run's line, once there is space";
  const std::string calls = ReadFile("calllog.txt");
  EXPECT_EQ(calls.rfind(lastCall, 0), 0u);
  EXPECT_NE(calls.find(", outgoing, missed, "), std::string::npos) << "the waiting call-log line is written";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2);
  core::Put(phone_.call.up, false);
}


// A real orvane-study serving HTTPS with a certificate of its own (made here with the openssl
// program, as the README says), and the phone's uploads pinned to its key.
class TlsUpload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::path(::testing::TempDir()) / "orvane_study_tls";
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "store");
    ASSERT_TRUE(MakeCertificate("study")) << "openssl could not make the certificate";
    ASSERT_TRUE(MakeCertificate("other"));
    pin_ = PinOf("study");
    otherPin_ = PinOf("other");
    ASSERT_EQ(pin_.rfind("sha256//", 0), 0u) << pin_;
    const char* bin = std::getenv("ORVANE_STUDY_BIN");
    study_ = new ChildProcess({bin != nullptr ? bin : "orvane-study", "--bind", kTlsHost, "--port", std::to_string(kTlsPort),
                               "--dir", (folder_ / "store").string(), "--cert", (folder_ / "study.crt").string(), "--key",
                               (folder_ / "study.key").string()},
                              {{"ORVANE_STUDY_PASSWORD", "s3cret&pass"}}, (folder_ / "study.log").string());
    for (int i = 0; i < 200 && ReadFile((folder_ / "study.log").string()).find("(HTTPS)") == std::string::npos; ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }
  static void TearDownTestSuite() { delete study_; }

  void SetUp() override {
    const fs::path data = folder_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(data);
    fs::create_directories(data);
    fs::current_path(data);
    setenv("ORVANE_DATA_DIR", data.c_str(), 1);
    setenv("ORVANE_UPLOAD_HOST", (kTlsHost + ":" + std::to_string(kTlsPort)).c_str(), 1);
    setenv("ORVANE_UPLOAD_PASSWORD", "s3cret&pass", 1);
    unsetenv("ORVANE_UPLOAD_PLAIN_HTTP");
    Write("calllog.txt", kDevice + ", the call of a private person\r\n");
  }

  static bool MakeCertificate(const std::string& name) { return testing_support::MakeCertificate(folder_, name, kTlsHost); }
  static std::string PinOf(const std::string& name) { return testing_support::PinOf(folder_, name); }
  static std::string Stored() { return ReadFile((folder_ / "store" / (kDevice + "_calllog.txt")).string()); }
  static std::string UploadPrinting(bool* accepted) {
    ::testing::internal::CaptureStdout();
    *accepted = fieldstudy::UploadLogFile(platform::ReadSettings(), fieldstudy::UploadMember::CallLog);
    return ::testing::internal::GetCapturedStdout();
  }

  static inline const std::string kTlsHost = "127.0.0.66";  // the study server test has .63
  static constexpr int kTlsPort = 18063;
  static fs::path folder_;
  static std::string pin_, otherPin_;
  static ChildProcess* study_;
};

fs::path TlsUpload::folder_;
std::string TlsUpload::pin_;
std::string TlsUpload::otherPin_;
ChildProcess* TlsUpload::study_ = nullptr;

TEST_F(TlsUpload, AnUploadToThePinnedKeyIsStored) {
  setenv("ORVANE_UPLOAD_PIN", pin_.c_str(), 1);
  bool accepted = false;
  EXPECT_EQ(UploadPrinting(&accepted), "");
  EXPECT_TRUE(accepted);
  EXPECT_EQ(Stored(), kDevice + ", the call of a private person\r\n");
}

TEST_F(TlsUpload, AServerWhoseKeyIsNotThePinnedOneGetsNothing) {
  fs::remove(folder_ / "store" / (kDevice + "_calllog.txt"));
  setenv("ORVANE_UPLOAD_PIN", otherPin_.c_str(), 1);
  const size_t logged = ReadFile((folder_ / "study.log").string()).size();
  bool accepted = true;
  const std::string printed = UploadPrinting(&accepted);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(printed, "HTTP SendRequest(POST) failed (90)\n");
  EXPECT_EQ(Stored(), "") << "nothing of the upload reached the server";
  EXPECT_TRUE(fs::exists("calllog.txt")) << "the log stays for the next upload";
  EXPECT_EQ(ReadFile((folder_ / "study.log").string()).find("upload of", logged), std::string::npos);
}

TEST_F(TlsUpload, PlainHttpIsRefusedUnlessTheSettingsAllowIt) {
  // The plain study server of the other tests' kind: the phone speaks TLS to it and gets nowhere.
  const fs::path plainStore = folder_ / "plain_store";
  ChildProcess plain({std::getenv("ORVANE_STUDY_BIN") != nullptr ? std::getenv("ORVANE_STUDY_BIN") : "orvane-study", "--bind",
                      "127.0.0.64", "--port", "18064", "--dir", plainStore.string()},
                     {{"ORVANE_STUDY_PASSWORD", "s3cret&pass"}}, (folder_ / "plain.log").string());
  for (int i = 0; i < 200 && ReadFile((folder_ / "plain.log").string()).find("orvane-study on") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  setenv("ORVANE_UPLOAD_HOST", "127.0.0.64:18064", 1);
  bool accepted = true;
  UploadPrinting(&accepted);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(fs::exists(plainStore / (kDevice + "_calllog.txt")));
  setenv("ORVANE_UPLOAD_PLAIN_HTTP", "on", 1);
  EXPECT_EQ(UploadPrinting(&accepted), "");
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(fs::exists(plainStore / (kDevice + "_calllog.txt")));
}

}  // namespace
