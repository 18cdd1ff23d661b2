// Per-page operations of `vellumo-cli convert` (--rotate, --resize, --deskew …).
//
// Each option registers a parser that turns its value into an operation; convert applies the
// operations in the order given on the command line to every page before writing it. The
// editing options live beside the code they drive (one cli/convert_ops_*.cpp per area) and
// register with VL_CONVERT_OPTION; the editor's fixed page operations (proc/page_operations.h)
// come from their table, each under the option its row names.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"

// Runs on one page; returns false with a message when the page cannot be processed.
using TPageOperation = std::function<bool(TVlBitmap& page, TIOParamsVals& params, std::string& error)>;

struct TConvertOption {
  enum class Value : std::uint8_t {
    none,      // --negative
    required,  // --rotate 90 (next argument) or --rotate=90
    optional,  // --deskew or --deskew=5,0.5 (only with '=')
  };
  std::string name;  // with the dashes: "--rotate"
  Value value;
  std::string valueName;  // what the value looks like: "90|180|270|DEGREES" (empty for none)
  std::string help;       // what the option does, for convert --help
  // Builds the operation from the value (empty for none / absent optional values);
  // false with a message for a bad value.
  std::function<bool(const std::string& value, TPageOperation& op, std::string& error)> parse;
};

class TVlProc;

// A finite decimal number that is the whole of `s`.
bool ParseDecimal(const std::string& s, double& out);

// An operation that runs `body` on the page through a processing object without a view or an
// undo history (background: the view's default medium gray). The page's record follows the
// page: its size, its sample layout when the pixel format changed, and, when `swapsAxes`, its
// horizontal and vertical resolution exchanged.
TPageOperation ProcPageOperation(std::function<void(TVlProc&)> body, bool swapsAxes = false);

void RegisterConvertOption(const TConvertOption& option);
const std::vector<TConvertOption>& ConvertOptions();

#define VL_CONVERT_CONCAT2(a, b) a##b
#define VL_CONVERT_CONCAT(a, b) VL_CONVERT_CONCAT2(a, b)
#define VL_CONVERT_OPTION(...) \
  static const bool VL_CONVERT_CONCAT(vl_convert_registered_, __LINE__) = (RegisterConvertOption(__VA_ARGS__), true)
