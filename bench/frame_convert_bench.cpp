// The camera-picture path (conversion and scaling to QCIF I420) against libswscale's conversion of
// the same BGR24 pictures to 176x144 I420, and the back-conversion for the renderer.
//
//   build/release/bin/bench_frame_convert
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <vector>

#include "media/test_scene.h"
#include "video/frame_convert.h"

namespace {

std::vector<uint8_t> ScenePicture(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  media::RenderTestScene(rgb.data(), width, height, 17, 4242);
  return rgb;
}

// Our whole path for one camera picture as the encoder stage runs it: conversion and scaling in one pass.
void BM_OurCameraPath(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const std::vector<uint8_t> picture = ScenePicture(width, width * 3 / 4);
  std::vector<uint8_t> scratch(video::ConvertToQcifScratchBytes(width));
  std::vector<uint8_t> y(176 * 144), cb(88 * 72), cr(88 * 72);
  for (auto _ : state) {
    video::ConvertRgb24ToQcif(picture.data(), width, scratch.data(), {y.data(), cb.data(), cr.data()});
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_OurCameraPath)->Arg(640)->Arg(320);

void BM_SwscaleCameraPath(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = width * 3 / 4;
  const std::vector<uint8_t> picture = ScenePicture(width, height);
  SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGR24, 176, 144, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR,
                                   nullptr, nullptr, nullptr);
  std::vector<uint8_t> y(176 * 144), cb(88 * 72), cr(88 * 72);
  const uint8_t* src[1] = {picture.data()};
  const int srcStride[1] = {width * 3};
  uint8_t* dst[3] = {y.data(), cb.data(), cr.data()};
  const int dstStride[3] = {176, 88, 88};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, height, dst, dstStride);
    benchmark::DoNotOptimize(y.data());
  }
  sws_freeContext(sws);
}
BENCHMARK(BM_SwscaleCameraPath)->Arg(640)->Arg(320);

void BM_ConvertRgb24ToI420(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = width == 176 ? 144 : width * 3 / 4;
  const std::vector<uint8_t> picture = ScenePicture(width, height);
  std::vector<uint8_t> rgb(picture.size()), work(picture.size());
  for (auto _ : state) {
    state.PauseTiming();
    rgb = picture;
    state.ResumeTiming();
    video::ConvertRgb24ToI420(rgb.data(), work.data(), width, height);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_ConvertRgb24ToI420)->Arg(640)->Arg(320)->Arg(176);

void BM_Scale(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  std::vector<uint8_t> i420(static_cast<size_t>(width) * (width * 3 / 4) * 3 / 2, 100);
  std::vector<uint8_t> y(176 * 144), cb(88 * 72), cr(88 * 72);
  for (auto _ : state) {
    if (width == 640) {
      video::ScaleVgaToQcif(i420.data(), {y.data(), cb.data(), cr.data()});
    } else {
      video::ScaleQvgaToQcif(i420.data(), {y.data(), cb.data(), cr.data()});
    }
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_Scale)->Arg(640)->Arg(320);

// A decoded QCIF picture with varied content, as the renderer gets it.
std::vector<uint8_t> DecodedPicture() {
  std::vector<uint8_t> i420(176 * 144 * 3 / 2);
  for (size_t i = 0; i < i420.size(); ++i) i420[i] = static_cast<uint8_t>((i * 7919u) >> 3);
  return i420;
}

void BM_ConvertI420ToRgb24(benchmark::State& state) {
  const std::vector<uint8_t> i420 = DecodedPicture();
  std::vector<uint8_t> rgb(176 * 144 * 3);
  for (auto _ : state) {
    video::ConvertI420ToRgb24(i420.data(), rgb.data(), 176, 144);
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(BM_ConvertI420ToRgb24);

// libswscale's conversion of the same picture to the same 24-bit layout, without scaling.
void BM_SwscaleI420ToRgb24(benchmark::State& state) {
  const std::vector<uint8_t> i420 = DecodedPicture();
  std::vector<uint8_t> rgb(176 * 144 * 3);
  SwsContext* sws = sws_getContext(176, 144, AV_PIX_FMT_YUV420P, 176, 144, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t* src[3] = {i420.data(), i420.data() + 176 * 144, i420.data() + 176 * 144 * 5 / 4};
  const int srcStride[3] = {176, 88, 88};
  uint8_t* dst[1] = {rgb.data()};
  const int dstStride[1] = {176 * 3};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, 144, dst, dstStride);
    benchmark::DoNotOptimize(rgb.data());
  }
  sws_freeContext(sws);
}
BENCHMARK(BM_SwscaleI420ToRgb24);

}  // namespace
