// The BMP, PCX, DCX, TGA and GIF writers keep writing the same bytes: a table of outputs (format
// variant x page kind) against the checksums of the files these writers have always produced,
// so that work on their speed cannot change a byte. A large page is also written through a file
// stream and must equal the memory stream's bytes (the file buffer's block boundaries).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "imaging/formats/bmp_writer.h"
#include "imaging/formats/gif_writer.h"
#include "imaging/formats/pcx_writer.h"
#include "imaging/formats/tga_writer.h"
#include "test_streams.h"
#include "writer_pages.h"

namespace {

using Writer = std::function<TVlStatus(TVlStream&, TVlBitmap&, TIOParamsVals&, ProgressRecord&)>;
using Setup = std::function<void(TIOParamsVals&)>;

// Each writer is wrapped to one signature, with its status passed through VlSettle, so a table can
// point at any of them.
const Writer kBMP = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
  return VlSettle(r, WriteBMP(s, b, p, r));
};
const Writer kPCX = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
  return VlSettle(r, WritePCX(s, b, p, r));
};
const Writer kDCX = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
  return VlSettle(r, WriteDCX(s, b, p, r));
};
const Writer kTGA = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
  return VlSettle(r, WriteTGA(s, b, p, r));
};
const Writer kGIF = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
  return VlSettle(r, WriteGIF(s, b, p, r));
};

// The record a page of `kind` carries when it is loaded.
TIOParamsVals RecordFor(TWriterPage kind) {
  TIOParamsVals p;
  // A fixed resolution keeps each case's bytes dependent only on the page and its setup.
  p.dpiX = p.dpiY = 300;
  p.tgaDate = 46000.5;  // a fixed moment: a new record holds the current one
  switch (kind) {
    case TWriterPage::bilevel:
      // Bilevel is one 1-bit sample, palette16 one 4-bit sample, and gray one 8-bit sample.
      p.bitsPerSample = 1, p.samplesPerPixel = 1;
      break;
    case TWriterPage::gray:
      p.bitsPerSample = 8, p.samplesPerPixel = 1;
      break;
    case TWriterPage::palette16:
      p.bitsPerSample = 4, p.samplesPerPixel = 1;
      break;
    // Both rgb and rgbAlpha land here as three 8-bit samples, and alpha is not counted in
    // samplesPerPixel.
    default:
      p.bitsPerSample = 8, p.samplesPerPixel = 3;
      break;
  }
  return p;
}

std::vector<std::uint8_t> WriteToMemory(const Writer& w, TVlBitmap& img, TIOParamsVals& p) {
  TVlMemoryStream out;
  std::atomic<bool> abort{false};
  ProgressRecord pr;
  // The abort flag lets the check below fail a writer that stops early while still reporting
  // success.
  pr.abortFlag = &abort;
  EXPECT_TRUE(w(out, img, p, pr).ok());
  EXPECT_FALSE(abort.load());
  // Copies Size() bytes starting at Data() out of the stream.
  return {out.Data(), out.Data() + out.Size()};
}

struct Case {
  const char* name;
  const Writer* writer;
  TWriterPage page;
  Setup setup;
  // "size:hash" as WriterChecksum formats it: the byte count, then the 64-bit FNV-1a hash in 16
  // hex digits.
  const char* checksum;
};

// Leaves the record exactly as RecordFor built it.
const Setup kAsLoaded = [](TIOParamsVals&) {};

TEST(WriterBytes, EveryVariantWritesTheBytesItAlwaysHas) {
  // The TGA rgb and rgbAlpha rows share one checksum, so with this record the alpha channel
  // changes no byte. Setting samplesPerPixel to 1 on an rgb page gives a BMP of the same size as
  // the gray one, 21446 bytes.
  const Case cases[] = {
      {"bmp", &kBMP, TWriterPage::bilevel, kAsLoaded, "2742:b25b29282b792887"},
      {"bmp", &kBMP, TWriterPage::gray, kAsLoaded, "21446:3db930a8602a4063"},
      {"bmp rle8", &kBMP, TWriterPage::gray, [](TIOParamsVals& p) { p.bmpCompression = 1; }, "13704:ced14986d0909d59"},
      {"bmp", &kBMP, TWriterPage::palette16, kAsLoaded, "10302:20a8959c6baa015c"},
      {"bmp rle4", &kBMP, TWriterPage::palette16, [](TIOParamsVals& p) { p.bmpCompression = 1; },
       "10316:63366f1e55581dea"},
      {"bmp", &kBMP, TWriterPage::rgb, kAsLoaded, "60622:f6246e3f467a28f8"},
      {"bmp core", &kBMP, TWriterPage::rgb, [](TIOParamsVals& p) { p.bmpVersion = 2; }, "60594:7045a5b3e37800f7"},
      {"bmp 64-byte", &kBMP, TWriterPage::rgb, [](TIOParamsVals& p) { p.bmpVersion = 3; }, "60646:dd6f2cebed23d4c0"},
      {"bmp 8-bit quantized", &kBMP, TWriterPage::rgb, [](TIOParamsVals& p) { p.samplesPerPixel = 1; },
       "21446:a1780d2e58f06e98"},
      {"bmp alpha", &kBMP, TWriterPage::rgbAlpha, [](TIOParamsVals& p) { p.bmpAlpha = true; },
       "80722:3da3acb5ecc17758"},
      {"pcx", &kPCX, TWriterPage::bilevel, kAsLoaded, "1990:b21ff03b63552572"},
      {"pcx", &kPCX, TWriterPage::gray, kAsLoaded, "14529:371ace48a3783afa"},
      {"pcx", &kPCX, TWriterPage::palette16, kAsLoaded, "8422:e477b37acba80fd2"},
      {"pcx", &kPCX, TWriterPage::rgb, kAsLoaded, "50418:a983f180eac03378"},
      {"pcx unpacked", &kPCX, TWriterPage::rgb, [](TIOParamsVals& p) { p.pcxCompression = 0; },
       "60830:5d7753eabf1d2a7c"},
      {"dcx", &kDCX, TWriterPage::rgb, kAsLoaded, "50430:3e3b7d173a853931"},
      {"tga", &kTGA, TWriterPage::bilevel, kAsLoaded, "3086:60e0fe6094a86e4f"},
      {"tga", &kTGA, TWriterPage::gray, kAsLoaded, "13503:e15a4d2cd98352f2"},
      {"tga", &kTGA, TWriterPage::palette16, kAsLoaded, "20755:e3925884ec0ba503"},
      {"tga", &kTGA, TWriterPage::rgb, kAsLoaded, "41328:bfe69dcb20f66244"},
      {"tga raw", &kTGA, TWriterPage::rgb, [](TIOParamsVals& p) { p.tgaCompressed = false; }, "61041:c59b1d7ba09246a4"},
      {"tga", &kTGA, TWriterPage::rgbAlpha, kAsLoaded, "41328:bfe69dcb20f66244"},
      {"gif", &kGIF, TWriterPage::bilevel, kAsLoaded, "8673:e9d449d9e8db5900"},
      {"gif", &kGIF, TWriterPage::palette16, kAsLoaded, "9507:e2eced48a1f63a92"},
      {"gif interlaced", &kGIF, TWriterPage::rgb, [](TIOParamsVals& p) { p.gifInterlaced = true; },
       "17148:16bfee2a8363b679"},
  };
  for (const Case& c : cases) {
    // Several cases share a name, so the trace adds the page kind to tell them apart.
    SCOPED_TRACE(std::string(c.name) + " / " + WriterPageName(c.page));
    TVlBitmap img;
    MakeWriterPage(c.page, img);
    TIOParamsVals p = RecordFor(c.page);
    // The setup runs after RecordFor, so it overrides only the fields it sets.
    c.setup(p);
    EXPECT_EQ(WriterChecksum(WriteToMemory(*c.writer, img, p)), c.checksum);
  }
}

TEST(WriterBytes, FileStreamWritesWhatMemoryHolds) {
  TTempFolder dir;
  const Writer* writers[] = {&kBMP, &kPCX, &kTGA};
  for (const Writer* w : writers) {
    TVlBitmap img;
    // 1201 x 150 at 3 bytes per pixel is 540,450 bytes, so the output spans many file buffer
    // blocks, and the odd width adds row padding.
    MakeWriterPage(TWriterPage::rgb, img, 1201, 150);  // about 540 KB: many file buffers
    TIOParamsVals p = RecordFor(TWriterPage::rgb);
    const std::vector<std::uint8_t> memory = WriteToMemory(*w, img, p);
    {
      TVlFileStream file(dir / "out", TVlFileStream::Mode::create);
      ProgressRecord pr;
      // A new record built the same way as p, so both writes start from equal parameters even if
      // the memory write changed p.
      TIOParamsVals q = RecordFor(TWriterPage::rgb);
      ASSERT_TRUE((*w)(file, img, q, pr).ok());
    }
    // A byte lost or doubled at a buffer boundary makes the file differ from the memory bytes.
    EXPECT_EQ(ReadWholeFile(dir / "out"), memory);
  }
}

}  // namespace
