#include "services/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace platform {
namespace {

constexpr size_t kAnswerBytes = 1024;
constexpr long kTimeoutSeconds = 60;

size_t KeepAnswer(char* data, size_t size, size_t count, void* target) {
  auto* answer = static_cast<std::string*>(target);
  const size_t bytes = size * count;
  if (answer->size() < kAnswerBytes) answer->append(data, std::min(bytes, kAnswerBytes - answer->size()));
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
    default:
      return HttpStage::SendRequest;
  }
}

}  // namespace

HttpPostResult HttpPost(const std::string& hostAndPort, const std::string& path, const std::string& userAgent,
                        const std::string& headerLine, const std::string& body, const HttpTransport& transport) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpPostResult result;
  if (hostAndPort.empty()) {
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
  curl_slist* headers = curl_slist_append(nullptr, headerLine.c_str());
  const std::string url = (transport.plain ? "http://" : "https://") + hostAndPort + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepAnswer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, transport.plain ? "http" : "https");
  if (!transport.plain && !transport.pinnedKey.empty()) {
    // The pinned key is what is trusted: the certificate around it is the server's own.
    curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, transport.pinnedKey.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    result.failedAt = StageOf(code);
    result.errorCode = code;
    result.answer.clear();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace platform
