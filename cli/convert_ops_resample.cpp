// Resizing and deskewing options of `vellumo-cli convert`, as the editor's resize and deskew
// commands do them for each page.
//
//   --resize SIDE:LENGTH[:FILTER[:APPLY]]
//       SIDE long|short|width|height is brought to LENGTH pixels, the other side following in
//       proportion; FILTER one of the resize dialog's filters (default bicubic); APPLY all
//       (default), shrink (only pages that get smaller) or enlarge (only pages that get larger).
//       A page already of that size is left alone. A size beyond the image limits is an error.
//   --deskew[=RANGE[,STEP]]
//       finds the skew angle within +-RANGE degrees (default 5) in steps of STEP degrees
//       (default 0.5) on a copy reduced to 1280 pixels on its longer side, then turns the page
//       back and cuts it to the straightened content (RotateAndCrop).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/convert_ops.h"
#include "imaging/limits.h"
#include "proc/proc.h"
#include "proc/resample.h"
#include "proc/skew.h"

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos)
      return out;
    start = at + 1;
  }
}

bool ParseResize(const std::string& v, TPageOperation& op, std::string& error) {
  const std::vector<std::string> parts = Split(v, ':');
  const char* sides[] = {"long", "short", "width", "height"};
  const char* applies[] = {"all", "shrink", "enlarge"};
  int side = -1, apply = 0;
  for (int i = 0; i < 4; ++i)
    if (!parts.empty() && parts[0] == sides[i])
      side = i;
  double length = 0;
  const bool lengthOk = parts.size() >= 2 && ParseDecimal(parts[1], length) && length >= 1 &&
                        length <= VlSizeLimits().maxDimension && length == std::floor(length);
  TResampleFilter filter = rfBicubic;
  const bool filterOk = parts.size() < 3 || (VlResampleFilterByName(parts[2], filter) && filter != rfNone);
  bool applyOk = parts.size() < 4;
  for (int i = 0; i < 3; ++i)
    if (parts.size() == 4 && parts[3] == applies[i])
      apply = i, applyOk = true;
  if (side < 0 || !lengthOk || !filterOk || !applyOk || parts.size() > 4) {
    error =
        "--resize needs SIDE:LENGTH[:FILTER[:APPLY]] (SIDE long|short|width|height, LENGTH pixels, FILTER "
        "hermite|bell|bspline|lanczos3|mitchell|nearest|bilinear|bicubic|triangle|linear|fastlinear|projectbw|"
        "projectwb, APPLY all|shrink|enlarge), not '" +
        v + "'";
    return false;
  }
  const std::int32_t target = std::int32_t(length);
  op = [=](TVlBitmap& page, TIOParamsVals& params, std::string& err) {
    std::int32_t w, h;
    if (!VlResizeViewSize(page.Width(), page.Height(), side, apply, target, target, w, h))
      return true;  // already that size, or excluded by APPLY
    if (!CheckImageSize(w, h, 24).ok()) {
      err = "resizing to " + std::to_string(w) + " x " + std::to_string(h) + " pixels goes beyond the image limits";
      return false;
    }
    return ProcPageOperation([=](TVlProc& p) { p.Resample(w, h, filter); })(page, params, err);
  };
  return true;
}

bool ParseDeskew(const std::string& v, TPageOperation& op, std::string& error) {
  double range = 5, step = 0.5;
  const std::vector<std::string> parts = Split(v, ',');
  const bool ok = v.empty() || (parts.size() <= 2 && ParseDecimal(parts[0], range) &&
                                (parts.size() < 2 || ParseDecimal(parts[1], step)));
  if (!ok || range <= 0 || range > 45 || step <= 0 || step > range ||
      VlSkewCandidates(std::int32_t(std::nearbyint(range * 2)), step).empty()) {
    error =
        "--deskew takes RANGE[,STEP] in degrees (RANGE above 0 up to 45, STEP above 0 up to RANGE), not '" + v + "'";
    return false;
  }
  op = [range, step](TVlBitmap& page, TIOParamsVals& params, std::string& err) {
    const double angle = VlPageSkewAngle(page, range, step);
    return ProcPageOperation([angle](TVlProc& p) { p.RotateAndCrop(angle); })(page, params, err);
  };
  return true;
}

}  // namespace

VL_CONVERT_OPTION(
    {"--resize", TConvertOption::Value::required, "SIDE:LENGTH[:FILTER[:APPLY]]",
     "bring SIDE (long short width height) to LENGTH pixels with FILTER (default bicubic; hermite bell "
     "bspline lanczos3 mitchell nearest bilinear triangle linear fastlinear projectbw projectwb), APPLY all "
     "(default), shrink or enlarge",
     ParseResize});
VL_CONVERT_OPTION({"--deskew", TConvertOption::Value::optional, "RANGE[,STEP]",
                   "straighten skewed pages (within +-RANGE degrees, default 5, in steps of STEP, default 0.5) "
                   "and cut them to their content",
                   ParseDeskew});
