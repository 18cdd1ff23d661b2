/*
 * Joins the JPEG strips of one page into a single JPEG without decoding pixels. Each strip's DCT
 * coefficients are read with libjpeg and copied into block arrays sized for the whole page, which
 * are then written as one frame with recomputed Huffman tables. JoinJPEGBands checks its arguments
 * and hands them to a TJoin, whose Run feeds the strips to Band in order. The first strip fixes
 * the components, sampling and quantization tables and allocates the arrays, and each later strip
 * must match them. Every libjpeg error and every refusal longjmps back to the single setjmp in
 * Run, which returns an Unsupported status.
 */
#include "imaging/formats/jpeg_join.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>

#include "imaging/limits.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

// Error state shared by both libjpeg objects. JoinErrorExit casts c->err back to this struct,
// which works only because pub is the first member; jump is the target set in Run.
struct TJoinError {
  jpeg_error_mgr pub;  // first: libjpeg sees only this
  std::jmp_buf jump;
  const char* reason = nullptr;  // our own refusal; libjpeg's message otherwise
  char message[JMSG_LENGTH_MAX] = {};
};

// Formats libjpeg's message, then unwinds to Run's setjmp; error_exit must not return to libjpeg.
void JoinErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<TJoinError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}
void JoinOutput(j_common_ptr) {}
// Counts warnings (negative levels) without printing them, since Band treats any warning as
// damaged data; trace messages are ignored.
void JoinEmit(j_common_ptr c, int level) {
  if (level < 0)
    ++c->err->num_warnings;
}

// Ceiling division for positive values: CeilDiv(17, 8) = 3.
int CeilDiv(long a, long b) {
  return static_cast<int>((a + b - 1) / b);
}

// One join: both libjpeg objects and what the first band fixes. Run() holds the only setjmp;
// no object with a destructor lives in the frames a longjmp leaves.
class TJoin {
 public:
  // The error manager is attached before either object is created, because jpeg_create_* already
  // reports through it.
  TJoin() {
    jpeg_std_error(&err_.pub);
    err_.pub.error_exit = JoinErrorExit;
    err_.pub.output_message = JoinOutput;
    err_.pub.emit_message = JoinEmit;
    src_.err = &err_.pub;
    dst_.err = &err_.pub;
  }
  // Destroys only the objects Run created, then frees the output buffer that jpeg_mem_dest
  // allocated.
  ~TJoin() {
    if (srcMade_)
      jpeg_destroy_decompress(&src_);
    if (dstMade_)
      jpeg_destroy_compress(&dst_);
    std::free(buffer_);
  }
  // Not copyable, since src_ and dst_ point at this object's own err_.
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  TVlStatus Run(const std::vector<std::vector<std::uint8_t>>& bands, const std::vector<std::uint8_t>& tables,
                std::int32_t width, std::int32_t height, std::int32_t bandRows, std::vector<std::uint8_t>& out) {
    // Execution comes back here after any error or refusal; the destructor later releases
    // everything.
    if (setjmp(err_.jump))
      return TVlStatus::Unsupported(err_.reason ? err_.reason : "JPEG strips that cannot be joined");
    jpeg_create_decompress(&src_);
    srcMade_ = true;
    jpeg_create_compress(&dst_);
    dstMade_ = true;
    // libjpeg's memory is capped at the program's byte ceiling, bounded to fit a long.
    const long cap = long(std::min<std::int64_t>(VlSizeLimits().maxBytes, LONG_MAX));
    src_.mem->max_memory_to_use = cap;
    dst_.mem->max_memory_to_use = cap;
    std::int32_t y = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      const bool last = i + 1 == bands.size();
      // Every strip except the last is bandRows high, and the last takes the rest. With height
      // 100, bandRows 32 and four strips this gives 32, 32, 32, 4; a fifth strip would leave the
      // last with -28 rows and is refused.
      const std::int32_t rows = last ? height - y : bandRows;
      if (rows < 1)
        Refuse("JPEG strips beyond the page's rows");
      Band(bands[i], tables, i == 0, last, width, height, rows, y);
      y += rows;
    }
    if (y != height)
      Refuse("JPEG strips that do not cover the page");
    // Writes the assembled coefficients as one image into a buffer that libjpeg grows; out is
    // filled only after finish_compress has completed that buffer.
    jpeg_mem_dest(&dst_, &buffer_, &bufferSize_);
    jpeg_write_coefficients(&dst_, arrays_);
    jpeg_finish_compress(&dst_);
    out.assign(buffer_, buffer_ + bufferSize_);
    return TVlStatus::Ok();
  }

 private:
  // Stores the text that Run returns, then unwinds to Run.
  [[noreturn]] void Refuse(const char* why) {
    err_.reason = why;
    std::longjmp(err_.jump, 1);
  }

  // Reads one band and copies its coefficients to rows `y` on of the frame.
  void Band(const std::vector<std::uint8_t>& band, const std::vector<std::uint8_t>& tables, bool first, bool last,
            std::int32_t width, std::int32_t height, std::int32_t rows, std::int32_t y) {
    // The tables stream is read before each strip, so an abbreviated strip finds its tables
    // already in src_.
    if (!tables.empty()) {
      jpeg_mem_src(&src_, tables.data(), static_cast<unsigned long>(tables.size()));
      if (jpeg_read_header(&src_, FALSE) != JPEG_HEADER_TABLES_ONLY)
        Refuse("JPEG tables that are not a tables-only stream");
    }
    if (band.empty())
      Refuse("an empty JPEG strip");
    jpeg_mem_src(&src_, band.data(), static_cast<unsigned long>(band.size()));
    if (jpeg_read_header(&src_, TRUE) != JPEG_HEADER_OK)
      Refuse("a JPEG strip without an image");
    if (src_.data_precision != 8 || (src_.num_components != 1 && src_.num_components != 3))
      Refuse("JPEG strips of other than 8-bit gray or three components");
    if (long(src_.image_width) != width || long(src_.image_height) != rows)
      Refuse("a JPEG strip whose frame is not the strip's size");
    // Every strip but the last must be a whole number of MCU rows high so the next strip starts on
    // a block row; a maximum vertical sampling of 2 needs multiples of 16 rows.
    const int mcuRows = src_.max_v_samp_factor * DCTSIZE;
    if (!last && rows % mcuRows != 0)
      Refuse("JPEG strips that are not a whole number of MCU rows high");
    jvirt_barray_ptr* coef = jpeg_read_coefficients(&src_);
    if (!coef || src_.err->num_warnings > 0)
      Refuse("damaged JPEG data in a strip");
    if (first) {
      // Beyond 2 bytes a coefficient, a page whose coefficients the limits do not allow.
      if (!CheckImageSize(width, height, 16 * src_.num_components).ok())
        Refuse("a page too large to join its JPEG strips");
      // The output takes the first strip's parameters, the full page height, and Huffman tables
      // recomputed for the joined data.
      jpeg_copy_critical_parameters(&src_, &dst_);
      dst_.image_height = static_cast<JDIMENSION>(height);
      dst_.write_JFIF_header = src_.saw_JFIF_marker;
      dst_.write_Adobe_marker = src_.saw_Adobe_marker;
      dst_.optimize_coding = TRUE;
      components_ = src_.num_components;
      colorSpace_ = src_.jpeg_color_space;
      maxV_ = src_.max_v_samp_factor;
      for (int c = 0; c < components_; ++c) {
        const jpeg_component_info& s = src_.comp_info[c];
        std::memcpy(quant_[c], s.quant_table->quantval, sizeof(quant_[c]));
        h_[c] = s.h_samp_factor;
        v_[c] = s.v_samp_factor;
        id_[c] = s.component_id;
        // Rows of blocks for the whole page, rounded up to whole MCUs of this component. With
        // height 100 and maxV 2, luminance (v 2) gets ceil(100/8) = 13, rounded up to 14, and
        // chroma (v 1) gets ceil(50/8) = 7.
        const int rowsOfBlocks = CeilDiv(CeilDiv(long(height) * s.v_samp_factor, maxV_), DCTSIZE);
        allocatedRows_[c] = CeilDiv(rowsOfBlocks, s.v_samp_factor) * s.v_samp_factor;
        widthInBlocks_[c] = static_cast<int>(s.width_in_blocks);
        // Arrays are only requested here; realize_virt_arrays after the loop allocates them all,
        // and that must happen before any access.
        arrays_[c] = (*dst_.mem->request_virt_barray)(
            reinterpret_cast<j_common_ptr>(&dst_), JPOOL_IMAGE, TRUE,
            static_cast<JDIMENSION>(CeilDiv(s.width_in_blocks, s.h_samp_factor) * s.h_samp_factor),
            static_cast<JDIMENSION>(allocatedRows_[c]), static_cast<JDIMENSION>(s.v_samp_factor));
      }
      (*dst_.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&dst_));
    } else {
      // Later strips must match the first in components, colour space, sampling, ids, width in
      // blocks and quantization, because the output has one set of each.
      if (src_.num_components != components_ || src_.jpeg_color_space != colorSpace_ || src_.max_v_samp_factor != maxV_)
        Refuse("JPEG strips of different colour models or sampling");
      for (int c = 0; c < components_; ++c) {
        const jpeg_component_info& s = src_.comp_info[c];
        if (s.h_samp_factor != h_[c] || s.v_samp_factor != v_[c] || s.component_id != id_[c] ||
            int(s.width_in_blocks) != widthInBlocks_[c])
          Refuse("JPEG strips of different components");
        if (std::memcmp(s.quant_table->quantval, quant_[c], sizeof(quant_[c])) != 0)
          Refuse("JPEG strips of different quantization tables");
      }
    }
    for (int c = 0; c < components_; ++c) {
      const jpeg_component_info& s = src_.comp_info[c];
      // y is a whole number of MCU rows: its blocks start on a block row of every component.
      const long at = long(y) * s.v_samp_factor / (maxV_ * DCTSIZE);
      // at turns pixel row y into this component's block row: with maxV 2, y = 32 gives 2 for v 1
      // and 4 for v 2. Target rows past allocatedRows_ are refused.
      for (JDIMENSION r = 0; r < s.height_in_blocks; ++r) {
        if (at + long(r) >= allocatedRows_[c])
          Refuse("JPEG strips beyond the page's rows");
        JBLOCKARRAY from = (*src_.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&src_), coef[c], r, 1, FALSE);
        JBLOCKARRAY to = (*dst_.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&dst_), arrays_[c],
                                                         static_cast<JDIMENSION>(at + long(r)), 1, TRUE);
        // Each row copies the width in blocks fixed by the first strip.
        std::memcpy(to[0], from[0], sizeof(JBLOCK) * std::size_t(widthInBlocks_[c]));
      }
    }
    // Finishing can raise late warnings, so they are checked once more before the next strip.
    jpeg_finish_decompress(&src_);
    if (src_.err->num_warnings > 0)
      Refuse("damaged JPEG data in a strip");
  }

  jpeg_decompress_struct src_{};
  jpeg_compress_struct dst_{};
  TJoinError err_{};
  bool srcMade_ = false, dstMade_ = false;
  // Output buffer, allocated by jpeg_mem_dest and freed by the destructor.
  unsigned char* buffer_ = nullptr;
  unsigned long bufferSize_ = 0;
  // Fields below hold what the first strip fixes; later strips are compared with them, and the
  // copies are sized by them.
  jvirt_barray_ptr arrays_[MAX_COMPONENTS] = {};
  int components_ = 0, maxV_ = 1;
  J_COLOR_SPACE colorSpace_ = JCS_UNKNOWN;
  UINT16 quant_[MAX_COMPONENTS][DCTSIZE2] = {};
  int h_[MAX_COMPONENTS] = {}, v_[MAX_COMPONENTS] = {}, id_[MAX_COMPONENTS] = {};
  int widthInBlocks_[MAX_COMPONENTS] = {}, allocatedRows_[MAX_COMPONENTS] = {};
};

}  // namespace

// Refuses when there are no strips or when width, height or bandRows is below 1, then runs one
// join with a TJoin held in this frame.
TVlStatus JoinJPEGBands(const std::vector<std::vector<std::uint8_t>>& bands, const std::vector<std::uint8_t>& tables,
                        std::int32_t width, std::int32_t height, std::int32_t bandRows,
                        std::vector<std::uint8_t>& out) {
  if (bands.empty() || width < 1 || height < 1 || bandRows < 1)
    return TVlStatus::Unsupported("no JPEG strips to join");
  TJoin join;
  return join.Run(bands, tables, width, height, bandRows, out);
}
