// What the layers below app/ have to tell the person, as data: a typed notice posted as a
// streaming element posts on a bus, never a box. app/ installs the one handler, which decides
// whether a box shows, its text and its caption.
//
// Any thread may post; posting never waits for a person (the handler only hands a box to the GUI
// thread). The handler is installed once at start-up, before the threads that post; without one a
// notice becomes a diagnostic line.
#pragma once

#include <cstdint>
#include <string>

namespace core {

enum class NoticeKind : uint8_t {
  // The network's start.
  SocketLibraryFailed,
  SocketVersionWrong,
  TcpSocketInvalid,
  TcpBindFailed,
  TcpListenFailed,
  UdpSocketInvalid,
  UdpBindFailed,
  UdpBufferFailed,
  ControlBufferFailed,
  EncodedVideoBufferFailed,
  VideoSendBufferFailed,
  UdpThreadFailed,
  ControlThreadFailed,
  // What the network received or could not send. detail: the first bytes (UnknownFirstByte), the
  // message's name (SetupMessageSendFailed).
  UnknownFirstByte,
  UndefinedUdpMessageType,
  UndefinedTcpMessageType,
  UndefinedReceivingData,
  KeepAliveSendFailed,
  SetupMessageSendFailed,
  // The call's media. detail: the result code and where (GraphDebugCode), the two lengths
  // (VideoDataLengthMismatch).
  EncoderParametersUndefined,
  EncoderInitFailed,
  GraphAlreadyBuilt,
  FilterGraphCreateFailed,
  EncoderCreateFailed,
  DecoderCreateFailed,
  GraphAbnormalEnd,
  VideoWindowPlacementFailed,
  PictureBufferFailed,
  GraphDebugCode,
  VideoDataLengthZero,
  VideoDataLengthMismatch,
};

struct Notice {
  NoticeKind kind;
  std::string detail;

  friend bool operator==(const Notice&, const Notice&) = default;
};

// A name for logs and tests.
const char* NoticeName(NoticeKind kind);

using NoticeHandler = void (*)(const Notice&);
void InstallNoticeHandler(NoticeHandler handler);
void PostNotice(NoticeKind kind, std::string detail = {});

}  // namespace core
