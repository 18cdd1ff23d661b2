// GIF files (GIF87a and GIF89a): reading one frame, counting frames, composing an animation.
//
//   ReadGIF              frame params.gifImageIndex of the file at the stream's position (or its
//                        parameters only), and the number of frames in the file
//   CountGIFFramesOfFile the number of frames of a file (0 when it cannot be read)
//   TVlGifCanvas         the frames of an animation drawn one over the other as they are shown
//   ReadGIFComposed      frame params.gifImageIndex as it is shown: frames 0 .. w composed
//
// Layout: the signature and version (6 bytes), the logical screen (width, height, packed byte,
// background index, aspect), the global colour table, then blocks: "!" extensions (graphic
// control 0xF9: disposal, delay, transparent index, for the next image; comment 0xFE),
// "," images (descriptor, local colour table, LZW data), ";" the trailer. Other bytes between
// blocks are passed over; the end of the stream counts as the trailer.
//
// Colour tables are kept as 256 entries filled with black, so an index beyond the entries the
// file gives (pixels, the transparent and the background index) reads black; a file with no
// table at all reads entry 0 black and entry 1 white. Sizes are 16-bit: every frame passes the
// image ceilings and may not ask for more pixels than its data could ever produce (4096 per
// byte left in the stream) before anything is allocated. A frame of width or height 0 is counted
// and never decoded. Pixel formats: a frame whose table is exactly black then white (2 entries)
// gives vl1g; otherwise vl8p with params.nativePixelFormat, else vl24RGB. The transparent
// index becomes an alpha mask (0 at those pixels) when one is asked for.
//
// Damage: a file that does not begin with "GIF", or ends right after its header and colour
// table, fails. Image data that cannot be decoded at all fails. Data that ends early (or is
// damaged part way) keeps the pixels decoded so far, the rest white; the status is then
// `truncated` with the usable image (the abort flag stays clear: the frame loads).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"
#include "imaging/stream.h"

// `alphaMask` null: transparency is ignored. On return *alphaMask holds an 8-bit mask of the
// frame (255 opaque) only when some pixel is transparent. `frameCount` gets the number of frames
// (also set as the record's image count). A wanted frame beyond the last reads nothing into the
// bitmap and is no failure.
TVlStatus ReadGIF(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly, std::unique_ptr<TVlMask>* alphaMask = nullptr, std::int32_t* frameCount = nullptr);

std::int32_t CountGIFFramesOfFile(const std::filesystem::path& fileName);

// The frames of an animation drawn as they are shown. The canvas has the logical-screen size (at
// least the size of any frame), starts with the background colour and alpha 0; each frame is
// drawn at its position (clipped to the canvas) where it is opaque, and alpha is merged by
// maximum. Before a frame, the previous frame's disposal applies: 2 refills its rectangle with
// the background colour and alpha 0, 3 puts back what was under it.
class TVlGifCanvas {
 public:
  // `streamSize`: the file's size, which bounds the canvas a header may ask for.
  explicit TVlGifCanvas(std::int64_t streamSize) : streamSize_(streamSize) {}
  // A frame as ReadGIF delivered it with its record; an empty frame changes nothing.
  TVlStatus Add(TVlBitmap& frame, const TVlMask* alpha, const TIOParamsVals& params);
  // The canvas in `format` (vl1g, vl8p or vl24RGB) with its alpha as a mask (null when opaque).
  TVlStatus Result(TVlPixelFormat format, TVlBitmap& out, std::unique_ptr<TVlMask>& alpha) const;
  std::int32_t Width() const { return w_; }
  std::int32_t Height() const { return h_; }
  bool Empty() const { return w_ == 0; }

 private:
  TVlStatus Grow(std::int32_t w, std::int32_t h, TVlRGB bg);
  std::int64_t streamSize_;
  std::int32_t w_ = 0, h_ = 0;
  std::vector<std::uint8_t> bgr_, alpha_;
  TVlRGB background_{};
  // The previous frame: its rectangle and disposal, and what lay under it (disposal 3).
  std::int32_t px_ = 0, py_ = 0, pw_ = 0, ph_ = 0;
  int disposal_ = 0;
  std::vector<std::uint8_t> savedBgr_, savedAlpha_;
};

// Frame w = params.gifImageIndex as shown: frames 0 .. w read one by one from the stream's
// position and composed (a single-frame file gives the frame itself). The result has the pixel
// format of frame w; the record describes frame w (with position 0, 0 and disposal 2 once
// composed). `frameCount` gets the number of frames. Parameters-only reads read frame w's
// record only.
TVlStatus ReadGIFComposed(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                          bool paramsOnly, std::unique_ptr<TVlMask>& alphaMask, std::int32_t& frameCount);
