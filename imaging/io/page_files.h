// The name of one page's file when a document leaves the program as one file per page: the
// editor's export, the batch window's split, and vellumo-cli's split and convert all name them
// this way, so that a page keeps the same name whichever of them wrote it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// `folder` / "<base>_<page number from 1, at least four digits><extension>":
// ("/out", "scan", 7, ".tif") -> "/out/scan_0007.tif", 12345 -> "scan_12345.tif"; an empty
// folder gives the name alone. `extension` keeps its dot (or is empty).
std::filesystem::path VlPageFileName(const std::filesystem::path& folder, const std::string& base, std::int32_t page,
                                     const std::string& extension);
