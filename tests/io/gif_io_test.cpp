// GIF through the I/O objects: every frame as a page, one frame by TVlIO (composed), the frame
// count of a file, parameters-only reads, saving by extension and by type.
#include <gtest/gtest.h>

#include "formats/gif_builder.h"
#include "imaging/formats/gif.h"
#include "imaging/io/codecs.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlio.h"
#include "imaging/io/vlmio.h"
#include "test_paths.h"
#include "test_streams.h"

namespace {

TVlRGB Rgb(int r, int g, int b) {
  return TVlRGB{std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)};
}

const std::vector<TVlRGB> kFour{Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 255)};

// Three frames on a 4 x 2 screen: red everywhere; green at (1, 0) for 30 ms with disposal 2;
// blue at (2, 1) with no delay of its own.
std::vector<std::uint8_t> ThreeFrames() {
  TGifTestFrame f0, f1, f2;
  f0.width = 4, f0.height = 2, f0.indices = std::vector<std::uint8_t>(8, 0);
  f0.gce = true, f0.delay = 5;
  f1.left = 1, f1.width = 1, f1.height = 1, f1.indices = {1}, f1.gce = true, f1.gcePacked = 2 << 2, f1.delay = 3;
  f2.left = 2, f2.top = 1, f2.width = 1, f2.height = 1, f2.indices = {2};
  f2.comments = {"third"};
  return BuildGif(4, 2, kFour, 3, {f0, f1, f2});
}

TEST(GifIO, EveryFrameBecomesAPageAsShown) {
  TTempFolder dir;
  const std::filesystem::path file = dir / "anim.gif";
  WriteWholeFile(file, ThreeFrames());
  EXPECT_EQ(ImageCountOfFile(file), 3);

  TVlPageStore store;
  std::vector<int> progress;
  store.MIO().OnProgress = [&](TVlMIO*, int p) { progress.push_back(p); };
  store.MIO().LoadAllFromFile(file.string());
  ASSERT_FALSE(store.MIO().aborting) << store.MIO().LastFailure().reason;
  ASSERT_EQ(store.PageCount(), 3);
  EXPECT_EQ(progress, (std::vector<int>{33, 66, 100, 100}));  // after each frame, then the end
  const std::int32_t delays[3] = {50, 30, 30};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    TIOParamsVals* r = store.MIO().PageParams(k);
    EXPECT_EQ(r->fileType, vlftGIF);
    EXPECT_EQ(r->imageIndex, k);
    EXPECT_TRUE(r->fileName.empty());
    EXPECT_EQ(r->width, 4);
    EXPECT_EQ(r->gifDisposal, 2);
    EXPECT_EQ(store.PageDelayTime(k), delays[k]);
    EXPECT_EQ(store.PageBackground(k), VlRGBToColor(Rgb(255, 255, 255)));
    TVlBitmap page;
    ASSERT_TRUE(store.CopyPageImage(k, page));
    ASSERT_EQ(page.Width(), 4);
    // Frame 1's pixel, then the background colour its disposal leaves.
    EXPECT_EQ(page.PixelAsRGB(1, 0), k == 0 ? Rgb(255, 0, 0) : k == 1 ? Rgb(0, 255, 0) : Rgb(255, 255, 255));
    EXPECT_EQ(page.PixelAsRGB(2, 1), k == 2 ? Rgb(0, 0, 255) : Rgb(255, 0, 0));
    // After the disposal of frame 1 its pixel is transparent.
    EXPECT_EQ(page.HasAlpha() ? page.AlphaAt(1, 0) : 255, k == 2 ? 0 : 255);
  }
}

// The page hook is asked before every frame, so a window's page count and cancel work for GIF
// files: a refusal before frame 2 keeps the frames before it.
TEST(GifIO, ThePageHookCanStopTheRunBeforeAFrame) {
  TTempFolder dir;
  const std::filesystem::path file = dir / "anim.gif";
  WriteWholeFile(file, ThreeFrames());
  TVlPageStore store;
  std::vector<std::pair<int, int>> asked;
  store.MIO().OnBeforePage = [&](std::int32_t page, std::int32_t count) {
    asked.emplace_back(page, count);
    return page < 2;
  };
  store.MIO().LoadAllFromFile(file.string());
  EXPECT_TRUE(store.MIO().aborting);
  EXPECT_EQ(store.PageCount(), 2);
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, 1}, {1, 3}, {2, 3}}));
}

TEST(GifIO, OneFrameThroughTVlIO) {
  TTempFolder dir;
  const std::filesystem::path file = dir / "anim.gif";
  WriteWholeFile(file, ThreeFrames());
  TVlIO io;
  io.Params().SetImageIndex(1);
  io.LoadImageFile(file.string());
  ASSERT_FALSE(io.aborting) << io.LastFailure().reason;
  EXPECT_EQ(io.Params().fileType, vlftGIF);
  EXPECT_EQ(io.Params().imageIndex, 1);
  EXPECT_EQ(io.Params().imageCount, 3);
  EXPECT_EQ(io.Target()->PixelAsRGB(1, 0), Rgb(0, 255, 0));
  EXPECT_EQ(io.Target()->PixelAsRGB(0, 0), Rgb(255, 0, 0));
  EXPECT_EQ(io.Background, VlRGBToColor(Rgb(255, 255, 255)));

  TVlIO params;
  params.ReadFileParams(file.string());
  EXPECT_FALSE(params.aborting);
  EXPECT_EQ(params.Params().fileType, vlftGIF);
  EXPECT_EQ(params.Params().imageCount, 3);
  EXPECT_EQ(params.Params().gifScreenWidth, 4);
  EXPECT_EQ(params.Params().gifComments, std::vector<std::string>{"third"});
}

TEST(GifIO, SavingByExtensionAndType) {
  TTempFolder dir;
  TVlIO io;
  ASSERT_TRUE(io.Target()->AllocateImage(5, 3, vl24RGB).ok());
  io.Target()->FillImage(VlColor(10, 20, 30));
  io.Target()->SetAlphaAt(4, 2, 0);
  io.Params().bitsPerSample = 8;
  const std::string name = (dir / "one.gif").string();
  io.SaveImageFile(name);
  ASSERT_FALSE(io.aborting) << io.LastFailure().reason;
  EXPECT_EQ(io.Params().fileType, vlftGIF);
  EXPECT_TRUE(io.Params().gifTransparent);

  TVlIO back;
  back.LoadImageFile(name);
  ASSERT_FALSE(back.aborting);
  EXPECT_EQ(back.Target()->PixelAsRGB(0, 0), Rgb(10, 20, 30));
  ASSERT_TRUE(back.Target()->HasAlpha());
  EXPECT_EQ(back.Target()->AlphaAt(4, 2), 0);
  EXPECT_EQ(back.Target()->AlphaAt(3, 2), 255);

  TVlMemoryStream m;
  io.SaveImageStream(m, vlftGIF);
  EXPECT_FALSE(io.aborting);
  m.Seek(0);
  EXPECT_EQ(DetectStreamType(m), vlftGIF);

  // Too wide for GIF: the abort flag, and no file.
  TVlIO wide;
  ASSERT_TRUE(wide.Target()->AllocateImage(70000, 1, vl1g).ok());
  const std::string big = (dir / "wide.gif").string();
  wide.SaveImageFile(big);
  EXPECT_TRUE(wide.aborting);
  EXPECT_FALSE(std::filesystem::exists(big));
}

TEST(GifIO, FilesWithoutFramesAddNoPage) {
  TTempFolder dir;
  const std::filesystem::path file = dir / "none.gif";
  WriteWholeFile(file, BuildGif(4, 2, kFour, 0, {}));
  TVlPageStore store;
  store.MIO().LoadAllFromFile(file.string());
  EXPECT_EQ(store.PageCount(), 0);
  EXPECT_EQ(ImageCountOfFile(file), 0);
  // Not a GIF at all behind the extension: the run fails and adds nothing.
  WriteWholeFile(file, {'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'});
  store.MIO().LoadAllFromFile(file.string());
  EXPECT_TRUE(store.MIO().aborting);
  EXPECT_EQ(store.PageCount(), 0);
}

}  // namespace
