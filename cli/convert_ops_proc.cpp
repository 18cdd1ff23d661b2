// Page editing options of `vellumo-cli convert`: each runs one operation of the processing
// object on every page, with the arguments the editor's commands use (the view's default
// medium-gray background, no undo history).
//
//   --rotate 90|180|270|DEGREES   Rotate(true, background, DEGREES): positive turns counter-
//                                 clockwise; 90, 180, 270 are exact turns
//   --blur 1|2|3                  Blur(1), Blur(4), Blur(20) (another level counts as 2)
//   --crop X,Y,W,H                Crop(X, Y, X + W - 1, Y + H - 1)
//
// and the editor's fixed page operations under the options their rows in proc/page_operations.h
// name: --flip h|v, --negative, --gray, --bw, --autocontrast, --whiten, --sharpen, --trim.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/convert_ops.h"
#include "imaging/pixel_layout.h"
#include "proc/page_operations.h"
#include "proc/proc.h"

// A blurred 1-bit page is written as gray, a dithered one as 1-bit; a quarter turn exchanges
// the resolutions.
TPageOperation ProcPageOperation(std::function<void(TVlProc&)> body, bool swapsAxes) {
  return [body, swapsAxes](TVlBitmap& page, TIOParamsVals& params, std::string&) {
    const TVlPixelFormat before = page.PixelFormat();
    TVlProc proc;
    proc.SetImage(&page);
    proc.SetBackground(VlColor(160, 160, 164));
    proc.AutoUndo = false;
    proc.SetUndoLimit(0);
    body(proc);
    if (page.PixelFormat() != before)
      VlSampleLayout(page.PixelFormat(), params.bitsPerSample, params.samplesPerPixel);
    if (swapsAxes && !page.IsEmpty()) {
      const std::int32_t x = params.dpiX, y = params.dpiY;
      params.SetDpiX(y);
      params.SetDpiY(x);
    }
    params.width = page.Width();
    params.height = page.Height();
    return true;
  };
}

namespace {

bool ParseInt(const std::string& s, long long& out) {
  if (s.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

// The option of a fixed page operation that takes no value ("--negative").
TConvertOption FixedOperationOption(const TPageOperationRow& row) {
  return {row.option, TConvertOption::Value::none, "", row.help,
          [apply = row.apply](const std::string&, TPageOperation& op, std::string&) {
            op = ProcPageOperation(apply);
            return true;
          }};
}

}  // namespace

VL_CONVERT_OPTION({"--rotate", TConvertOption::Value::required, "90|180|270|DEGREES",
                   "turn counter-clockwise (90, 180, 270: exact turns)",
                   [](const std::string& v, TPageOperation& op, std::string& error) {
                     double angle;
                     if (!ParseDecimal(v, angle)) {
                       error = "--rotate needs an angle in degrees, not '" + v + "'";
                       return false;
                     }
                     // An odd number of quarter turns exchanges the axes (the angle taken to
                     // thousandths of a degree, as the colour rotation takes it).
                     const double thousandths = std::fmod(std::trunc(std::fabs(angle) * 1000), 180000.0);
                     const bool quarter = thousandths == 90000.0;
                     op = ProcPageOperation([angle](TVlProc& p) { p.Rotate(true, -1, angle); }, quarter);
                     return true;
                   }});

VL_CONVERT_OPTION({"--flip", TConvertOption::Value::required, "h|v", "mirror left-right (h) or top-bottom (v)",
                   [](const std::string& v, TPageOperation& op, std::string& error) {
                     for (const TPageOperationRow& row : VlPageOperations())
                       if (row.option && std::strcmp(row.option, "--flip") == 0 && v == row.value) {
                         op = ProcPageOperation(row.apply);
                         return true;
                       }
                     error = "--flip needs h or v, not '" + v + "'";
                     return false;
                   }});

// The fixed operations that take no value, as the editor's page commands run them.
static const bool fixedOperationsRegistered = [] {
  for (const TPageOperationRow& row : VlPageOperations())
    if (row.option && !row.value)
      RegisterConvertOption(FixedOperationOption(row));
  return true;
}();

VL_CONVERT_OPTION({"--blur", TConvertOption::Value::required, "1|2|3", "blur lightly, medium or heavily",
                   [](const std::string& v, TPageOperation& op, std::string& error) {
                     long long level;
                     if (!ParseInt(v, level)) {
                       error = "--blur needs a level 1, 2 or 3, not '" + v + "'";
                       return false;
                     }
                     const double radius = level == 1 ? 1 : level == 3 ? 20 : 4;  // other levels count as 2
                     op = ProcPageOperation([radius](TVlProc& p) { p.Blur(radius); });
                     return true;
                   }});

VL_CONVERT_OPTION({"--crop", TConvertOption::Value::required, "X,Y,W,H", "keep the rectangle W x H at X,Y",
                   [](const std::string& v, TPageOperation& op, std::string& error) {
                     std::vector<long long> n;
                     std::size_t start = 0;
                     while (true) {
                       const std::size_t comma = v.find(',', start);
                       long long x;
                       if (!ParseInt(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                                     x))
                         break;
                       n.push_back(x);
                       if (comma == std::string::npos)
                         break;
                       start = comma + 1;
                     }
                     if (n.size() != 4 || n[2] < 1 || n[3] < 1 || n[0] < INT32_MIN || n[1] < INT32_MIN ||
                         n[0] + n[2] - 1 > INT32_MAX || n[1] + n[3] - 1 > INT32_MAX) {
                       error = "--crop needs X,Y,W,H with W and H at least 1, not '" + v + "'";
                       return false;
                     }
                     const std::int32_t l = std::int32_t(n[0]), t = std::int32_t(n[1]);
                     const std::int32_t r = std::int32_t(n[0] + n[2] - 1), b = std::int32_t(n[1] + n[3] - 1);
                     op = ProcPageOperation([=](TVlProc& p) { p.Crop(l, t, r, b); });
                     return true;
                   }});
