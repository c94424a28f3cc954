/*
 * Keeps one x264 parameter set and the region-of-interest values behind a lock. The constructor
 * fills the set from DefaultParameters, Set changes single fields by name, and Snapshot copies the
 * whole for an encoder about to open. A changed parameter therefore reaches an encoder only
 * through a later Snapshot, while RoiLevel returns the current level at each call.
 */
#include "video/encoder_settings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/diagnostic_log.h"
#include "core/notice.h"
#include "video/frame_convert.h"

namespace video {
namespace {

// In kilobits per second, the unit of x264's i_bitrate.
constexpr int kDefaultBitrateKbps = 30;
constexpr int kDefaultMaxIdrInterval = 9999;
constexpr int kDefaultMinIdrInterval = 25;
// So small that the library's own variance offsets stay far below half a quantizer step: with it
// the region-of-interest offsets passed with each picture are applied exactly.
constexpr float kNegligibleAqStrength = 1e-6f;

// Receives errors and warnings only, as i_log_level below is X264_LOG_WARNING. A text over 511
// characters is cut.
void LogFromX264(void*, int level, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  const char* name = level == X264_LOG_ERROR ? "error" : level == X264_LOG_WARNING ? "warning" : level == X264_LOG_INFO ? "info" : "debug";
  core::DiagnosticLog("x264 [%s]: %s", name, text);
}

// Starts from the library's own defaults, so a field not named below keeps the library's value.
x264_param_t DefaultParameters() {
  x264_param_t p;
  x264_param_default(&p);
  p.i_width = kQcifWidth;
  p.i_height = kQcifHeight;
  p.i_csp = X264_CSP_I420;
  // 15000 / 1000 is 15 pictures per second, in the same thousandths that Set uses for "FPS".
  p.i_fps_num = 15000;
  p.i_fps_den = 1000;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = kDefaultBitrateKbps;
  // At 15 pictures per second, 9999 pictures last about 11 minutes, so a receiver with a broken
  // reference cannot count on a periodic IDR picture to recover soon.
  p.i_keyint_max = kDefaultMaxIdrInterval;
  p.i_keyint_min = std::min(kDefaultMinIdrInterval, kDefaultMaxIdrInterval);
  p.i_scenecut_threshold = -1;
  // B pictures refer to later pictures and would have to wait for them; without them pictures
  // leave in the order they came.
  p.i_bframe = 0;
  p.i_bframe_adaptive = X264_B_ADAPT_NONE;
  p.i_bframe_pyramid = X264_B_PYRAMID_NONE;
  p.i_frame_reference = 1;
  p.b_cabac = 0;
  p.analyse.i_me_method = X264_ME_DIA;
  p.analyse.i_subpel_refine = 1;
  // The 8x8 transform belongs to H.264's High profile, so the receiver's decoder must support
  // that.
  p.analyse.b_transform_8x8 = 1;
  p.analyse.inter = X264_ANALYSE_I8x8 | X264_ANALYSE_PSUB16x16;
  p.analyse.intra = X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8;
  p.analyse.i_direct_mv_pred = X264_DIRECT_PRED_SPATIAL;
  p.analyse.b_mixed_references = 1;
  p.analyse.i_trellis = 0;
  p.analyse.i_me_range = 16;
  p.analyse.b_chroma_me = 1;
  p.analyse.b_fast_pskip = 1;
  p.analyse.i_noise_reduction = 0;
  // Today's library adds psycho-visual tuning and weighted prediction by default; the stream's
  // shape relies on neither.
  p.analyse.b_psy = 0;
  p.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
  // Zero delay: each encode call returns the NAL units of the picture it was given.
  p.i_threads = 1;
  p.b_sliced_threads = 0;
  p.i_lookahead_threads = 1;
  p.i_sync_lookahead = 0;
  p.rc.i_lookahead = 0;
  // Macroblock-tree rate control works from the lookahead, which is zero here.
  p.rc.b_mb_tree = 0;
  p.b_intra_refresh = 0;
  p.b_vfr_input = 0;
  p.i_level_idc = 51;
  p.b_deblocking_filter = 1;
  p.i_deblocking_filter_alphac0 = 0;
  p.i_deblocking_filter_beta = 0;
  p.i_cqm_preset = X264_CQM_FLAT;
  p.rc.i_qp_min = 10;
  p.rc.i_qp_max = 51;
  p.rc.i_qp_step = 4;
  p.rc.f_rate_tolerance = 1.0f;
  // Zero rate and buffer size turn x264's buffer model off: the bitrate is an average, with no cap
  // on a single large picture.
  p.rc.i_vbv_max_bitrate = 0;
  p.rc.i_vbv_buffer_size = 0;
  p.rc.f_ip_factor = 1.4f;
  p.rc.f_qcompress = 0.6f;
  p.rc.f_qblur = 0.5f;
  p.rc.f_complexity_blur = 20.0f;
  p.rc.b_stat_read = 0;
  p.rc.b_stat_write = 0;
  // The region-of-interest offsets are applied only while adaptive quantization is on.
  p.rc.i_aq_mode = X264_AQ_VARIANCE;
  p.rc.f_aq_strength = kNegligibleAqStrength;
  // Parameter sets are repeated with each key picture, so a decoder can start at any of them.
  p.b_repeat_headers = 1;
  // NAL units begin with start codes instead of length fields.
  p.b_annexb = 1;
  p.b_aud = 0;
  p.pf_log = LogFromX264;
  p.p_log_private = nullptr;
  p.i_log_level = X264_LOG_WARNING;
  return p;
}

void PostUndefinedParameter() { core::PostNotice(core::NoticeKind::EncoderParametersUndefined); }

}  // namespace

EncoderSettings::EncoderSettings() : param_(DefaultParameters()) {}

EncoderSettings::~EncoderSettings() {
  // The library's defaults hold texts it allocated (the two-pass file's name); snapshots share them.
  core::MutexLock lock(mutex_);
  // Snapshots copy the pointers, not the texts, so none may be used once this has run.
  x264_param_cleanup(&param_);
}

int EncoderSettings::Get(const std::string& name) const {
  core::MutexLock lock(mutex_);
  if (name == "ROI") return roiLevel_;
  if (name == "BITRATE") return param_.rc.i_bitrate;
  if (name == "ME") return param_.analyse.i_me_method;
  if (name == "TRELLIS") return param_.analyse.i_trellis;
  if (name == "CABAC") return param_.b_cabac;
  if (name == "MAXGOP") return param_.i_keyint_max;
  PostUndefinedParameter();
  return -1;
}

// Values are stored as given, with no range check.
void EncoderSettings::Set(const std::string& name, int value) {
  core::MutexLock lock(mutex_);
  if (name == "ROI") {
    roiLevel_ = value;
    // A higher level means a lower quantizer, and so finer detail, in the region: level 6 gives
    // offset -6.
    roiOffset_ = -value;
  } else if (name == "FPS") {
    param_.i_fps_num = static_cast<uint32_t>(value) * 1000;
    param_.i_fps_den = 1000;
  } else if (name == "BITRATE") {
    param_.rc.i_bitrate = value;
  } else if (name == "ME") {
    param_.analyse.i_me_method = value;
  } else if (name == "TRELLIS") {
    param_.analyse.i_trellis = value;
  } else if (name == "CABAC") {
    param_.b_cabac = value;
  } else if (name == "MAXGOP") {
    param_.i_keyint_max = value;
    // Keeps the minimum interval from exceeding the maximum. Setting 10 lowers the minimum from 25
    // to 10; a later 300 leaves it at 10.
    if (param_.i_keyint_min > value) param_.i_keyint_min = value;
  } else {
    PostUndefinedParameter();
  }
}

x264_param_t EncoderSettings::Snapshot() const {
  // The lock is held for the whole copy, so a Set on another thread cannot leave it half changed.
  core::MutexLock lock(mutex_);
  return param_;
}

int EncoderSettings::RoiQpOffset() const {
  // Locked apart from Snapshot and RoiLevel: a Set between two of these calls can give values from
  // before and after the change.
  core::MutexLock lock(mutex_);
  return roiOffset_;
}

int EncoderSettings::RoiLevel() const {
  core::MutexLock lock(mutex_);
  return roiLevel_;
}

}  // namespace video
