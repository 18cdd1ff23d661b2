// Bits per sample and samples per pixel of a pixel format, as a parameter record states them.
#pragma once

#include <cstdint>

#include "imaging/bitmap.h"

// vl1g 1 x 1; vl8p and vl8g 8 x 1; vl16g 16 x 1; vl32f 32 x 1; vl24RGB and vlCIELab 8 x 3;
// vlCMYK 8 x 4; vlRGB48 16 x 3. vlNone (an empty image) gives 8 x 3, the record's default.
inline void VlSampleLayout(TVlPixelFormat format, std::int32_t& bitsPerSample, std::int32_t& samplesPerPixel) {
  const int channels = VlChannels(format);
  if (channels <= 0) {
    bitsPerSample = 8;
    samplesPerPixel = 3;
    return;
  }
  samplesPerPixel = channels;
  bitsPerSample = VlBitsPerPixel(format) / channels;
}
