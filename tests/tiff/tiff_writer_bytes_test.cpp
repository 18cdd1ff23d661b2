// The TIFF writer's strips keep their bytes: colour and indexed pages under every compression
// that codes rows (none, LZW, with the horizontal predictor on RGB, PackBits, Deflate), against the
// checksums of the files this writer has always produced.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "formats/writer_pages.h"
#include "imaging/params.h"
#include "imaging/stream.h"
#include "tiff/tiff_writer.h"

namespace {

TEST(TiffWriterBytes, ColourStripsWriteTheBytesTheyAlwaysHave) {
  struct Case {
    TWriterPage page;
    std::uint8_t compression;  // the record's value: 0 none, 5 LZW, 8 PackBits, 9 Deflate
    const char* checksum;
  };
  const Case cases[] = {
      {TWriterPage::rgb, 0, "60694:d6a6a7938376e130"},       {TWriterPage::rgb, 5, "52436:65eb9a46a516bc77"},
      {TWriterPage::rgb, 8, "41282:b201e163022b912a"},       {TWriterPage::rgb, 9, "39928:491878374060e6aa"},
      {TWriterPage::rgbAlpha, 0, "80874:2106c86253713f9b"},  {TWriterPage::rgbAlpha, 5, "70610:f3a06dacc67ee1c5"},
      {TWriterPage::gray, 0, "20354:57dae8944c8827cb"},      {TWriterPage::gray, 8, "13002:530d0fd15031448e"},
      {TWriterPage::palette16, 0, "10412:33149ca39b0ea3cd"}, {TWriterPage::palette16, 5, "8566:66bbba8ed04aa0fc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(WriterPageName(c.page)) + " compression " + std::to_string(c.compression));
    TVlBitmap img;
    MakeWriterPage(c.page, img);
    TIOParamsVals p;
    p.dpiX = p.dpiY = 300;
    p.bitsPerSample = c.page == TWriterPage::palette16 ? 4 : 8;
    p.samplesPerPixel = c.page == TWriterPage::gray || c.page == TWriterPage::palette16 ? 1 : 3;
    p.tiffPhotometric = c.page == TWriterPage::gray ? 1 : c.page == TWriterPage::palette16 ? 3 : 2;
    p.tiffCompression = c.compression;
    TVlMemoryStream out;
    std::atomic<bool> abort{false};
    ProgressRecord pr;
    pr.abortFlag = &abort;
    EXPECT_EQ(WriteTIFF(out, false, &img, pr, p), 1);
    EXPECT_FALSE(abort.load());
    EXPECT_EQ(WriterChecksum({out.Data(), out.Data() + out.Size()}), c.checksum);
  }
}

}  // namespace
