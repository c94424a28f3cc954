/*
 * Turns a posted notice into the text and caption of a message box and hands that box to the UI.
 * One switch on the notice's kind chooses fixed wording, or wording built around the notice's
 * detail text. The handler passes the result on unchanged, while start-up calls the same lookup
 * and shows the boxes itself, so both give a problem the same words. No state is kept between
 * notices.
 */
#include "app/notices.h"

#include "ui/ui.h"

namespace app {
namespace {

using core::NoticeKind;

const std::string kUdpSocket = "UDP Socket";
const std::string kTcpSocket = "TCP Socket";

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added without wording. A caption of nullopt means that none is chosen here.
NoticeBox BoxFor(const core::Notice& notice) {
  switch (notice.kind) {
    case NoticeKind::SocketLibraryFailed: return {"WSAStartup Error", std::nullopt};
    case NoticeKind::SocketVersionWrong: return {"wVersion Error", std::nullopt};
    case NoticeKind::TcpSocketInvalid: return {"Invalid TCP Socket", std::nullopt};
    case NoticeKind::TcpBindFailed: return {"TCP Binding Error", std::nullopt};
    case NoticeKind::TcpListenFailed: return {"TCP Listen Error", std::nullopt};
    case NoticeKind::UdpSocketInvalid: return {"Invalid UDP Socket", std::nullopt};
    case NoticeKind::UdpBindFailed: return {"UDP Binding Error", std::nullopt};
    case NoticeKind::UdpBufferFailed: return {"Cannot allocate UDP data reception buffer", std::nullopt};
    case NoticeKind::ControlBufferFailed: return {"Cannot allocate TCP data reception buffer", std::nullopt};
    case NoticeKind::EncodedVideoBufferFailed: return {"Cannot allocate encoded video buffer", std::nullopt};
    case NoticeKind::VideoSendBufferFailed: return {"Cannot allocate data xmit buffer", std::nullopt};
    case NoticeKind::UdpThreadFailed: return {"Cannot create UDP thread", std::nullopt};
    case NoticeKind::ControlThreadFailed: return {"Cannot create TCP control thread", std::nullopt};
    // The detail is the whole text here, so whoever posts this kind must fill it in; an empty
    // detail gives a box without words.
    case NoticeKind::UnknownFirstByte: return {notice.detail, kUdpSocket};
    case NoticeKind::UndefinedUdpMessageType: return {"Undefined Message Type", kUdpSocket};
    case NoticeKind::UndefinedTcpMessageType: return {"Undefined Message Type", kTcpSocket};
    case NoticeKind::UndefinedReceivingData: return {"Undefined Receiving Data", kTcpSocket};
    case NoticeKind::KeepAliveSendFailed: return {"KeepAlive Sending Error", std::string("KEEPALIVE")};
    // The detail names the message that failed: "Invite" becomes "Invite Sending Error".
    case NoticeKind::SetupMessageSendFailed: return {notice.detail + " Sending Error", std::string("ERROR")};
    case NoticeKind::EncoderParametersUndefined: return {"Undefined Encoder Parameters", std::nullopt};
    case NoticeKind::EncoderInitFailed: return {"Init Encoder Error", std::nullopt};
    case NoticeKind::GraphAlreadyBuilt: return {"why?????", std::nullopt};
    case NoticeKind::FilterGraphCreateFailed: return {"Create[Filter] Error", std::nullopt};
    case NoticeKind::EncoderCreateFailed: return {"Could not create H.264 Encoder.", std::nullopt};
    case NoticeKind::DecoderCreateFailed: return {"Could not create H.264 Decoder.", std::nullopt};
    case NoticeKind::GraphAbnormalEnd: return {"Abnormal End", std::nullopt};
    case NoticeKind::PictureBufferFailed: return {"Cannot allocate decoded picture buffer", std::nullopt};
    case NoticeKind::VideoWindowPlacementFailed: return {"Set Window Param Error", std::nullopt};
    case NoticeKind::GraphDebugCode: return {notice.detail, std::string("DEBUGGING")};
    case NoticeKind::VideoDataLengthZero: return {"[Rx] Data Length is zero", std::nullopt};
    case NoticeKind::VideoDataLengthMismatch: return {"[Rx] Data Length Error " + notice.detail, std::nullopt};
  }
  // Reached by a kind that has no case above: its name stands in as the text, so the box still
  // identifies the problem.
  return {core::NoticeName(notice.kind), std::nullopt};
}

// Only the notice arrives here, not a phone or its Ui, hence the form of Inform that takes
// neither.
void InformOfNotice(const core::Notice& notice) {
  NoticeBox box = BoxFor(notice);
  ui::Inform(box.text, box.caption);
}

}  // namespace app
