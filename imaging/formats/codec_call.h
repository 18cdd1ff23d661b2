// The two call records of the file-type table (imaging/io/filetypes.h): every reader entry takes
// a TVlReadCall, every writer entry a TVlWriteCall, whatever the codec behind it asks for.
//
// A reader entry returns the codec's status and never sets the abort flag itself: the table's
// adapter (VlReadFile / VlWriteFile in imaging/io/codecs.h) is the one place that turns a failed
// status into the flag and its reason, and applies the truncation rule (ARCHITECTURE.md).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/stream.h"

struct TVlReadCall {
  TVlReadCall(TVlStream& s, TVlBitmap* b, TIOParamsVals& p, ProgressRecord& pr)
      : stream(s), bitmap(b), params(p), progress(pr) {}

  TVlStream& stream;      // the image data starts at its position
  TVlBitmap* bitmap;      // null: parameters only (the record is filled, no pixels are decoded)
  TIOParamsVals& params;  // wanted frame and options in, the image's description out
  ProgressRecord& progress;
  // Out: the image's alpha as an 8-bit mask (255 opaque), for formats that carry one; null when
  // the caller does not want it.
  std::unique_ptr<TVlMask>* alphaMask = nullptr;
  // Out: the number of frames or pages of the file (0: the reader could not tell).
  std::int32_t frameCount = 0;
  // Camera raw only: with params.rawGetExifThumbnail, the embedded JPEG preview may come back
  // here instead of an image (null: always develop the image).
  std::vector<std::uint8_t>* jpegPreview = nullptr;

  bool ParamsOnly() const { return bitmap == nullptr; }
};

struct TVlWriteCall {
  TVlWriteCall(TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& pr)
      : stream(s), bitmap(b), params(p), progress(pr) {}

  TVlStream& stream;  // written from its position
  TVlBitmap& bitmap;
  TIOParamsVals& params;
  ProgressRecord& progress;
  const TVlMask* alphaMask = nullptr;  // 8-bit alpha for the writers that store one (or null)
};

using TVlCodecReader = TVlStatus (*)(TVlReadCall& call);
using TVlCodecWriter = TVlStatus (*)(TVlWriteCall& call);
