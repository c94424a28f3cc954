// One HTTPS (or, when the settings allow it, HTTP) request through libcurl: the study-server
// uploads (HttpPost) and the sign-mail requests (HttpExchange).
//
// Any thread may call them; each call has its own connection. Bodies are sent as given and never
// logged: an upload's holds the upload password.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace services {

// Where an upload stopped, in the order of its steps.
enum class HttpStage { Done, Open, Connect, OpenRequest, SendRequest, Read };

struct HttpPostResult {
  HttpStage failedAt = HttpStage::Done;
  long errorCode = 0;   // the library's error code of the failing step
  std::string answer;   // the first bytes of the answer body
};

// How the POST reaches the server: over TLS (the default), the server's key checked against the
// pinned one when there is one (a study server's certificate is its own, signed by nobody), else
// against the system's certificate authorities; over plain HTTP only when plain says so.
struct HttpTransport {
  bool plain = false;
  std::string pinnedKey;  // "sha256//BASE64", libcurl's form
};

// An HTTP/1.0 POST to hostAndPort ("host" or "host:port", port 80 or 443 by default) at path,
// with the user agent, the one extra header line and the body. The answer always comes from the
// server: nothing is cached. A server whose key is not the pinned one fails as a connection that
// cannot be made does (at the send step, as the TLS handshake comes first), before any of the body
// is sent.
HttpPostResult HttpPost(const std::string& hostAndPort, const std::string& path, const std::string& userAgent,
                        const std::string& headerLine, const std::string& body, const HttpTransport& transport);

// A request of any method, with header lines of its own, and an answer of at most maxAnswerBytes
// (a longer one fails at the read step). HTTP/1.1; the status is the server's (0 when none came).
struct HttpCall {
  std::string method = "GET";
  std::string hostAndPort;
  std::string target;  // the path and query
  std::vector<std::string> headerLines;
  std::string_view body;
  HttpTransport transport;
  size_t maxAnswerBytes = 1024;
  long timeoutSeconds = 60;
};
struct HttpExchangeResult {
  HttpStage failedAt = HttpStage::Done;
  long errorCode = 0;
  long status = 0;
  std::string answer;
};
HttpExchangeResult HttpExchange(const HttpCall& call);

}  // namespace services
