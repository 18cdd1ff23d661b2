/*
 * Pads the page number with "%.4d" to at least four digits, then joins it onto the folder.
 */
#include "imaging/io/page_files.h"

#include <cstdio>

std::filesystem::path VlPageFileName(const std::filesystem::path& folder, const std::string& base, std::int32_t page,
                                     const std::string& extension) {
  char number[16];
  std::snprintf(number, sizeof number, "_%.4d", page);
  return folder / (base + number + extension);
}
