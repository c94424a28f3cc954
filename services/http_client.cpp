/*
 * Makes one blocking HTTP request a call through libcurl. HttpExchange and HttpPost both end in
 * Perform, which sets up a handle of its own, gathers the answer through KeepAnswer and turns a
 * failed transfer into a stage with StageOf. They differ in HTTP version and in a too long answer,
 * which fails the first and is shortened for the second. Calls share nothing but libcurl's
 * one-time initialisation.
 */
#include "services/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace services {
namespace {

constexpr size_t kAnswerBytes = 1024;
constexpr long kTimeoutSeconds = 60;

// Where an answer goes: at most limit bytes; a longer one stops the transfer.
struct AnswerSink {
  std::string* answer;
  size_t limit;
  bool cut;  // stop at the limit instead of failing
};

// libcurl takes a return other than the bytes offered as a write error and ends the transfer. With
// a limit of 1024, 1000 bytes kept and 100 arriving, there is room for 24: with cut set those are
// kept and 100 is returned, so the transfer runs on, otherwise 0 fails it.
size_t KeepAnswer(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<AnswerSink*>(target);
  const size_t bytes = size * count;
  const size_t room = sink->limit - std::min(sink->limit, sink->answer->size());
  if (bytes > room && !sink->cut) return 0;
  sink->answer->append(data, std::min(bytes, room));
  return bytes;
}

HttpStage StageOf(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
      return HttpStage::Connect;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
    case CURLE_GOT_NOTHING:
      return HttpStage::Read;
    // Takes every code not named above, a timeout among them.
    default:
      return HttpStage::SendRequest;
  }
}

// One request; userAgent empty for libcurl's own; cutAnswer keeps the answer's first bytes
// instead of failing on a longer one.
HttpExchangeResult Perform(const HttpCall& call, const std::string& userAgent, long httpVersion, bool cutAnswer) {
  // Process-wide: libcurl is initialised once for the process.
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpExchangeResult result;
  if (call.hostAndPort.empty()) {
    result.failedAt = HttpStage::Connect;
    result.errorCode = CURLE_URL_MALFORMAT;
    return result;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.failedAt = HttpStage::Open;
    result.errorCode = CURLE_FAILED_INIT;
    return result;
  }
  curl_slist* headers = nullptr;
  for (const std::string& line : call.headerLines) headers = curl_slist_append(headers, line.c_str());
  const HttpTransport& transport = call.transport;
  const std::string url = (transport.plain ? "http://" : "https://") + call.hostAndPort + call.target;
  AnswerSink sink{&result.answer, call.maxAnswerBytes, cutAnswer};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, httpVersion);
  if (!userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (call.method == "POST" || call.method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
    // libcurl keeps only a pointer to the body, so call must outlive the transfer. The explicit
    // size lets the body hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  // A PUT is set up as a POST and only its method name is replaced here. Other methods, such as
  // DELETE, go out without call.body.
  if (call.method != "GET" && call.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepAnswer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, call.timeoutSeconds);
  // Keeps libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, transport.plain ? "http" : "https");
  if (!transport.plain && !transport.pinnedKey.empty()) {
    // The pinned key is what is trusted: the certificate around it is the server's own.
    curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, transport.pinnedKey.c_str());
    // Both checks go off only where a pin is set; without one libcurl's defaults, which check the
    // certificate and host name, stay in force.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    result.failedAt = StageOf(code);
    result.errorCode = code;
    // Part of an answer may have arrived before the failure; callers get none of it.
    result.answer.clear();
  } else {
    // A status such as 404 is still a completed exchange, so failedAt is left alone.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  }
  // The handle uses this list without copying it, so it can be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace

HttpExchangeResult HttpExchange(const HttpCall& call) {
  return Perform(call, "", CURL_HTTP_VERSION_1_1, false);
}

HttpPostResult HttpPost(const std::string& hostAndPort, const std::string& path, const std::string& userAgent,
                        const std::string& headerLine, const std::string& body, const HttpTransport& transport) {
  HttpCall call;
  call.method = "POST";
  call.hostAndPort = hostAndPort;
  call.target = path;
  call.headerLines = {headerLine};
  call.body = body;
  call.transport = transport;
  call.maxAnswerBytes = kAnswerBytes;
  call.timeoutSeconds = kTimeoutSeconds;
  HttpExchangeResult done = Perform(call, userAgent, CURL_HTTP_VERSION_1_0, true);
  // The HTTP status is not passed on: a server's refusal shows only in the answer's text.
  return {done.failedAt, done.errorCode, std::move(done.answer)};
}

}  // namespace services
