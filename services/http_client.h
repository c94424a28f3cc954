// One HTTP POST, through libcurl: the study-server uploads.
//
// Any thread may call it; each call has its own connection. The body is sent as given and is
// never logged: it holds the upload password.
#pragma once

#include <string>

namespace platform {

// Where an upload stopped, in the order of its steps.
enum class HttpStage { Done, Open, Connect, OpenRequest, SendRequest, Read };

struct HttpPostResult {
  HttpStage failedAt = HttpStage::Done;
  long errorCode = 0;   // the library's error code of the failing step
  std::string answer;   // the first bytes of the answer body
};

// An HTTP/1.0 POST to hostAndPort ("host" or "host:port", port 80 by default) at path, with
// the user agent, the one extra header line and the body. The answer always comes from the
// server: nothing is cached.
HttpPostResult HttpPost(const std::string& hostAndPort, const std::string& path, const std::string& userAgent,
                        const std::string& headerLine, const std::string& body);

}  // namespace platform
