// The metafile renderer module: WMF through libwmf's SVG driver, EMF through libemf2svg, both
// drawn by librsvg on a cairo image surface (see metafile_backend.h).
#include "imaging/formats/metafile_backend/metafile_backend.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// The libraries' headers come last: they define short macros.
#include <cairo.h>
#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>

namespace {

// libwmf keeps process-wide font state; one translation at a time.
std::mutex& WmfLock() {
  // A function-local static created once on first use, so every translation locks the same mutex.
  static std::mutex m;
  return m;
}

// libwmf's SVG driver draws every brush half transparent and keeps pens of less than one
// device pixel, which the metafile itself would draw one pixel wide: undo both.
void FixWmfSvg(std::string& svg) {
  // The literal replaced is 16 characters long; the scan resumes at the replacement, so later
  // brushes are still found.
  for (std::size_t at = 0; (at = svg.find("fill-opacity:0.5", at)) != std::string::npos;)
    svg.replace(at, 16, "fill-opacity:1");
  // Each value runs from after the 13-character key to the next ';' or quote. A value below 1, or
  // one strtod cannot read (giving 0), becomes 1.
  for (std::size_t at = 0; (at = svg.find("stroke-width:", at)) != std::string::npos;) {
    at += 13;
    const std::size_t end = svg.find_first_of(";\"", at);
    if (end == std::string::npos)
      break;
    const double w = std::strtod(svg.substr(at, end - at).c_str(), nullptr);
    if (w < 1.0)
      svg.replace(at, end - at, "1");
  }
}

// Copies the text into malloc'd memory with a terminating zero; FreeText gives it back to this
// module's free.
int Output(const std::string& text, char** out, std::size_t* length) {
  *out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!*out)
    return kVlMetafileNoMemory;
  std::memcpy(*out, text.data(), text.size());
  (*out)[text.size()] = 0;
  *length = text.size();
  return kVlMetafileOk;
}

int WmfToSvg(const unsigned char* data, std::size_t size, char** out, std::size_t* length, unsigned* width,
             unsigned* height) {
  std::lock_guard<std::mutex> l(WmfLock());
  wmfAPI_Options opts;
  std::memset(&opts, 0, sizeof opts);
  opts.function = wmf_svg_function;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  wmfAPI* api = nullptr;
  if (wmf_api_create(&api, flags, &opts) != wmf_E_None) {
    if (api)
      wmf_api_destroy(api);
    return kVlMetafileNoLibrary;
  }
  // wmf_mem_open takes a non-const pointer, so the library is given a private copy.
  std::vector<unsigned char> copy(data, data + size);
  int result = kVlMetafileBadData;
  wmfD_Rect bbox;
  std::memset(&bbox, 0, sizeof bbox);
  wmf_svg_t* dd = WMF_SVG_GetData(api);
  if (wmf_mem_open(api, copy.data(), static_cast<long>(copy.size())) == wmf_E_None) {
    // The scan fills the bounding box, and the display size at 96 dpi goes into the caller's width
    // and height; a zero side leaves the result as BadData.
    if (wmf_scan(api, 0, &bbox) == wmf_E_None && wmf_display_size(api, width, height, 96, 96) == wmf_E_None &&
        *width > 0 && *height > 0) {
      dd->out = wmf_stream_create(api, nullptr);
      dd->Description = const_cast<char*>("Vellumo");
      dd->bbox = bbox;
      dd->width = *width;
      dd->height = *height;
      const wmf_error_t played = wmf_play(api, 0, &bbox);
      char* buf = nullptr;
      unsigned long len = 0;
      if (dd->out)
        wmf_stream_destroy(api, dd->out, &buf, &len);
      dd->out = nullptr;
      // Only a play without error that produced text is output; otherwise the result stays
      // BadData, though width and height may already be set.
      if (played == wmf_E_None && buf && len > 0) {
        std::string svg(buf, len);
        FixWmfSvg(svg);
        result = Output(svg, out, length);
      }
    }
    wmf_mem_close(api);
  }
  wmf_api_destroy(api);
  return result;
}

int EmfToSvg(const unsigned char* data, std::size_t size, int width, int height, char** out, std::size_t* length) {
  generatorOptions opts;
  std::memset(&opts, 0, sizeof opts);
  opts.nameSpace = const_cast<char*>("svg");
  opts.verbose = false;
  opts.emfplus = true;
  opts.svgDelimiter = true;
  // The SVG is produced at the size VlRenderMetafile asks for.
  opts.imgWidth = width;
  opts.imgHeight = height;
  std::vector<char> copy(data, data + size);
  char* svg = nullptr;
  size_t len = 0;
  const int ok = emf2svg(copy.data(), copy.size(), &svg, &len, &opts);
  // A failure, no text or empty text all count as BadData; std::free on null does nothing.
  if (!ok || !svg || len == 0) {
    std::free(svg);
    return kVlMetafileBadData;
  }
  const int result = Output(std::string(svg, len), out, length);
  std::free(svg);
  return result;
}

int RenderSvg(const char* svg, std::size_t length, int width, int height, unsigned char* argb) {
  // The caller's buffer is packed at width * 4 bytes a row, so cairo's stride must equal that for
  // the surface to map it exactly.
  if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width) != width * 4)
    return kVlMetafileNoMemory;
  GError* err = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg), static_cast<gsize>(length), &err);
  if (err)
    g_error_free(err), err = nullptr;
  if (!handle)
    return kVlMetafileBadData;
  // The buffer is cleared to transparent, so pixels the picture leaves untouched read as alpha 0
  // to the caller.
  std::memset(argb, 0, std::size_t(width) * std::size_t(height) * 4);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(argb, CAIRO_FORMAT_ARGB32, width, height, width * 4);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return kVlMetafileNoMemory;
  }
  cairo_t* cr = cairo_create(surface);
  gdouble iw = 0, ih = 0;
  RsvgRectangle viewport{0, 0, double(width), double(height)};
  // Example: an intrinsic size of 400 x 300 drawn at 800 x 300 scales by 2 and 1, with the
  // viewport in the SVG's own pixels; without an intrinsic size the document is fitted into the
  // whole target.
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &iw, &ih) && iw > 0 && ih > 0) {
    cairo_scale(cr, width / iw, height / ih);  // the picture is stretched to the requested size
    viewport = RsvgRectangle{0, 0, iw, ih};
  }
  const gboolean drawn = rsvg_handle_render_document(handle, cr, &viewport, &err);
  if (err)
    g_error_free(err);
  cairo_destroy(cr);
  g_object_unref(handle);
  // The surface is flushed before it is destroyed, so all drawing has reached the caller's buffer.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return drawn ? kVlMetafileOk : kVlMetafileBadData;
}

void FreeText(char* text) {
  std::free(text);
}

// The initializer is positional, so its order must match TVlMetafileBackend's fields.
const TVlMetafileBackend kTable = {kVlMetafileBackendVersion, WmfToSvg, EmfToSvg, RenderSvg, FreeText};

}  // namespace

// extern "C" keeps the name unmangled for the program's dlsym lookup, and default visibility
// exports it from the module.
extern "C" __attribute__((visibility("default"))) const TVlMetafileBackend* VlMetafileBackendTable() {
  return &kTable;
}
