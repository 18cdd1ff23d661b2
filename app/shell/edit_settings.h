// Settings and item tables of the page editing dialogs: resize ("页面缩放", ini section
// `Resize`) and deskew ("倾斜校正", ini section `Correct`).
//
// Entry points: TResizeSettings and TCorrectSettings (Load from the settings file when a dialog
// opens, Save when it closes with OK), the item texts of their lists, the quick sizes, and
// PrecisionStep (precision index to angle step).
//
// Values read from a hand-edited file are brought into the ranges the dialogs offer: a list
// index outside its list becomes the default, the target length is clamped to 10..10000 and
// the deskew range to 3..30 degrees, so no command works with a size of 0 or an angle step of 0.
#pragma once

#include <cstdint>

class TVlIniFile;

inline constexpr const char* kIniResize = "Resize";
inline constexpr const char* kIniCorrect = "Correct";

// cbWhichSide: which side of the page gets the target length.
inline constexpr const char* kResizeSideItems[] = {"较长的边", "较短的边", "横边", "竖边"};
// cbApplyOption: which pages are resized at all.
inline constexpr const char* kApplyOptionItems[] = {"处理所有大小的图片", "仅缩小较大尺寸的图片",
                                                    "仅放大较小尺寸的图片"};
// cbSample: the resampling filters in the dialog's order (ResampleFilterOfItem maps an item to
// its filter, by name; the order is not the order of the filter values).
inline constexpr const char* kSampleItems[] = {"Hermite",
                                               "Bell",
                                               "BSpline",
                                               "Lanczos3",
                                               "Mitchell",
                                               "Nearest",
                                               "Bilinear",
                                               "Bicubic（高画质推荐）",
                                               "Triangle",
                                               "Linear",
                                               "FastLinear（高速度推荐）",
                                               "ProjectBW（黑底白字推荐）",
                                               "ProjectWB（白底黑字推荐）"};

// The popup of the button "快速设置": each item sets the target length.
struct TQuickSize {
  const char* caption;
  std::int32_t size;
};
inline constexpr TQuickSize kQuickSizes[] = {
    {"3058像素（A4高度）", 3058}, {"2480像素（A4宽度）", 2480}, {"2048像素", 2048},
    {"1280像素", 1280},           {"1024像素", 1024},           {" 800像素", 800},
};

// cbPrecision of the deskew dialog.
inline constexpr const char* kPrecisionItems[] = {"高 （较慢）", "中", "低 （较快）"};

struct TResizeSettings {
  static constexpr std::int32_t kMinSize = 10, kMaxSize = 10000, kSizeStep = 10;
  std::int32_t whichSide = 0;     // WhichSide: index of kResizeSideItems
  std::int32_t toSize = 2048;     // ToSize: target length in pixels
  std::int32_t sampleMethod = 7;  // SampleMethod: index of kSampleItems
  std::int32_t applyOption = 0;   // ApplyOption: index of kApplyOptionItems

  void Load(const TVlIniFile& ini);
  void Save(TVlIniFile& ini) const;
  bool operator==(const TResizeSettings&) const = default;
};

struct TCorrectSettings {
  static constexpr double kMinRange = 3.0, kMaxRange = 30.0;
  double range = 5.0;          // Range: the largest angle tried, degrees (stored rounded)
  std::int32_t precision = 1;  // Precision: index of kPrecisionItems

  void Load(const TVlIniFile& ini);
  void Save(TVlIniFile& ini) const;
  bool operator==(const TCorrectSettings&) const = default;
};

// Angle step in degrees of a precision index: 0 -> 0.1, 1 -> 0.5, 2 -> 1.0 (others as 1).
double PrecisionStep(std::int32_t precision);
