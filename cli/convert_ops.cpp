/*
 * Keeps the table of convert options that VL_CONVERT_OPTION fills while statics are initialized,
 * and reads decimal option values.
 */
#include "cli/convert_ops.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {
// A function-local static exists before its first use, so registrations from other files' static
// initializers never meet an unconstructed vector.
std::vector<TConvertOption>& Registry() {
  static std::vector<TConvertOption> options;
  return options;
}
}  // namespace

void RegisterConvertOption(const TConvertOption& option) {
  Registry().push_back(option);
}
const std::vector<TConvertOption>& ConvertOptions() {
  return Registry();
}

bool ParseDecimal(const std::string& s, double& out) {
  if (s.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  // The whole string must be consumed, without a range error, to a finite value: "5x", "1e999" and
  // "nan" all fail.
  return errno == 0 && end && *end == '\0' && std::isfinite(out);
}
