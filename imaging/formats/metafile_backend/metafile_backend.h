// The metafile renderer's entry table: the part of metafile support that needs libwmf,
// libemf2svg and librsvg (with cairo, pango and glib behind it). It is a module of its own,
// loaded on the first metafile, so that programs which never meet one (vellumo-cli count on a
// thousand files) do not pay for loading and relocating those libraries at every start.
//
// Plain C types only: the module and the program share no C++ objects.
#pragma once

#include <cstddef>

extern "C" {

enum : int {
  kVlMetafileOk = 0,
  kVlMetafileBadData = 1,    // the library could not read or draw the picture
  kVlMetafileNoMemory = 2,   // the library could not allocate
  kVlMetafileNoLibrary = 3,  // the library could not be set up
};

struct TVlMetafileBackend {
  int version;  // kVlMetafileBackendVersion
  // WMF to SVG; also libwmf's size of the picture at 96 dpi. `svg` is released with freeText.
  int (*wmfToSvg)(const unsigned char* data, std::size_t size, char** svg, std::size_t* length, unsigned* width,
                  unsigned* height);
  // EMF to SVG at the given picture size.
  int (*emfToSvg)(const unsigned char* data, std::size_t size, int width, int height, char** svg, std::size_t* length);
  // Draws the SVG stretched to width x height into `argb`: premultiplied 32-bit ARGB pixels in
  // native byte order, width * 4 bytes a row, cleared to transparent first.
  int (*renderSvg)(const char* svg, std::size_t length, int width, int height, unsigned char* argb);
  void (*freeText)(char* text);
};

constexpr int kVlMetafileBackendVersion = 1;

// The module's one exported symbol.
const TVlMetafileBackend* VlMetafileBackendTable();
using TVlMetafileBackendEntry = const TVlMetafileBackend* (*)();
}
