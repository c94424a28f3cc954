/*
 * Carries a typed notice from whichever layer posts it to the one installed handler, or to the
 * diagnostic log when there is none. The handler is a single atomic pointer, so posting takes no
 * lock here. NoticeName supplies the words for the log line.
 */
#include "core/notice.h"

#include <atomic>

#include "core/diagnostic_log.h"

namespace core {
namespace {

// Process-wide: the layers that post notices know no phone; main installs the one handler.
std::atomic<NoticeHandler> g_noticeHandler{nullptr};

}  // namespace

// Each enumerator has a case and there is no default, so a compiler that checks switches over
// enums can warn when a new kind is left out. The return after the switch serves a value outside
// the enumeration. The names are string literals and stay valid for the whole run.
const char* NoticeName(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::SocketLibraryFailed: return "SocketLibraryFailed";
    case NoticeKind::SocketVersionWrong: return "SocketVersionWrong";
    case NoticeKind::TcpSocketInvalid: return "TcpSocketInvalid";
    case NoticeKind::TcpBindFailed: return "TcpBindFailed";
    case NoticeKind::TcpListenFailed: return "TcpListenFailed";
    case NoticeKind::UdpSocketInvalid: return "UdpSocketInvalid";
    case NoticeKind::UdpBindFailed: return "UdpBindFailed";
    case NoticeKind::UdpBufferFailed: return "UdpBufferFailed";
    case NoticeKind::ControlBufferFailed: return "ControlBufferFailed";
    case NoticeKind::EncodedVideoBufferFailed: return "EncodedVideoBufferFailed";
    case NoticeKind::VideoSendBufferFailed: return "VideoSendBufferFailed";
    case NoticeKind::UdpThreadFailed: return "UdpThreadFailed";
    case NoticeKind::ControlThreadFailed: return "ControlThreadFailed";
    case NoticeKind::UnknownFirstByte: return "UnknownFirstByte";
    case NoticeKind::UndefinedUdpMessageType: return "UndefinedUdpMessageType";
    case NoticeKind::UndefinedTcpMessageType: return "UndefinedTcpMessageType";
    case NoticeKind::UndefinedReceivingData: return "UndefinedReceivingData";
    case NoticeKind::KeepAliveSendFailed: return "KeepAliveSendFailed";
    case NoticeKind::SetupMessageSendFailed: return "SetupMessageSendFailed";
    case NoticeKind::EncoderParametersUndefined: return "EncoderParametersUndefined";
    case NoticeKind::EncoderInitFailed: return "EncoderInitFailed";
    case NoticeKind::GraphAlreadyBuilt: return "GraphAlreadyBuilt";
    case NoticeKind::FilterGraphCreateFailed: return "FilterGraphCreateFailed";
    case NoticeKind::EncoderCreateFailed: return "EncoderCreateFailed";
    case NoticeKind::DecoderCreateFailed: return "DecoderCreateFailed";
    case NoticeKind::GraphAbnormalEnd: return "GraphAbnormalEnd";
    case NoticeKind::PictureBufferFailed: return "PictureBufferFailed";
    case NoticeKind::VideoWindowPlacementFailed: return "VideoWindowPlacementFailed";
    case NoticeKind::GraphDebugCode: return "GraphDebugCode";
    case NoticeKind::VideoDataLengthZero: return "VideoDataLengthZero";
    case NoticeKind::VideoDataLengthMismatch: return "VideoDataLengthMismatch";
  }
  return "unknown notice";
}

// Release pairs with the acquire in PostNotice: a thread that sees the handler also sees what the
// installer wrote before storing it. A later call replaces the handler, and nullptr brings back
// the log line.
void InstallNoticeHandler(NoticeHandler handler) { g_noticeHandler.store(handler, std::memory_order_release); }

void PostNotice(NoticeKind kind, std::string detail) {
  const Notice notice{kind, std::move(detail)};
  // Loaded once, so the pointer tested is the one called. The handler runs on the posting thread,
  // and the notice lives only until PostNotice returns; a handler that passes it on must copy it.
  if (NoticeHandler handler = g_noticeHandler.load(std::memory_order_acquire)) {
    handler(notice);
    return;
  }
  // Reads notice.detail, because the parameter has been moved from.
  DiagnosticLog("[notice] %s %s\n", NoticeName(kind), notice.detail.c_str());
}

}  // namespace core
