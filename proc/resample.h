// Resampling of a page image to another pixel size with one of the TResampleFilter filters.
//
// Entry points: VlResample (what TVlProc::Resample does to the pixels), VlResampleSize (the
// size arguments of Resample), VlResizeViewSize (the size rule of the resize command),
// VlKernelContributors (the weights of the kernel filters), the filter names.
//
// Families, by filter and source format (vl1g reads as 0/255 wherever values are averaged):
//   kernel filters    rfTriangle .. rfLinear: two separable passes (horizontal into a
//                     new width x old height intermediate of one byte per channel, then
//                     vertical) with per-axis contributor lists whose weights are in 1/256;
//                     source indices beyond an edge are mirrored. vl24RGB stays vl24RGB, vl1g
//                     gives a vl24RGB gray page, vl8g stays vl8g.
//   rfFastLinear      vl24RGB / vl8g: per axis 17-bit fixed-point linear interpolation when
//                     enlarging, box averages of inclusive source spans otherwise. vl1g: the
//                     same interpolation when either axis enlarges, otherwise the white
//                     fraction of each box; a vl24RGB gray result (the same size: a 1-bit copy).
//   rfBilinear,       vl24RGB / vl8g: the area walk. Both axes are cut into segments at source
//   rfBicubic         and destination pixel boundaries; every pair of segments adds its
//                     interpolated value (linear, or cubic convolution with a = -1) weighted by
//                     its area to its destination pixel. vl1g: as rfFastLinear.
//   rfProjectBW,      a vl1g result: a destination pixel becomes black (BW) or white (WB) when
//   rfProjectWB       any pixel of its source box is, so thin lines of that colour survive.
//   rfNone            point sampling in the source's format.
// Other formats (vl8p, vl16g, vl32f, vlCMYK, vlRGB48, vlCIELab) are resampled as vl24RGB,
// except by rfNone. An alpha plane is resampled with the image (by the same filter; by
// rfFastLinear for the projections), and vl24RGB pixels whose alpha is 0 count as gray
// (128, 128, 128).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "proc/proc.h"

// Resamples `source` to width x height (both >= 1) into `target`, whose old content is
// replaced; `source` is not changed.
TVlStatus VlResample(TVlBitmap& source, std::int32_t width, std::int32_t height, TResampleFilter filter,
                     TVlBitmap& target, const TVlProcProgress& progress = {});

// The size Resample(newWidth, newHeight) makes of a width x height image: -1 keeps the aspect
// ratio from the other side (integer division), 0 keeps the side, another negative value is
// taken positive; each side at least 1. False when both arguments are negative or a side does
// not fit in 32 bits.
bool VlResampleSize(std::int32_t width, std::int32_t height, std::int32_t newWidth, std::int32_t newHeight,
                    std::int32_t& outWidth, std::int32_t& outHeight);

// The size rule of the resize command for a width x height image. side: 0 the longer side,
// 1 the shorter side, 2 the width, 3 (and any other value) the height is brought to the target
// length, the other side following in proportion (truncated, at least 1). applyOption: 1 only
// shrinks, 2 only enlarges, anything else both. False when nothing is to be done: an empty
// image, the size unchanged, or a size the apply option excludes.
bool VlResizeViewSize(std::int32_t width, std::int32_t height, int side, int applyOption, std::int32_t targetHeight,
                      std::int32_t targetWidth, std::int32_t& outWidth, std::int32_t& outHeight);

// The filter of item `index` of the resize dialog's list (Hermite, Bell, BSpline, Lanczos3,
// Mitchell, Nearest, Bilinear, Bicubic, Triangle, Linear, FastLinear, ProjectBW, ProjectWB);
// rfBicubic for an index outside 0..12.
TResampleFilter VlResizeDialogFilter(int index);
// Lower-case name of a filter as the dialog lists it ("lanczos3", "fastlinear"; "none").
const char* VlResampleFilterName(TResampleFilter filter);
// The filter of a name (case-insensitive, as VlResampleFilterName gives it); false if unknown.
bool VlResampleFilterByName(const std::string& name, TResampleFilter& filter);

// ---- kernel filters ----
// Support (half-width in source pixels at scale 1) and kernel value of filters 1 to 8.
double VlKernelSupport(TResampleFilter filter);
double VlKernelValue(TResampleFilter filter, double x);

struct TVlContributor {
  std::int32_t pixel;   // source index, already mirrored into 0 .. n - 1
  std::int32_t weight;  // 1/256
};
// The contributor lists of one axis from n source pixels to m destination pixels: entries
// first[i] .. first[i + 1] - 1 of `items` belong to destination index i; sum[i] is their total
// weight.
struct TVlContributorTable {
  std::vector<std::int32_t> first;
  std::vector<TVlContributor> items;
  std::vector<std::int32_t> sum;
};
TVlStatus VlKernelContributors(std::int32_t n, std::int32_t m, TResampleFilter filter, TVlContributorTable& table);
