// Printing one image per sheet: the layout rule, the gamma table and the strips sent to a device.
//
// Entry points
//   VlPrintPlacement / VlPrintRect  where an image goes on the printable area (inches, then
//                                   device pixels by truncation)
//   VlPrintGammaTable               v -> Round((v / 255)^(1 / gamma) * 255), clamped
//   VlPrintStripHeight              rows per strip so that a strip holds at most 41,943,040 bytes
//   VlPrintImage                    one image onto a canvas by the rule
//   VlPrintJob                      one job: pages loaded one at a time, one sheet each
//
// Device geometry follows the printer: dots per inch per axis and the printable area in device
// pixels, whose top-left corner is the canvas origin. Margins and sizes are in inches, measured
// from that corner.
//
// Rendering (VlPrintImage). When a printing filter is set and the device rectangle is narrower
// than the image, the image is resampled to exactly the rectangle's size first: vl1g with
// rfProjectBW / rfProjectWB stays 1-bit, other vl1g and vl24RGB pages become 24-bit, other
// formats are point-sampled. The gamma table then applies to 24-bit and 8-bit gray pixels, and
// the pixels go to the device in horizontal strips at one image pixel per device pixel.
// Otherwise the page (gamma applied on a copy when it matters) goes to the device whole, and the
// device stretches it into the rectangle.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/status.h"
#include "proc/proc.h"

// One job's layout settings; lengths in inches.
struct TPrintLayout {
  double top = 1, left = 1, right = 1, bottom = 1;
  int horizontal = 1;  // 0 left, 1 centre, 2 right
  int vertical = 1;    // 0 top, 1 centre, 2 bottom
  int sizeMode = 1;    // 0 normal, 1 fit to page, 2 stretch to page, 3 specified size
  double specifiedWidth = 6, specifiedHeight = 4;
  double gamma = 1;
};

// The size modes by name, as the dialogs and the command line list them.
inline constexpr int kPrintSizeNormal = 0;
inline constexpr int kPrintSizeFit = 1;
inline constexpr int kPrintSizeStretch = 2;
inline constexpr int kPrintSizeSpecified = 3;

// What the layout reads from the device.
struct TPrintDevice {
  double dpiX = 0, dpiY = 0;           // dots per inch
  std::int32_t width = 0, height = 0;  // printable area in device pixels
  double PageWidth() const { return dpiX > 0 ? width / dpiX : 0; }
  double PageHeight() const { return dpiY > 0 ? height / dpiY : 0; }
};

struct TPrintPlacement {
  double x = 0, y = 0, width = 0, height = 0;  // inches
};

struct TPrintRect {
  std::int32_t left = 0, top = 0, width = 0, height = 0;  // device pixels
  bool Empty() const { return width <= 0 || height <= 0; }
  bool operator==(const TPrintRect&) const = default;
};

// The printed size and position of an image of imageWidth x imageHeight pixels whose
// resolution is resX x resY (values of 1 or less: unknown, the device's is used).
TPrintPlacement VlPrintPlacement(const TPrintDevice& device, const TPrintLayout& layout, std::int32_t imageWidth,
                                 std::int32_t imageHeight, double resX, double resY);
// The placement in device pixels: every side truncated toward zero.
TPrintRect VlPrintDeviceRect(const TPrintDevice& device, const TPrintPlacement& placement);
TPrintRect VlPrintRect(const TPrintDevice& device, const TPrintLayout& layout, std::int32_t imageWidth,
                       std::int32_t imageHeight, double resX, double resY);

// True when a gamma table changes anything: gamma neither 1 nor <= 0.
inline bool VlPrintGammaApplies(double gamma) {
  return gamma != 1 && gamma > 0;
}
std::array<std::uint8_t, 256> VlPrintGammaTable(double gamma);
// Applies the table to the pixels of a vl24RGB or vl8g image (other formats are left alone).
void VlApplyPrintGamma(TVlBitmap& image, const std::array<std::uint8_t, 256>& table);

inline constexpr std::int64_t kPrintStripBytes = 41943040;
// Rows per strip of an image `height` rows high with rows of `rowBytes` bytes: all of them when
// they fit in kPrintStripBytes, otherwise the most that do (at least 1).
std::int32_t VlPrintStripHeight(std::int64_t rowBytes, std::int32_t height);

// Where printing draws. DrawImage puts `image` stretched into `target` (device pixels, origin
// at the printable area's corner).
class TPrintCanvas {
 public:
  virtual ~TPrintCanvas() = default;
  virtual TPrintDevice Device() = 0;
  virtual void DrawImage(TVlBitmap& image, const TPrintRect& target) = 0;
};

// A printer: a canvas with a job around it.
class TVlPrinter : public TPrintCanvas {
 public:
  // Selects the printer again so that its device settings are current; copies, orientation and
  // job title stay as they were.
  virtual void Refresh() {}
  virtual std::string Name() const { return {}; }
  // Starts a job (false: the printer cannot print); the canvas is then on the first sheet.
  virtual bool BeginDoc(const std::string& title) = 0;
  virtual bool NewPage() = 0;
  // Ends the job; false when it failed.
  virtual bool EndDoc() = 0;
  virtual void Abort() { (void)EndDoc(); }
};

// Places `image` on the canvas by the layout rule (see the file comment). `filter` rfNone means
// no printing filter. Nothing is drawn for an empty rectangle (a size mode outside 0..3).
TVlStatus VlPrintImage(TPrintCanvas& canvas, TVlBitmap& image, double resX, double resY, const TPrintLayout& layout,
                       TResampleFilter filter = rfFastLinear);

// Fills `image` with page `index` and its resolution; false when the page cannot be read.
using TPrintPageSource = std::function<bool(std::int32_t index, TVlBitmap& image, double& resX, double& resY)>;
// Called before each page is sent (position in the job, number of pages); false stops the job.
// May be empty.
using TPrintJobProgress = std::function<bool(std::int32_t done, std::int32_t total)>;

// One job titled `title`: for each page of `pages` in order, a new sheet before every page but
// the first, the page loaded from `source` into one reused image, VlPrintImage. A page that
// cannot be loaded ends the job (aborted) with a failure; a progress that says stop aborts the
// job (nothing of it is printed) and gives `aborted`.
TVlStatus VlPrintJob(TVlPrinter& printer, const std::string& title, const std::vector<std::int32_t>& pages,
                     const TPrintPageSource& source, const TPrintLayout& layout, TResampleFilter filter = rfFastLinear,
                     const TPrintJobProgress& progress = {});
