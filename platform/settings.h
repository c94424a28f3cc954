// Settings of the phone, read from the environment once per call.
//
// Every thread may call these; each call reads the environment afresh and returns a copy,
// so nothing is shared. The names and defaults are fixed: tests and scripts rely on them.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct Settings {
  std::string directoryAddress;  // ORVANE_DIRECTORY_ADDRESS, default "127.0.0.1"
  uint16_t directoryPort;        // ORVANE_DIRECTORY_PORT, default 8238
  std::string uploadHost;        // ORVANE_UPLOAD_HOST, "host" or "host:port"
  std::string uploadPassword;    // ORVANE_UPLOAD_PASSWORD: never logged or shown
  std::string uploadPin;         // ORVANE_UPLOAD_PIN: "sha256//" and the base64 hash of the study
                                 // server's public key; empty: the system's certificate authorities
  bool uploadPlainHttp;          // ORVANE_UPLOAD_PLAIN_HTTP: "on" lets the uploads go over plain
                                 // HTTP, to a study server without TLS; off by default
  std::string mailHost;          // ORVANE_MAIL_HOST: the sign-mail server, "host:port"; empty: no sign mail
  std::string mailPin;           // ORVANE_MAIL_PIN: the mail server's key pinned as uploadPin is
  std::string directoryKey;      // ORVANE_DIRECTORY_KEY: the directory server's public signing key (64
                                 // hexadecimal digits) that its key answers must carry; empty: unchecked
  std::string bindAddress;       // ORVANE_BIND_ADDRESS, default "0.0.0.0"
  std::string camera;            // ORVANE_CAMERA: empty (first V4L2 device), "test" or "file:PATH"
  std::string audioDevice;       // ORVANE_AUDIO_DEVICE, default "default"
  std::string configDir;         // ORVANE_CONFIG_DIR, default $XDG_CONFIG_HOME/orvane or ~/.config/orvane
  std::string dataDir;           // ORVANE_DATA_DIR, default ~/Documents/Personal/Orvane
  std::string uiLogPath;         // ORVANE_UI_LOG: empty when none
  std::string autoAnswer;        // ORVANE_AUTO_ANSWER: empty when boxes are shown
  std::string diagnosticFile;    // ORVANE_DIAGNOSTIC_FILE: empty when none
  std::string sipAddress;        // ORVANE_SIP_ADDRESS: "ip:port" where SIP calls are taken and
                                 // placed from; empty: no SIP calls
  std::string sipMediaPorts;     // ORVANE_SIP_MEDIA_PORTS: "first-last", the RTP ports of SIP calls
                                 // (default 40000-40999)
  std::string sipAccount;        // ORVANE_SIP_ACCOUNT: the SIP account's address (sip:alice@example.org);
                                 // empty: no account. Its password is the first line of the owner-only
                                 // file "sip_password" in the configuration folder
  std::string sipRegistrar;      // ORVANE_SIP_REGISTRAR: default the account's domain (sip:example.org)
  std::string sipUser;           // ORVANE_SIP_USER: the user name the service asks for; default the
                                 // account's user
  bool sipPrivateOnly;           // ORVANE_SIP_PRIVATE_ONLY: "on" refuses SIP calls whose media would
                                 // not be SRTP, either way; off by default
  bool extensions;               // ORVANE_EXTENSIONS: Orvane's own messages between Orvane phones,
                                 // on unless "off"
};

Settings ReadSettings();

// A port text that is not a whole number from 1 to 65535 gives the fallback.
uint16_t ParsePort(const std::string& text, uint16_t fallback);

}  // namespace platform
