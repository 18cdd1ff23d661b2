/*
 * Builds the main window's display texts from plain arguments: the title from the document path,
 * the status panel texts for page position and image size with colour depth, and the error-box
 * texts for a file or pages that cannot be read. Every function only formats its inputs and keeps
 * no state. UnreadImageText takes its reason line from ReadFailureText.
 */
#include "app/shell/status.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

std::string TitleText(const std::string& documentPath) {
  if (documentPath.empty())
    return "Vellumo";
  return "Vellumo - " + std::filesystem::path(documentPath).filename().string();
}

std::string ColourDepthText(std::int32_t bitsPerSample, std::int32_t samplesPerPixel) {
  // Bits per pixel, multiplied in 64 bits so that large inputs cannot overflow.
  const std::int64_t b = static_cast<std::int64_t>(bitsPerSample) * samplesPerPixel;
  // 2^b, rounded and kept to its low 32 bits: 0 for 32 bits and more, and for negative depths
  // (2^-1 rounds to 0).
  std::uint32_t n = (b >= 0 && b < 32) ? (std::uint32_t{1} << b) : 0;
  // Depths up to 8 bits show as a colour count: 4 bits x 1 sample gives "16", while 8 x 3 gives
  // 16777216 and shows as "24b".
  if (n > 0 && n <= 256)
    return std::to_string(n);
  // At 32 bits and above, n is 0, so 8 bits x 4 samples shows the bare bit count "32".
  if (n == 0)
    return std::to_string(b);
  return std::to_string(b) + "b";
}

std::string PagePositionText(std::int32_t currentIndex, std::int32_t pageCount) {
  char buf[64];
  if (pageCount <= 0)
    return kBlankPanel;
  // A negative index means no current page, so only the total is shown; index 0 of 5 gives " 1/5
  // ".
  if (currentIndex >= 0)
    std::snprintf(buf, sizeof buf, " %d/%d ", currentIndex + 1, pageCount);
  else
    std::snprintf(buf, sizeof buf, "总页数 %d ", pageCount);
  return buf;
}

std::string ImageInfoText(bool hasCurrentPage, std::int32_t width, std::int32_t height, const std::string& colour,
                          bool withZoom, double zoomPercent) {
  if (!hasCurrentPage || width < 1)
    return kBlankPanel;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d x %d x %s", width, height, colour.c_str());
  std::string s = buf;
  if (withZoom) {
    // The zoom is rounded to the nearest whole percent, so 149.6 shows as " (150%)".
    std::snprintf(buf, sizeof buf, " (%d%%)", static_cast<int>(std::nearbyint(zoomPercent)));
    s += buf;
  }
  return s;
}

std::string ReadFailureText(const TVlStatus& status) {
  switch (status.code) {
    case TVlStatusCode::truncated:
      return "文件数据不完整。";
    case TVlStatusCode::badData:
      return "文件已损坏，或者不是它的扩展名所表示的图像格式。";
    case TVlStatusCode::unsupported:
      return "不支持此文件类型。";
    case TVlStatusCode::limitExceeded:
      return "图像尺寸超出允许的范围。";
    case TVlStatusCode::aborted:
      return "读取已中止。";
    case TVlStatusCode::ioError:
      return "文件不存在或无法读取。";
    case TVlStatusCode::ok:
      break;
  }
  // The ok code, and any code not listed above, reaches this fallback text.
  return "文件中没有可读取的页面。";
}

std::string UnreadablePagesText(const std::string& path, const std::vector<std::int32_t>& pages) {
  constexpr std::size_t kListed = 20;
  std::string list;
  // At most 20 page numbers are listed; with 25 pages the total " 等共 25" follows the first 20.
  for (std::size_t k = 0; k < pages.size() && k < kListed; ++k) list += (k ? "、" : "") + std::to_string(pages[k]);
  if (pages.size() > kListed)
    list += " 等共 " + std::to_string(pages.size());
  return "文件中有页面无法读取，已用画有红色叉号的空白页代替。\n文件名　：" + path + "\n无法读取：第 " + list + " 页";
}

std::string UnreadImageText(const std::string& path, const TVlStatus& status) {
  if (status.code == TVlStatusCode::truncated)
    return "文件数据不完整，页面只显示了文件结束之前读出的部分。\n文件名　：" + path;
  return "无法读取文件中的图像，已用问号页代替。\n文件名　：" + path + "\n" + ReadFailureText(status);
}
