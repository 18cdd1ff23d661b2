// A picture file cut short, for tests of the truncation rule seen from the page store and the
// window: 400 x 300, the top half one flat colour (near exact even in JPEG), the bottom half
// noise (most of the file), saved by the type its name's extension gives, then cut to three
// quarters of its size, well after the top half's data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "imaging/io/vlio.h"

inline constexpr int kCutPictureWidth = 400, kCutPictureHeight = 300;

// False (with a test failure) when the picture cannot be written.
inline bool WriteCutPicture(const std::string& path, TVlColor flat) {
  TVlBitmap b(kCutPictureWidth, kCutPictureHeight, vl24RGB);
  EXPECT_FALSE(b.IsEmpty());
  if (b.IsEmpty())
    return false;
  b.FillImage(double(flat));
  std::uint32_t noise = 12345;
  for (int y = kCutPictureHeight / 2; y < kCutPictureHeight; ++y)
    for (int i = 0; i < 3 * kCutPictureWidth; ++i)
      b.RowPointer(y)[i] = static_cast<std::uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
  TVlIO io;
  io.SetTargetBitmap(&b);
  io.SaveImageFile(path);
  EXPECT_FALSE(io.aborting) << path;
  if (io.aborting)
    return false;
  std::filesystem::resize_file(path, std::filesystem::file_size(path) * 3 / 4);
  return true;
}
