/*
 * Writes one bitmap as a binary Netpbm image. WritePNM first picks a Kind from the record's
 * bitsPerSample and samplesPerPixel and the bitmap's pixel format, then may move a two-colour page
 * from P4 to P5 or P6. For P4 it passes the page through VlApplyTwoColourRule. It then writes the
 * header with the record's comments, and converts each image row into one reusable line buffer
 * that it writes whole. The rows are read through img, which starts at the caller's bitmap and is
 * passed to the two-colour rule together with the local working bitmap.
 */
#include "imaging/formats/pnm_writer.h"

#include <string>
#include <vector>

#include "imaging/formats/two_colour.h"

namespace {
// Maps to the output: bits is P4, gray is P5 255, rgb16from8 and rgb48 are P6 65535, and rgb8 is
// P6 255.
enum class Kind : std::uint8_t { bits, gray, rgb16from8, rgb48, rgb8 };
}

TVlStatus WritePNM(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress) {
  if (bitmap.IsEmpty())
    return TVlStatus::BadData("empty image");
  const TVlPixelFormat f = bitmap.PixelFormat();
  Kind kind;
  // The first matching test wins, so a vl1g bitmap always becomes P4, whatever the record says.
  if ((params.bitsPerSample == 1 && params.samplesPerPixel == 1) || f == vl1g)
    kind = Kind::bits;
  else if (params.bitsPerSample == 8 && params.samplesPerPixel == 1)
    kind = Kind::gray;
  else if (params.bitsPerSample == 16 && params.samplesPerPixel == 3 && f == vl24RGB)
    kind = Kind::rgb16from8;
  else if (f == vlRGB48)
    kind = Kind::rgb48;
  else
    kind = Kind::rgb8;
  // P4 holds only black and white: a page of two other colours is written at the depth that
  // keeps them (P5 when both are gray, otherwise P6).
  if (kind == Kind::bits && f != vl1g) {
    TVlRGB dark{}, light{};
    // If VlFindTwoColours returns false, or the two colours are exactly black and white, the page
    // stays P4.
    if (VlFindTwoColours(bitmap, dark, light) && !(dark == TVlRGB{0, 0, 0} && light == TVlRGB{255, 255, 255})) {
      const bool gray = dark.r == dark.g && dark.g == dark.b && light.r == light.g && light.g == light.b;
      kind = gray ? Kind::gray : Kind::rgb8;
    }
  }

  // working is declared outside the P4 block, so whatever the two-colour rule leaves in it is
  // still alive during the row loop.
  TVlBitmap working;
  TVlBitmap* img = &bitmap;
  if (kind == Kind::bits) {
    TVlRGB dark{}, light{};
    if (TVlStatus s = VlApplyTwoColourRule(bitmap, working, img, dark, light); !s)
      return s;
  }

  std::string comments;
  // With comment "x" and a 640x480 P6 image, the header becomes "P6 \n# x\n640 480 255\n"; with no
  // comments it is "P6 640 480 255\n".
  for (const std::string& c : params.pnmComments) comments += "\n# " + c + "\n";
  const std::int32_t w = img->Width(), h = img->Height();
  const char* magic = kind == Kind::bits ? "P4 " : kind == Kind::gray ? "P5 " : "P6 ";
  std::string header = magic + comments + std::to_string(w) + " " + std::to_string(h);
  if (kind == Kind::gray || kind == Kind::rgb8)
    header += " 255";
  else if (kind != Kind::bits)
    header += " 65535";
  header += "\n";
  if (!stream.WriteString(header))
    return TVlStatus::IoError("PNM write failed");

  std::size_t lineBytes = 0;
  switch (kind) {
    case Kind::bits:
      // P4 packs 8 pixels per byte, rounded up. The two 16-bit kinds use 6 bytes per pixel.
      lineBytes = static_cast<std::size_t>((w + 7) / 8);
      break;
    case Kind::gray:
      lineBytes = static_cast<std::size_t>(w);
      break;
    case Kind::rgb8:
      lineBytes = static_cast<std::size_t>(w) * 3;
      break;
    default:
      lineBytes = static_cast<std::size_t>(w) * 6;
      break;
  }
  std::vector<std::uint8_t> line(lineBytes);
  progress.percentPerRow = 100.0 / h;
  for (std::int32_t y = 0; y < h; ++y) {
    if (progress.Aborted())
      return TVlStatus::Aborted();
    const std::uint8_t* r = img->RowPointer(y);
    switch (kind) {
      case Kind::bits:
        // Every bit is inverted between the image and P4, and the padding bits past w in the last
        // byte are cleared.
        for (std::size_t i = 0; i < lineBytes; ++i) line[i] = static_cast<std::uint8_t>(~r[i]);
        if (w % 8)
          line[lineBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - w % 8));
        break;
      case Kind::gray:
        for (std::int32_t x = 0; x < w; ++x) {
          std::uint8_t g;
          // vl8g bytes are copied as they are. vl24RGB rows are read as B, G, R. Any other format
          // goes through PixelAsRGB.
          if (img->PixelFormat() == vl8g)
            g = r[x];
          else if (img->PixelFormat() == vl24RGB)
            g = static_cast<std::uint8_t>(VlGray(r[x * 3 + 2], r[x * 3 + 1], r[x * 3]));
          else
            g = static_cast<std::uint8_t>(VlGray(img->PixelAsRGB(x, y)));  // may move the row buffer
          line[static_cast<std::size_t>(x)] = g;
        }
        break;
      case Kind::rgb16from8:
        for (std::int32_t x = 0; x < w; ++x)
          for (int k = 0; k < 3; ++k) {
            const std::uint8_t v = r[x * 3 + 2 - k];            // red, green, blue from B,G,R
            line[static_cast<std::size_t>(x) * 6 + k * 2] = v;  // v * 257 = v in both bytes
            line[static_cast<std::size_t>(x) * 6 + k * 2 + 1] = v;
          }
        break;
      case Kind::rgb48:
        for (std::int32_t x = 0; x < w; ++x)
          for (int k = 0; k < 3; ++k) {
            // The two bytes of each sample are swapped, so the row's second byte is written first.
            line[static_cast<std::size_t>(x) * 6 + k * 2] = r[x * 6 + k * 2 + 1];
            line[static_cast<std::size_t>(x) * 6 + k * 2 + 1] = r[x * 6 + k * 2];
          }
        break;
      case Kind::rgb8:
        for (std::int32_t x = 0; x < w; ++x) {
          if (img->PixelFormat() == vl24RGB) {
            // vl24RGB rows are stored B, G, R and are reversed here into the file's R, G, B order.
            line[static_cast<std::size_t>(x) * 3] = r[x * 3 + 2];
            line[static_cast<std::size_t>(x) * 3 + 1] = r[x * 3 + 1];
            line[static_cast<std::size_t>(x) * 3 + 2] = r[x * 3];
          } else {
            const TVlRGB c = img->PixelAsRGB(x, y);
            line[static_cast<std::size_t>(x) * 3] = c.r;
            line[static_cast<std::size_t>(x) * 3 + 1] = c.g;
            line[static_cast<std::size_t>(x) * 3 + 2] = c.b;
          }
        }
        break;
    }
    // Each row is written as a whole; a failed write ends the call with IoError, after the header
    // and earlier rows have been written.
    if (!stream.WriteAll(line.data(), static_cast<std::int64_t>(line.size())))
      return TVlStatus::IoError("PNM write failed");
    progress.ReportRow(y);
  }
  return TVlStatus::Ok();
}
