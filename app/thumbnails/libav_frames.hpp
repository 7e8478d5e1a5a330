#pragma once
// What the image and video thumbnail makers share of libav: its error texts, its log routed
// to ours, and a decoded frame turned into a `Picture`. libav's own headers stay in the .cpp
// files; only the frame type is named here.
#include <memory>
#include <optional>
#include <string>

#include "app/thumbnails/picture.hpp"

struct AVFrame;

namespace corvetail::app {

/// Frees a libav frame; `FramePtr` owns one.
struct FrameDeleter {
  void operator()(AVFrame* frame) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

/// libav's text for an error code.
std::string libav_error_text(int code);

/// Sends libav's own messages to our log at debug level (once per process), so that a broken
/// file does not write to the terminal.
void route_libav_log();

/// Whether the frame holds grey samples only (with or without alpha).
bool is_grey_frame(const AVFrame& frame);

/// The frame as 8-bit grey (`grey`) or RGB at `size`, reduced or enlarged by area averaging;
/// an alpha channel is dropped, not blended. Nothing when libav cannot convert the frame.
std::optional<Picture> scaled_picture(const AVFrame& frame, PictureSize size, bool grey);

}  // namespace corvetail::app
