// Fuzz target for the GIF LZW decoder and encoder.
//
// Input: width and height (one byte each, plus 1), a flag byte (bit 0 interlaced), then the
// image data (code size byte and sub-blocks). The data is decoded; then the decoded indices,
// coded by the encoder, must decode back to themselves.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/formats/gif_lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3)
    return 0;
  const std::int32_t w = data[0] + 1, h = data[1] + 1;
  const bool interlaced = data[2] & 1;
  std::vector<std::uint8_t> bytes(data + 3, data + size);
  TVlMemoryStream in(bytes.data(), std::int64_t(bytes.size()));
  std::vector<std::uint8_t> idx(std::size_t(w) * std::size_t(h), 0);
  TVlStatus st;
  const std::int64_t n = GIFLzwDecodeStatus(in, h, w, idx.data(), interlaced, st);
  if (n < 0 || n > std::int64_t(idx.size()) || in.Position() > in.Size())
    std::abort();
  // The code size in the data, or 8, for the encoder.
  const int s = !bytes.empty() && bytes[0] >= 2 && bytes[0] <= 8 ? bytes[0] : 8;
  for (auto& v : idx) v = std::uint8_t(v & ((1 << s) - 1));
  TVlMemoryStream out;
  if (!GIFLzwEncode(out, h, w, s, idx.data(), interlaced))
    std::abort();
  std::vector<std::uint8_t> back(idx.size(), 0);
  TVlMemoryStream again(out.Bytes().data(), std::int64_t(out.Bytes().size()));
  if (GIFLzwDecodeStatus(again, h, w, back.data(), interlaced, st) != std::int64_t(idx.size()) || !st.ok() ||
      back != idx)
    std::abort();
  return 0;
}
