/*
 * Reads and writes the resize and deskew dialog settings in the ini file, replacing any stored
 * choice index outside its item list with the default, and clamping sizes and ranges to their
 * limits. PrecisionStep turns the precision choice into the angle step used in the search for the
 * skew angle.
 */
#include "app/shell/edit_settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/shell/ini.h"

namespace {

template <typename Items>
std::int32_t ItemIndex(std::int32_t value, const Items& items, std::int32_t def) {
  // Example: with four items, 3 is kept, while 4 or -1 gives def.
  return value >= 0 && value < static_cast<std::int32_t>(std::size(items)) ? value : def;
}

}  // namespace

void TResizeSettings::Load(const TVlIniFile& ini) {
  // A default-constructed object supplies the fallback for each key and for each rejected value.
  const TResizeSettings d;
  whichSide = ItemIndex(ini.ReadInteger(kIniResize, "WhichSide", d.whichSide), kResizeSideItems, d.whichSide);
  toSize = std::clamp(ini.ReadInteger(kIniResize, "ToSize", d.toSize), kMinSize, kMaxSize);
  sampleMethod = ItemIndex(ini.ReadInteger(kIniResize, "SampleMethod", d.sampleMethod), kSampleItems, d.sampleMethod);
  applyOption = ItemIndex(ini.ReadInteger(kIniResize, "ApplyOption", d.applyOption), kApplyOptionItems, d.applyOption);
}

void TResizeSettings::Save(TVlIniFile& ini) const {
  ini.WriteInteger(kIniResize, "WhichSide", whichSide);
  ini.WriteInteger(kIniResize, "ToSize", toSize);
  ini.WriteInteger(kIniResize, "SampleMethod", sampleMethod);
  ini.WriteInteger(kIniResize, "ApplyOption", applyOption);
}

void TCorrectSettings::Load(const TVlIniFile& ini) {
  const TCorrectSettings d;
  precision = ItemIndex(ini.ReadInteger(kIniCorrect, "Precision", d.precision), kPrecisionItems, d.precision);
  // The range is stored as whole degrees and read back as a double before clamping.
  range = std::clamp(static_cast<double>(ini.ReadInteger(kIniCorrect, "Range", 5)), kMinRange, kMaxRange);
}

void TCorrectSettings::Save(TVlIniFile& ini) const {
  ini.WriteInteger(kIniCorrect, "Precision", precision);
  // The range is stored as a whole number of degrees, rounded half to even.
  ini.WriteInteger(kIniCorrect, "Range", static_cast<std::int32_t>(std::nearbyint(range)));
}

double PrecisionStep(std::int32_t precision) {
  switch (precision) {
    case 0:
      return 0.1;
    case 1:
      return 0.5;
    // Any other index, including negatives, gives a step of one degree.
    default:
      return 1.0;
  }
}
