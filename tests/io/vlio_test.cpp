// TVlIO: dispatch, the finishing events, stream headers, resolutions, writer conversions,
// safe saving, metafiles, async workers and downloads.
#include "imaging/io/vlio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "formats/dng_builder.h"
#include "imaging/formats/png.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/http.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlmio.h"
#include "proc/resample.h"
#include "test_paths.h"
#include "test_streams.h"

namespace {

// Records the events of an I/O object.
struct Events {
  // Each percentage the object reports, in the order it arrives; EndedProperly looks only at the
  // last one.
  std::vector<int> progress;
  // Counts OnFinishWork calls; a correct run raises it exactly once.
  int finished = 0;
  // Replaces any handlers already set on io. The lambdas capture this, so the Events object must
  // outlive every operation run on io.
  void Attach(TVlIO& io) {
    io.OnProgress = [this](TVlIO*, int p) { progress.push_back(p); };
    io.OnFinishWork = [this](TVlIO*) { ++finished; };
  }
  // True only when the finish event fired exactly once and the last progress value was 100. A run
  // that reports no progress at all fails here even if it finished.
  bool EndedProperly() const { return finished == 1 && !progress.empty() && progress.back() == 100; }
};

// Builds a PNG in memory from a w x h bitmap. The default dpi of 0 is passed through as given, and
// ResolutionDefaultsAndAdjustment expects such a file to load at 300 dpi.
std::vector<std::uint8_t> MakePNG(std::int32_t w, std::int32_t h, TVlPixelFormat f, int dpiX = 0, int dpiY = 0) {
  TVlBitmap img(w, h, f);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < img.RowLength(); ++i) img.RowPointer(y)[i] = static_cast<std::uint8_t>(i * 3 + y * 5);
  TIOParamsVals p;
  // Only vl24RGB is given three samples; every other format passed in is written with one sample
  // per pixel.
  p.samplesPerPixel = f == vl24RGB ? 3 : 1;
  p.SetDpiX(dpiX);
  p.SetDpiY(dpiY);
  TVlMemoryStream out;
  ProgressRecord pr;
  // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns a
  // value. A failed write still returns whatever the stream holds.
  EXPECT_TRUE(WritePNG(out, img, p, pr, nullptr).ok());
  return {out.Data(), out.Data() + out.Size()};
}

// An external file type ".vlfail" whose writer writes a little and then fails, and whose
// reader throws.
struct FailingType {
  // The id the tests pass to LoadImageFileAs. It stays registered only while an instance lives.
  static constexpr std::int32_t kId = 901;
  FailingType() {
    FileTypeRecord r;
    r.id = kId;
    r.name = "failing test type";
    r.extensions = "VLFAIL";
    r.internal = false;
    // The writer puts bytes into the stream before it fails, so the saving code must discard
    // partial output. The failure reaches the caller only through pr, since the call results are
    // cast away.
    r.writer = [](TVlStream& s, TVlBitmap&, TIOParamsVals&, ProgressRecord& pr) {
      (void)s.WriteString("partial");
      (void)pr.Fail(TVlStatus::IoError("disk full"));
    };
    // The reader throws instead of failing through pr, which exercises the path where an exception
    // escapes a reader; AsyncModeRunsOnAWorker uses this on a worker thread.
    r.reader = [](TVlStream&, TVlBitmap&, TIOParamsVals&, bool, ProgressRecord&) {
      throw std::runtime_error("reader exploded");
    };
    // Registration lasts as long as the object; the destructor unregisters kId, so later tests do
    // not see type 901.
    RegisterFileType(r);
  }
  ~FailingType() { UnregisterFileType(kId); }
};

// Serves body from memory and records each request, so the tests can check the host, port and path
// that were parsed from a URL.
class FakeFetcher : public TVlHttpFetcher {
 public:
  std::vector<std::uint8_t> body;
  std::string contentType = "image/png";
  int calls = 0;
  TVlHttpRequest last;
  // Answers 200 with the full contentLength known in advance, then appends the body in 1024-byte
  // pieces and calls progress after each. A false from progress returns Aborted at once. For a
  // 2500-byte body, progress sees 1024, 2048 and then 2500. An empty body makes no progress call
  // and returns Ok.
  TVlStatus Get(const TVlHttpRequest& r, TVlHttpResponse& resp,
                const std::function<bool(std::int64_t, std::int64_t)>& progress) override {
    ++calls;
    last = r;
    resp.status = 200;
    resp.contentType = contentType;
    resp.contentLength = static_cast<std::int64_t>(body.size());
    for (std::size_t at = 0; at < body.size(); at += 1024) {
      const std::size_t n = std::min<std::size_t>(1024, body.size() - at);
      resp.body.insert(resp.body.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
                       body.begin() + static_cast<std::ptrdiff_t>(at + n));
      if (!progress(static_cast<std::int64_t>(resp.body.size()), resp.contentLength))
        return TVlStatus::Aborted();
    }
    return TVlStatus::Ok();
  }
};

// Scope guard: installs the fetcher globally, and the destructor installs nullptr, so later tests
// run without HTTP support again.
class InstalledFetcher {
 public:
  explicit InstalledFetcher(std::shared_ptr<TVlHttpFetcher> f) { VlInstallHttpFetcher(std::move(f)); }
  ~InstalledFetcher() { VlInstallHttpFetcher(nullptr); }
};

}  // namespace

TEST(TVlIO, EveryOperationEndsWithOneHundredAndFinishWork) {
  TTempFolder dir;
  WriteWholeFile(dir / "a.png", MakePNG(9, 4, vl24RGB));
  // Fifty 'x' bytes under a .txt name: neither the content nor the extension matches a known type.
  WriteWholeFile(dir / "notes.txt", std::vector<std::uint8_t>(50, 'x'));
  // wantAborting says whether the run must leave the abort flag set; every case must still end
  // with exactly one finish and a final 100.
  struct Case {
    const char* name;
    std::function<void(TVlIO&)> run;
    bool wantAborting;
  } cases[] = {
      {"load png", [&](TVlIO& io) { io.LoadImageFile((dir / "a.png").string()); }, false},
      {"params of png", [&](TVlIO& io) { io.ReadFileParams((dir / "a.png").string()); }, false},
      {"params of unknown type", [&](TVlIO& io) { io.ReadFileParams((dir / "notes.txt").string()); }, false},
      {"params of missing file", [&](TVlIO& io) { io.ReadFileParams((dir / "none.png").string()); }, true},
      {"load by empty extension name", [&](TVlIO& io) { io.LoadImageFileByExtension(""); }, true},
      {"unknown extension", [&](TVlIO& io) { io.LoadImageFileByExtension((dir / "notes.txt").string()); }, true},
      {"video", [&](TVlIO& io) { io.LoadImageFileByExtension((dir / "clip.avi").string()); }, true},
      {"save png", [&](TVlIO& io) { io.SaveImageFile((dir / "b.png").string()); }, false},
      {"save pnm", [&](TVlIO& io) { io.SaveImageFile((dir / "b.ppm").string()); }, false},
      {"unrecognised stream",
       [&](TVlIO& io) {
         // A hundred bytes of 7 match no signature, so no type is found.
         TVlMemoryStream s(std::vector<std::uint8_t>(100, 7));
         io.LoadImageStream(s);
       },
       true},
      {"no reader",
       [&](TVlIO& io) {
         // Bytes of a PDF header: the type is known, but it has no reader.
         TVlMemoryStream s(std::vector<std::uint8_t>{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'});
         io.LoadImageStreamAs(s, vlftPDF);
       },
       true},
  };
  for (const auto& c : cases) {
    // A fresh object for each case, so the abort flag and handlers of one case cannot carry over
    // into the next.
    TVlIO io;
    // The save cases need an allocated image to write.
    ASSERT_TRUE(io.Target()->AllocateImage(5, 5, vl24RGB).ok());
    Events ev;
    ev.Attach(io);
    c.run(io);
    EXPECT_TRUE(ev.EndedProperly()) << c.name;
    // aborting is atomic, hence the explicit load().
    EXPECT_EQ(io.aborting.load(), c.wantAborting) << c.name;
  }
  // A params read of an unknown type leaves fileType 0.
  TVlIO io;
  io.ReadFileParams((dir / "notes.txt").string());
  EXPECT_EQ(io.Params().fileType, 0);
  // A type without a reader (PDF is written, never read) says so.
  TVlMemoryStream s(std::vector<std::uint8_t>(40, 0));
  // Forty zero bytes: the type is forced to PDF, and the refusal gives the reason checked below.
  io.LoadImageStreamAs(s, vlftPDF);
  EXPECT_STREQ(io.LastFailure().reason, "unsupported");
}

// A PDF (written here, never read): every way of reading it ends with the abort flag and a
// reason, the target keeps its image, and the page store takes no page from it.
TEST(TVlIO, AFileTypeWithoutAReaderIsRefused) {
  TTempFolder dir;
  const std::string path = (dir / "a.pdf").string();
  // A minimal PDF text that the test writes itself.
  const std::string text = "%PDF-1.4\n%%EOF\n";
  WriteWholeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  // Four entry points; each one must refuse the file in its own way.
  const std::function<void(TVlIO&)> runs[] = {
      [&](TVlIO& io) { io.LoadImageFile(path); },
      [&](TVlIO& io) { io.LoadImageFileByExtension(path); },
      [&](TVlIO& io) { io.LoadImageFileAs(path, vlftPDF); },
      [&](TVlIO& io) { io.ReadFileParams(path); },
  };
  for (const auto& run : runs) {
    TVlIO io;
    // A 3x3 image before the call lets the test check afterwards that a refused load left it
    // untouched.
    ASSERT_TRUE(io.Target()->AllocateImage(3, 3, vl8g).ok());
    Events ev;
    ev.Attach(io);
    run(io);
    // Loads abort with a reason; a parameters read finds no type and reads nothing.
    EXPECT_TRUE(io.aborting.load() || io.Params().fileType == 0);
    EXPECT_FALSE(io.LastFailure().ok());
    EXPECT_TRUE(ev.EndedProperly());
    // Still 3 wide: the refused load neither cleared nor reallocated the target.
    EXPECT_EQ(io.Target()->Width(), 3);
  }
  // The page store's multi-image loader must refuse the file too and add no page.
  TVlPageStore store;
  store.MIO().LoadAllFromFile(path);
  EXPECT_TRUE(store.MIO().aborting);
  EXPECT_EQ(store.PageCount(), 0);
}

TEST(TVlIO, CallsThatDoNothingAtAll) {
  TTempFolder dir;
  TVlIO io;
  Events ev;
  ev.Attach(io);
  // An empty name returns before any event fires.
  io.SaveImageFile("");
  io.LoadImageFileAs((dir / "x.png").string(), 77);  // not a type of the table
  // Both calls above returned silently: no finish, no progress and no file created.
  EXPECT_EQ(ev.finished, 0);
  EXPECT_TRUE(ev.progress.empty());
  EXPECT_TRUE(dir.Names().empty());
  io.SaveImageFile((dir / "x.unknownext").string());  // no writer: nothing created
  // Unlike the empty name, an unknown extension sets the abort flag.
  EXPECT_TRUE(io.aborting);
  EXPECT_TRUE(dir.Names().empty());
}

TEST(TVlIO, ResolutionDefaultsAndAdjustment) {
  TTempFolder dir;
  WriteWholeFile(dir / "nodpi.png", MakePNG(4, 4, vl8g));
  WriteWholeFile(dir / "wide.png", MakePNG(1000, 500, vl8g, 200, 100));
  TVlIO io;
  // The PNG was written with dpi 0, so the loaded record falls back to 300 on both axes.
  io.LoadImageFile((dir / "nodpi.png").string());
  ASSERT_FALSE(io.aborting);
  EXPECT_EQ(io.Params().dpiX, 300);
  EXPECT_EQ(io.Params().dpiY, 300);
  EXPECT_EQ(io.Params().fileType, vlftPNG);
  EXPECT_EQ(io.Params().fileName, (dir / "nodpi.png").string());
  // With AutoAdjustDPI the loader evens out unequal resolutions. Here, 1000x500 at 200x100 dpi
  // becomes 1000x1000 at 200x200: the height, stated at 100 dpi, is scaled by 200/100 = 2.
  io.AutoAdjustDPI = true;
  io.LoadImageFile((dir / "wide.png").string());
  ASSERT_FALSE(io.aborting);
  EXPECT_EQ(io.Target()->Width(), 1000);
  EXPECT_EQ(io.Target()->Height(), 1000);
  EXPECT_EQ(io.Params().dpiX, 200);
  EXPECT_EQ(io.Params().dpiY, 200);
}

TEST(TVlIO, AdjustDPIResamplesWithFilter9OrPointSamples) {
  // 10 x 5 pixels at 200 x 100 dpi: the height doubles. Filtered gives what rfFastLinear makes of
  // the vl24RGB image; unfiltered, point samples in the image's own format.
  struct Case {
    TVlPixelFormat format;
    bool filtered;
    TVlPixelFormat after;
  } cases[] = {
      {vl1g, false, vl1g},   {vl8g, false, vl8g},   {vl24RGB, false, vl24RGB},
      {vl1g, true, vl24RGB}, {vl8g, true, vl24RGB}, {vl24RGB, true, vl24RGB},
  };
  for (const auto& c : cases) {
    // Labels failures with the numeric pixel format and the mode.
    SCOPED_TRACE(std::to_string(int(c.format)) + (c.filtered ? " filtered" : " plain"));
    TVlBitmap image(10, 5, c.format);
    for (int y = 0; y < 5; ++y) {
      // The pattern i*37 + y*101 mod 256 gives every byte in the rows a distinct value to compare.
      for (int i = 0; i < image.RowLength(); ++i) image.RowPointer(y)[i] = static_cast<std::uint8_t>(i * 37 + y * 101);
    }
    // An independent copy, resampled the way VlAdjustDPI is expected to work, serves as the
    // reference image.
    TVlBitmap source;
    ASSERT_TRUE(source.AssignImage(image).ok());
    if (c.filtered) {
      // Filtered mode works on 24-bit colour, so the reference is converted first. This is why
      // filtered vl1g and vl8g end up as vl24RGB in the table.
      ASSERT_TRUE(source.ConvertToFormat(vl24RGB).ok());
    }
    TVlBitmap want;
    // 10x5 to 10x10: the height doubles, matching 200/100 dpi.
    ASSERT_TRUE(VlResample(source, 10, 10, c.filtered ? rfFastLinear : rfNone, want).ok());
    TIOParamsVals p;
    p.width = 10;
    p.height = 5;
    p.SetDpiX(200);
    p.SetDpiY(100);
    // Changes the image and the record in place; the third argument selects filtering.
    VlAdjustDPI(image, p, c.filtered);
    EXPECT_EQ(p.height, 10);
    EXPECT_EQ(p.dpiY, 200);
    ASSERT_EQ(image.PixelFormat(), c.after);
    ASSERT_EQ(image.Height(), 10);
    // Compares through PixelAsRGB so that every format is compared the same way; ASSERT stops at
    // the first mismatch.
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) ASSERT_EQ(image.PixelAsRGB(x, y), want.PixelAsRGB(x, y)) << x << "," << y;
    }
  }
}

TEST(TVlIO, WritersGetTheirPixelFormats) {
  TTempFolder dir;
  struct Case {
    TVlPixelFormat in;
    const char* ext;
    TVlPixelFormat after;
  } cases[] = {
      {vl8g, ".jp2", vl24RGB}, {vl1g, ".jp2", vl1g},       {vl8g, ".png", vl8g},    {vl8g, ".ppm", vl24RGB},
      {vl1g, ".pbm", vl1g},    {vlRGB48, ".ppm", vlRGB48}, {vl8g, ".pdf", vl24RGB}, {vl16g, ".j2k", vl24RGB},
      {vl8g, ".jpg", vl24RGB}, {vl1g, ".jpeg", vl1g},
  };
  // Each save converts the target in place to a format its writer accepts. For example, 8-bit gray
  // saved as .jp2 becomes vl24RGB, while vl1g stays vl1g.
  for (const auto& c : cases) {
    TVlIO io;
    ASSERT_TRUE(io.Target()->AllocateImage(8, 6, c.in).ok());
    // Fills the pixels so the writers get defined content.
    io.Target()->FillImage(0);
    io.SaveImageFile((dir / (std::string("out") + c.ext)).string());
    EXPECT_FALSE(io.aborting) << c.ext << " " << DescribeStatus(io.LastFailure());
    // The check is made on the target itself, so the conversion is made on the object's own
    // bitmap.
    EXPECT_EQ(io.Target()->PixelFormat(), c.after) << c.ext << " from " << VlPixelFormatName(c.in);
  }
}

TEST(TVlIO, AFailedSaveLeavesThePreviousFileIntact) {
  // Registers the .vlfail type, whose writer writes and then fails.
  FailingType failing;
  TTempFolder dir;
  const auto target = dir / "page.vlfail";
  WriteWholeFile(target, {'o', 'l', 'd'});
  ::chmod(target.c_str(), 0640);
  TVlIO io;
  ASSERT_TRUE(io.Target()->AllocateImage(4, 4, vl24RGB).ok());
  Events ev;
  ev.Attach(io);
  io.SaveImageFile(target.string());
  EXPECT_TRUE(io.aborting);
  EXPECT_TRUE(ev.EndedProperly());
  // The writer wrote "partial" before failing, yet the file still holds "old": the failed output
  // never replaced it.
  EXPECT_EQ(ReadWholeFile(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"page.vlfail"}));  // no temporary file left
  // A successful save replaces the file and keeps its permissions.
  const auto png = dir / "page.png";
  WriteWholeFile(png, {'o', 'l', 'd'});
  ::chmod(png.c_str(), 0640);
  io.SaveImageFile(png.string());
  EXPECT_FALSE(io.aborting);
  // Opens the file again and checks for a PNG signature; the temporary unique_ptr closes the file
  // at the end of the statement.
  EXPECT_TRUE(IsPNGStream(*std::make_unique<TVlFileStream>(png, TVlFileStream::Mode::read)));
  struct stat st {};
  ASSERT_EQ(::stat(png.c_str(), &st), 0);
  // Mode 0640 is kept: the replacement took over the old file's permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"page.png", "page.vlfail"}));
  // A folder that does not exist raises the file error.
  EXPECT_THROW(io.SaveImageFile((dir / "no/such/dir.png").string()), TVlFileError);
}

TEST(TVlIO, SavingOverAPagesOwnSourceKeepsThePage) {
  TTempFolder dir;
  const auto src = dir / "source.png";
  WriteWholeFile(src, MakePNG(7, 3, vl24RGB));
  TVlPageStore store;
  // The page only names the file; no image is loaded yet.
  store.SetPageFileName(store.AppendPage(), src.string());
  ASSERT_FALSE(store.PageHasImage(0));
  TVlIO io;
  ASSERT_TRUE(io.Target()->AllocateImage(20, 20, vl8g).ok());
  io.Target()->FillImage(0);
  io.SaveImageFile(src.string());  // replaces the file the page still loads from
  ASSERT_FALSE(io.aborting);
  // The page must have loaded its image before the file was replaced; otherwise it would now read
  // the 20x20 gray image.
  EXPECT_TRUE(store.PageHasImage(0));  // loaded before the file was replaced
  TVlBitmap page;
  ASSERT_TRUE(store.CopyPageImage(0, page));
  // 7x3 is the old file's image, not the 20x20 image just saved.
  EXPECT_EQ(page.Width(), 7);
  EXPECT_EQ(page.Height(), 3);
}

TEST(TVlIO, StreamHeadersAreCheckedAndTheirLengthClamped) {
  TVlIO io;
  // Used only for the clamped-length case further down.
  io.StreamHeaders = true;
  // The signature is four letters and a zero byte: a TIFF written with its header loads; the
  // same bytes with anything but zero after "TIFF" are refused.
  TVlMemoryStream framed;
  {
    TVlIO w;
    w.StreamHeaders = true;
    ASSERT_TRUE(w.Target()->AllocateImage(5, 4, vl24RGB).ok());
    // With StreamHeaders set, the TIFF is written with a header in front.
    w.SaveImageStream(framed, vlftTIFF);
    ASSERT_FALSE(w.aborting) << DescribeStatus(w.LastFailure());
  }
  // Two runs over the same framed bytes: a zero fifth byte must load, and 'x' must be refused.
  for (std::uint8_t fifth : {std::uint8_t(0), std::uint8_t('x')}) {
    std::vector<std::uint8_t> bytes(framed.Data(), framed.Data() + framed.Size());
    // The writer put "TIFF" in the first four bytes.
    ASSERT_EQ(0, std::memcmp(bytes.data(), "TIFF", 4));
    bytes[4] = fifth;
    TVlMemoryStream in(bytes);
    TVlIO r;
    r.StreamHeaders = true;
    Events ev;
    ev.Attach(r);
    r.LoadImageStreamAs(in, vlftTIFF);
    EXPECT_EQ(r.aborting.load(), fifth != 0) << DescribeStatus(r.LastFailure());
    // A refused stream leaves the fresh target at width 0.
    EXPECT_EQ(r.Target()->Width(), fifth ? 0 : 5);
    EXPECT_TRUE(ev.EndedProperly());
  }
  // A stored length far beyond the data: the stream ends up at its end, not beyond.
  std::vector<std::uint8_t> b{'T', 'I', 'F', 'F', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  b.resize(40, 0);
  TVlMemoryStream s(b);
  io.LoadImageStreamAs(s, vlftTIFF);
  // The position equals the size: skipping the declared length stopped at the end of the stream.
  EXPECT_EQ(s.Position(), s.Size());
  // Writers with headers fill in signature and length.
  TVlMemoryStream out;
  TVlIO w;
  w.StreamHeaders = true;
  ASSERT_TRUE(w.Target()->AllocateImage(3, 3, vl24RGB).ok());
  w.SaveImageStream(out, vlftPNG);  // PNG carries no header
  ASSERT_FALSE(w.aborting);
  // Rewinds the stream; the PNG signature sits at offset 0, so no header was written before it.
  out.Seek(0);
  EXPECT_TRUE(IsPNGStream(out));
}

TEST(TVlIO, JpegStreamHeaderAndContentOverExtension) {
  TVlIO w;
  ASSERT_TRUE(w.Target()->AllocateImage(40, 30, vl24RGB).ok());
  w.Target()->FillImage(VlColor(200, 30, 30));
  TVlMemoryStream jpeg;
  w.SaveImageStream(jpeg, vlftJPEG);
  ASSERT_FALSE(w.aborting) << DescribeStatus(w.LastFailure());
  // Header "JFIF", 4 zero bytes, the length; then the data and something after it.
  const std::int64_t n = jpeg.Size();
  // Twelve header bytes: "JFIF", four zeros, then n as a 32-bit little-endian value, low byte
  // first. For n = 700 the length bytes would be 188, 2, 0, 0.
  std::vector<std::uint8_t> framed{'J',
                                   'F',
                                   'I',
                                   'F',
                                   0,
                                   0,
                                   0,
                                   0,
                                   std::uint8_t(n),
                                   std::uint8_t(n >> 8),
                                   std::uint8_t(n >> 16),
                                   std::uint8_t(n >> 24)};
  framed.insert(framed.end(), jpeg.Data(), jpeg.Data() + n);
  // The trailing bytes check that the reader stops at the end of the declared data.
  framed.insert(framed.end(), {'T', 'A', 'I', 'L'});
  TVlMemoryStream s(framed);
  TVlIO io;
  // StreamHeaders is not set on this object, yet the framed JPEG loads and the position lands
  // right after its data.
  io.LoadImageStream(s);
  ASSERT_FALSE(io.aborting) << DescribeStatus(io.LastFailure());
  EXPECT_EQ(io.Params().fileType, vlftJPEG);
  EXPECT_EQ(io.Target()->Width(), 40);
  EXPECT_EQ(s.Position(), 12 + n);  // right after the image data
  // A ".tif" file that holds a JPEG loads as JPEG: content decides.
  TTempFolder dir;
  // The same JPEG bytes under a .tif name.
  WriteWholeFile(dir / "photo.tif", std::vector<std::uint8_t>(jpeg.Data(), jpeg.Data() + n));
  TVlIO f;
  f.LoadImageFile((dir / "photo.tif").string());
  ASSERT_FALSE(f.aborting);
  EXPECT_EQ(f.Params().fileType, vlftJPEG);
  // The parameters-only read verifies the extension: a ".tif" holding a JPEG gives 0.
  f.ReadFileParams((dir / "photo.tif").string());
  EXPECT_EQ(f.Params().fileType, 0);
  // The same bytes under the matching extension pass the parameters-only check.
  WriteWholeFile(dir / "photo.jpg", std::vector<std::uint8_t>(jpeg.Data(), jpeg.Data() + n));
  f.ReadFileParams((dir / "photo.jpg").string());
  EXPECT_EQ(f.Params().fileType, vlftJPEG);
  EXPECT_EQ(f.Params().width, 40);
  EXPECT_EQ(f.Params().imageCount, 1);
}

TEST(TVlIO, Metafiles) {
  // Skips the test unless the corpus file is present.
  VL_REQUIRE_CORPUS("pillow/drawing.wmf");
  for (const char* name : {"drawing.wmf", "drawing.emf"}) {
    TVlIO io;
    io.Background = clWhite;
    io.LoadImageFile(CorpusPath(std::string("pillow/") + name).string());
    ASSERT_FALSE(io.aborting) << name << ": " << DescribeStatus(io.LastFailure());
    TVlBitmap& b = *io.Target();
    EXPECT_EQ(b.Width(), 109) << name;
    // name[8] is the first letter of the extension: 'w' in "drawing.wmf" and 'e' in "drawing.emf".
    EXPECT_EQ(io.Params().fileType, name[8] == 'w' ? vlftWMF : vlftEMF);
    const TVlRGB centre = b.PixelAsRGB(b.Width() / 2, b.Height() / 2);
    EXPECT_EQ(centre, (TVlRGB{0, 0, 255})) << name;  // red
    EXPECT_TRUE(b.HasAlpha()) << name;
    EXPECT_EQ(b.AlphaAt(0, 0), 0) << name;  // nothing drawn in the corner
    EXPECT_EQ(b.AlphaAt(b.Width() / 2, b.Height() / 2), 255) << name;
    // At a given width, the height keeps the proportion.
    io.LoadMetafileImage(CorpusPath(std::string("pillow/") + name).string(), 50, false, -1);
    ASSERT_FALSE(io.aborting);
    EXPECT_EQ(b.Width(), 50);
    EXPECT_EQ(b.Height(), 50);
    EXPECT_FALSE(b.HasAlpha());
  }
}

TEST(TVlIO, MetafileSizes) {
  // ownW and ownH are the metafile's own size; w and h are the requested size, with -1 meaning
  // unspecified. With both at -1, the longer side is capped at 16000 and the ratio kept:
  // 40000x20000 gives 16000x8000. With one side given, the other is derived: 300x100 at width 60
  // gives 20. An own side of zero is refused, and so is a derived side of zero: 300x1 at width 2
  // gives 2/300, which becomes 0.
  struct Case {
    std::int64_t ownW, ownH;
    std::int32_t w, h;
    bool ok;
    std::int64_t wantW, wantH;
  } cases[] = {
      {40000, 20000, -1, -1, true, 16000, 8000},
      {20000, 40000, -1, -1, true, 8000, 16000},
      {300, 100, -1, 50, true, 150, 50},
      {300, 100, 60, -1, true, 60, 20},
      {300, 100, 10, 10, true, 10, 10},
      {0, 100, 60, -1, false, 0, 0},
      {300, 0, -1, 50, false, 0, 0},
      {1, 300, 2, -1, true, 2, 600},
      {300, 1, 2, -1, false, 0, 0},
  };
  for (const auto& c : cases) {
    std::int64_t w = 0, h = 0;
    // w and h are checked only when the call succeeds.
    EXPECT_EQ(VlMetafileRenderSize(c.ownW, c.ownH, c.w, c.h, w, h), c.ok) << c.ownW << "x" << c.ownH;
    if (c.ok) {
      EXPECT_EQ(w, c.wantW);
      EXPECT_EQ(h, c.wantH);
    }
  }
  // Headers with a zero size or zero units per inch are refused before any division.
  std::vector<std::uint8_t> wmf(40, 0);
  wmf[0] = 0xD7, wmf[1] = 0xCD, wmf[2] = 0xC6, wmf[3] = 0x9A;
  wmf[10] = 100;  // right = 100, inch = 0
  wmf[22] = 1, wmf[24] = 9;
  TVlMetafile m;
  // Refused while the units per inch are 0.
  EXPECT_FALSE(VlOpenMetafile(wmf, m).ok());
  wmf[14] = 96;  // inch 96, but bottom - top = 0
  // Still refused: the units are now nonzero, but the height is zero.
  EXPECT_FALSE(VlOpenMetafile(wmf, m).ok());
  TVlIO io;
  TVlMemoryStream s(wmf);
  io.LoadImageStreamAs(s, vlftWMF);
  // The general loader refuses the same header and sets the abort flag.
  EXPECT_TRUE(io.aborting);
}

TEST(TVlIO, AsyncModeRunsOnAWorker) {
  TTempFolder dir;
  WriteWholeFile(dir / "a.png", MakePNG(64, 64, vl24RGB));
  FailingType failing;
  WriteWholeFile(dir / "boom.vlfail", {1, 2, 3});
  TVlBitmap target;
  TVlIO io;
  // The target is not owned by io; own, further down, shows that an object owning its target stays
  // synchronous.
  io.SetTargetBitmap(&target);
  io.asyncMode = true;
  std::atomic<bool> onWorker{false};
  std::atomic<int> finished{0};
  const auto caller = std::this_thread::get_id();
  // Runs on the worker. It records whether it ran off the calling thread and whether
  // IsWorkerThread agrees; atomics are used because the worker writes these values and the test
  // thread reads them.
  io.OnFinishWork = [&](TVlIO* sender) {
    onWorker = std::this_thread::get_id() != caller && sender->IsWorkerThread();
    ++finished;
  };
  io.LoadImageFile((dir / "a.png").string());
  // Waits for the worker; without this, the checks below would race with it.
  io.WaitWorkerThreads(false);
  EXPECT_EQ(finished.load(), 1);
  EXPECT_TRUE(onWorker.load());
  EXPECT_EQ(target.Width(), 64);
  EXPECT_FALSE(io.aborting);
  // A throwing reader on a worker: aborting, and the worker ends normally.
  io.LoadImageFileAs((dir / "boom.vlfail").string(), FailingType::kId);
  io.WaitWorkerThreads(false);
  EXPECT_TRUE(io.aborting);
  // An object that owns its target never goes async.
  TVlIO own;
  own.asyncMode = true;
  own.LoadImageFile((dir / "a.png").string());
  // own loaded synchronously, so the width is available without any wait.
  EXPECT_EQ(own.Target()->Width(), 64);
}

TEST(TVlIO, Downloads) {
  TVlIO io;
  io.LoadImageURL("http://example.invalid/a.png");  // no fetcher installed
  EXPECT_TRUE(io.aborting);
  // The reason names the missing fetcher.
  EXPECT_STREQ(io.LastFailure().reason, "no HTTP support installed");
  auto fetcher = std::make_shared<FakeFetcher>();
  fetcher->body = MakePNG(30, 20, vl24RGB);
  InstalledFetcher installed(fetcher);
  Events ev;
  ev.Attach(io);
  // An upper-case scheme and an explicit port, given to the extension-based entry point, are still
  // handled as a download.
  io.LoadImageFileByExtension("HTTP://example.invalid:8080/images/a.png");
  ASSERT_FALSE(io.aborting) << DescribeStatus(io.LastFailure());
  EXPECT_EQ(io.Target()->Width(), 30);
  EXPECT_EQ(fetcher->last.host, "example.invalid");
  EXPECT_EQ(fetcher->last.port, 8080);
  EXPECT_EQ(fetcher->last.path, "/images/a.png");
  // Allows more than one finish event for a download.
  EXPECT_TRUE(ev.finished >= 1);
  io.httpMaxBytes = 100;  // the cap stops the transfer
  io.LoadImageURL("http://example.invalid/a.png");
  EXPECT_TRUE(io.aborting);
  // The cap is reported with its own code, limitExceeded, not as a plain abort.
  EXPECT_EQ(io.LastFailure().code, TVlStatusCode::limitExceeded);
}

TEST(Http, UrlsAndContentTypes) {
  struct Url {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;
  } urls[] = {
      {"http://host/a/b.png", true, "host", 80, "/a/b.png"},
      {"HtTp://host:81", true, "host", 81, "/"},
      {"http://host:99999/x", true, "host", 80, "/x"},
      {"http://host:abc/x", true, "host", 80, "/x"},
      {"http:///x", false, "", 0, ""},
      {"ftp://host/x", false, "", 0, ""},
  };
  for (const auto& u : urls) {
    TVlHttpRequest r;
    EXPECT_EQ(VlParseHttpUrl(u.url, r), u.ok) << u.url;
    if (u.ok) {
      EXPECT_EQ(r.host, u.host) << u.url;
      EXPECT_EQ(r.port, u.port) << u.url;
      EXPECT_EQ(r.path, u.path) << u.url;
    }
  }
  // Only a short, plain image subtype gives an extension: it is lower-cased, and parameters after
  // ';' are dropped. The x-ms-bmp subtype, path-like subtypes, an empty subtype, a long subtype
  // and non-image types all give an empty string.
  struct Type {
    const char* contentType;
    const char* ext;
  } types[] = {
      {"image/png", "png"},
      {"image/JPEG; charset=x", "jpeg"},
      {"image/tiff", "tiff"},
      {"image/x-ms-bmp", ""},
      {"image/../../etc", ""},
      {"image/png/../x", ""},
      {"text/html", ""},
      {"image/", ""},
      {"image/verylongsubtype", ""},
      {"application/octet-stream", ""},
      {"noslash", ""},
  };
  for (const auto& t : types) EXPECT_EQ(VlContentTypeExtension(t.contentType), t.ext) << t.contentType;
}

TEST(TVlIO, CameraRawThumbnailsUseTheEmbeddedJpegPreview) {
  TVlIO w;
  ASSERT_TRUE(w.Target()->AllocateImage(32, 24, vl24RGB).ok());
  w.Target()->FillImage(VlColor(10, 200, 10));
  TVlMemoryStream jpeg;
  w.SaveImageStream(jpeg, vlftJPEG);
  ASSERT_FALSE(w.aborting);
  DngBuilder b;
  // The DNG carries a 32x24 JPEG preview, made from the green image above.
  b.withPreview = true;
  b.previewWidth = 32;
  b.previewHeight = 24;
  b.jpegPreview.assign(jpeg.Data(), jpeg.Data() + jpeg.Size());
  TTempFolder dir;
  // Saved under a .nef name; the load still reports vlftRAW.
  WriteWholeFile(dir / "shot.nef", b.Build());
  TVlIO full;
  full.LoadImageFile((dir / "shot.nef").string());
  ASSERT_FALSE(full.aborting) << DescribeStatus(full.LastFailure());
  EXPECT_EQ(full.Params().fileType, vlftRAW);
  EXPECT_EQ(full.Target()->Width(), 64);  // the developed image
  TVlIO thumb;
  // Set on the record before loading, this option makes the loader return the embedded preview
  // instead of developing the raw data.
  thumb.Params().rawGetExifThumbnail = true;
  thumb.LoadImageFile((dir / "shot.nef").string());
  ASSERT_FALSE(thumb.aborting);
  EXPECT_EQ(thumb.Target()->Width(), 32);  // the preview
  // Loose bounds allow for JPEG loss while still showing that the green fill came through.
  const TVlRGB c = thumb.Target()->PixelAsRGB(5, 5);
  EXPECT_GT(c.g, 150);
  EXPECT_LT(c.r, 60);
  EXPECT_EQ(thumb.Params().width, 64);  // the record still describes the raw image
}
