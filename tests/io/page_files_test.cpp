// The page-file name shared by export, the batch split and vellumo-cli's split and convert.
#include "imaging/io/page_files.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(PageFileName, FolderBaseNumberOfAtLeastFourDigitsAndExtension) {
  const struct {
    fs::path folder;
    std::string base;
    std::int32_t page;
    std::string extension;
    std::string name;
  } cases[] = {
      {"/out/", "scan", 7, ".tif", "/out/scan_0007.tif"},
      {"/out", "scan", 1, ".png", "/out/scan_0001.png"},
      {"/out/", "scan", 10000, ".png", "/out/scan_10000.png"},
      {"/o/", "scan", 12345, ".tif", "/o/scan_12345.tif"},
      {"/o", "a.b", 7, ".tif", "/o/a.b_0007.tif"},  // only the last extension was taken off
      {"", "a.b", 12, "", "a.b_0012"},              // no folder, no extension
      {"sub", "Invoice", 1, ".tif", "sub/Invoice_0001.tif"},
  };
  for (const auto& c : cases) EXPECT_EQ(VlPageFileName(c.folder, c.base, c.page, c.extension).string(), c.name);
}
