/*
 * Tests for counting the pages of a TIFF and copying one page into a file of its own. Most tests
 * build small files in memory with TTiffBytes, copy a page through Extract or ExtractTIFFPage, and
 * hand source and copy to ExpectSamePage. That check loads the chosen source page and the copy's
 * only page through TLoaded, then compares them entry by entry: strip and tile pieces and
 * old-style JPEG blocks by their bytes, pointer tags only for being dropped, and all other tags by
 * type, count and raw data. It ends by copying the copy again, which must give the same bytes, so
 * a copy can never grow on a second pass. The corpus tests take their file list and expected page
 * counts from tests/fixtures/tiff/page-counts.tsv.
 */
#include "tiff/tiff_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "tests/test_paths.h"
#include "tests/tiff/tiff_bytes.h"
#include "tests/tiff/tiff_reader_reference.h"
#include "tiff/tiff_container.h"

namespace fs = std::filesystem;

namespace {

// Reads a whole file as binary. A file that cannot be opened gives an empty vector, which the fuzz
// tests check for before they use the bytes.
std::vector<std::uint8_t> ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One directory of a TIFF held in memory.
class TLoaded {
 public:
  // Reads the header at offset 0 and walks the chain to directory `page`. If the header cannot be
  // read, ok stays false and d is left unset, so callers must check ok before they use d.
  TLoaded(const std::vector<std::uint8_t>& bytes, std::int32_t page)
      : s_(bytes.data(), static_cast<std::int64_t>(bytes.size())) {
    TTIFFHeader h;
    if (!ReadTIFFHeader(s_, 0, h).ok())
      return;
    version = h.version;
    d.stream = &s_;
    d.littleEndian = h.littleEndian;
    // count is filled in by the chain walk. ExpectSamePage requires it to be 1 for every copy,
    // since each copy must be a one-page file.
    ok = ReadDirectoryChain(page, h.firstOffset, d, count);
    firstOffset = h.firstOffset;
  }
  // d.stream points at this object's own s_, so a copy would read through another object's stream.
  // Copying is disabled to rule that out.
  TLoaded(const TLoaded&) = delete;

  // Clamps the read to what the stream holds. For example, Size 100, offset 90 and length 16 give
  // 10 bytes, and an offset past the end gives an empty vector. A piece that runs short in both
  // source and copy still compares equal only if both are cut to the same length.
  std::vector<std::uint8_t> Bytes(std::int64_t offset, std::int64_t length) {
    std::int64_t avail = std::max<std::int64_t>(0, s_.Size() - offset);
    std::vector<std::uint8_t> b(static_cast<std::size_t>(std::min(length, avail)));
    if (!b.empty())
      s_.ReadAt(offset, b.data(), static_cast<std::int64_t>(b.size()));
    return b;
  }
  std::int64_t Size() const { return s_.Size(); }

  TVlMemoryStream s_;
  TTIFFDirectory d;
  std::int32_t count = 0;
  std::uint16_t version = 0;
  std::uint32_t firstOffset = 0;
  bool ok = false;
};

// True when the entry's data can be located inside the file; the position and size found are not
// used.
bool Fits(const TTIFFDirectory& d, const TTIFFEntry& e) {
  std::int64_t pos, size;
  return EntryDataLocation(d, e, pos, size);
}

// Every table of an old-style JPEG table entry (519-521) lies wholly inside the file.
bool TablesInside(TLoaded& S, const TTIFFEntry& e) {
  // Tag 519 tables are taken as 64 bytes each. A 520 or 521 table is 16 count bytes followed by as
  // many values as the counts add up to: counts of 2 and 1 give 16 + 3 = 19 bytes. Each offset is
  // read as unsigned, so a negative int32 stands for a large offset.
  std::vector<std::int32_t> offs;
  GetIntArrayTag(S.d, e.tag, offs);
  for (std::int32_t o : offs) {
    const std::uint32_t off = static_cast<std::uint32_t>(o);
    std::int64_t len = 64;
    if (e.tag != 519) {
      const std::vector<std::uint8_t> bits = S.Bytes(off, 16);
      if (bits.size() < 16)
        return false;
      len = 16;
      for (std::uint8_t b : bits) len += b;
    }
    // off is widened to int64 together with len, so the sum cannot wrap.
    if (off + len > S.Size())
      return false;
  }
  return true;
}

// Tags whose values are offsets of other directories. Their values are bound to change in a copy,
// so ExpectSamePage only checks whether they are dropped.
bool IsPointer(std::uint16_t tag) {
  return tag == 330 || tag == 34665 || tag == 34853 || tag == 40965 || tag == 400;
}

// The copy of page `page` of `src` in `dst` holds the same entries and the same data.
void ExpectSamePage(const std::vector<std::uint8_t>& src, std::int32_t page, const std::vector<std::uint8_t>& dst,
                    const std::string& what) {
  SCOPED_TRACE(what);
  // The source is read at the requested page and the copy at page 0, because the copy holds only
  // that page.
  TLoaded S(src, page), D(dst, 0);
  ASSERT_TRUE(S.ok);
  ASSERT_TRUE(D.ok);
  EXPECT_EQ(D.count, 1);
  EXPECT_EQ(D.d.littleEndian, S.d.littleEndian);
  EXPECT_EQ(D.version, S.version);
  // The copy keeps the first directory and each out-of-line block on even offsets; only
  // non-negative positions are checked.
  EXPECT_EQ(D.firstOffset % 2, 0u);
  for (const TTIFFEntry& e : D.d.entries) {
    std::int64_t pos, size;
    ASSERT_TRUE(EntryDataLocation(D.d, e, pos, size)) << "tag " << e.tag;
    if (pos >= 0) {
      EXPECT_EQ(pos % 2, 0) << "block of tag " << e.tag;
    }
    // Byte counts are written even where the source has none.
    const bool counts = (e.tag == 279 && FindTag(S.d, 273) >= 0) || (e.tag == 325 && FindTag(S.d, 324) >= 0);
    // Each entry of the copy must exist in the source. The only exceptions are byte counts (279 or
    // 325) added where the source has the matching offsets (273 or 324).
    EXPECT_TRUE(counts || FindTag(S.d, e.tag) >= 0) << "tag " << e.tag << " not in the source";
  }
  // These arrays are reused by several branches below, and each GetIntArrayTag call refills the
  // one it is given.
  std::vector<std::int32_t> so, sc, doff, dc;
  for (const TTIFFEntry& e : S.d.entries) {
    // FindTag returns the first entry with a tag. Comparing addresses skips later duplicates, so
    // each tag is checked once, against its first occurrence.
    if (&e != &S.d.entries[static_cast<std::size_t>(FindTag(S.d, e.tag))])
      continue;  // later duplicates
    const int di = FindTag(D.d, e.tag);
    // These entries must be absent from the copy: free-space tags 288 and 289, types of unknown
    // size (such as 77), data that is not inside the file, and JPEG table entries with a table
    // running past the end.
    if (e.tag == 288 || e.tag == 289 || TIFFTypeSize(e.type) == 0 || !Fits(S.d, e) ||
        (e.tag >= 519 && e.tag <= 521 && !TablesInside(S, e))) {
      EXPECT_LT(di, 0) << "tag " << e.tag << " should be dropped";
      continue;
    }
    // Pointer tags are neither required nor compared here; the sub-directory test follows their
    // targets itself.
    if (IsPointer(e.tag))
      continue;
    ASSERT_GE(di, 0) << "tag " << e.tag << " missing in the copy";
    const TTIFFEntry& de = D.d.entries[static_cast<std::size_t>(di)];
    // Offsets are checked together with their count tag: 273 with 279 for strips, and 324 with 325
    // for tiles.
    if (e.tag == 273 || e.tag == 324) {
      const std::uint16_t ct = e.tag == 273 ? 279 : 325;
      GetIntArrayTag(S.d, e.tag, so);
      GetIntArrayTag(S.d, ct, sc);
      GetIntArrayTag(D.d, e.tag, doff);
      GetIntArrayTag(D.d, ct, dc);
      ASSERT_EQ(doff.size(), so.size());
      ASSERT_EQ(dc.size(), so.size()) << "a byte count for every piece";
      // Sorted offsets give the end of a piece that has no byte count: the next larger offset, or
      // else the end of the file. With offsets {40, 20}, no counts and a 70-byte file, piece 0
      // runs 40..70 (30 bytes) and piece 1 runs 20..40 (20 bytes).
      std::vector<std::uint32_t> sorted(so.begin(), so.end());
      std::sort(sorted.begin(), sorted.end());
      for (std::size_t k = 0; k < so.size(); ++k) {
        const std::uint32_t off = static_cast<std::uint32_t>(so[k]);
        // A byte count of 0 is no byte count, as for the reader.
        std::int64_t len;
        if (k < sc.size() && sc[k] != 0) {
          len = static_cast<std::uint32_t>(sc[k]);
        } else {
          auto next = std::upper_bound(sorted.begin(), sorted.end(), off);
          len = next != sorted.end() ? *next - off : S.Size() - off;
        }
        // Cut to the bytes left in the file, so an offset past the end yields 0. For example,
        // 0xFFFF0 in a 70-byte file, or a count of 5000 where only 25 bytes remain.
        len = std::min<std::int64_t>(len, std::max<std::int64_t>(0, S.Size() - off));
        // An offset of 0, or a piece with nothing left in the file, must appear in the copy as
        // offset 0 with count 0.
        if (off == 0 || len == 0) {
          EXPECT_EQ(doff[k], 0) << "an absent piece stays absent";
          EXPECT_EQ(dc[k], 0);
          continue;
        }
        // The copied bytes must match over the clamped length, and the copy's byte count must
        // record that length.
        EXPECT_EQ(S.Bytes(off, len), D.Bytes(static_cast<std::uint32_t>(doff[k]), len)) << "piece " << k;
        EXPECT_EQ(dc[k], len) << "byte count " << k;
        // Equal neighbouring offsets may share one block. Otherwise offsets must not decrease, so
        // the source's own layout (2, 0, 1 in ThreePages) is not kept.
        if (k > 0 && doff[k] != doff[k - 1]) {
          EXPECT_GE(static_cast<std::uint32_t>(doff[k]), static_cast<std::uint32_t>(doff[k - 1]))
              << "pieces are copied in array order";
        }
      }
    } else if (e.tag == 279 || e.tag == 325 || e.tag == 514) {
      // Byte counts were checked with 273 and 324 above, and 514 is checked with 513 just below.
      continue;  // checked with their offsets
    } else if (e.tag == 513) {
      // With a length in 514, that many bytes must match. Without one, the stream must start at a
      // strip, and the copy's 513 must equal that strip's new offset.
      const std::uint32_t off = static_cast<std::uint32_t>(GetIntTag(S.d, 513, 0));
      const std::uint32_t doffv = static_cast<std::uint32_t>(GetIntTag(D.d, 513, 0));
      if (FindTag(S.d, 514) >= 0) {
        const std::int64_t len = static_cast<std::uint32_t>(GetIntTag(S.d, 514, 0));
        EXPECT_EQ(S.Bytes(off, len), D.Bytes(doffv, len));
      } else {
        GetIntArrayTag(S.d, 273, so);
        GetIntArrayTag(D.d, 273, doff);
        auto it = std::find(so.begin(), so.end(), static_cast<std::int32_t>(off));
        ASSERT_NE(it, so.end());
        EXPECT_EQ(static_cast<std::int32_t>(doffv), doff[static_cast<std::size_t>(it - so.begin())]);
      }
    } else if (e.tag >= 519 && e.tag <= 521) {
      // Only the first 16 bytes of each table are compared: the whole count block of a Huffman
      // table, or the start of a quantisation table.
      GetIntArrayTag(S.d, e.tag, so);
      GetIntArrayTag(D.d, e.tag, doff);
      ASSERT_EQ(so.size(), doff.size());
      for (std::size_t k = 0; k < so.size(); ++k)
        EXPECT_EQ(S.Bytes(static_cast<std::uint32_t>(so[k]), 16), D.Bytes(static_cast<std::uint32_t>(doff[k]), 16));
    } else {
      // Every other tag must be copied unchanged: same type, same count and the same raw bytes.
      EXPECT_EQ(de.type, e.type) << "tag " << e.tag;
      EXPECT_EQ(de.count, e.count) << "tag " << e.tag;
      std::vector<std::uint8_t> a, b;
      GetRawTag(S.d, e.tag, a);
      GetRawTag(D.d, e.tag, b);
      EXPECT_EQ(a, b) << "data of tag " << e.tag;
    }
  }
  // The copy is a single-page file that copies again to itself.
  TVlMemoryStream in(dst.data(), static_cast<std::int64_t>(dst.size()));
  TVlMemoryStream out;
  // Copying the copy's page 0 must give back the same bytes. A copy that loses information or
  // grows on each pass fails here.
  ASSERT_TRUE(ExtractTIFFPage(in, 0, out).ok());
  EXPECT_TRUE(out.Bytes() == dst) << "the copy of the copy differs from the copy";
}

// The output bytes are returned even on failure, so tests can check what a failed copy leaves
// behind: an 8-byte header, or nothing.
TVlStatus Extract(const std::vector<std::uint8_t>& src, std::int32_t page, std::vector<std::uint8_t>& dst) {
  TVlMemoryStream in(src.data(), static_cast<std::int64_t>(src.size()));
  TVlMemoryStream out;
  TVlStatus s = ExtractTIFFPage(in, page, out);
  dst = out.TakeBytes();
  return s;
}

// n letters running through A–Z, starting at letter (seed*7) % 26; seed 1 with n = 3 gives "HIJ".
// Different seeds give different contents, so a piece copied from the wrong place fails the byte
// comparison.
std::string Pattern(int seed, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + (seed * 7 + i) % 26));
  return s;
}

// Three pages; page p has three strips whose data lie in the file in the order 2, 0, 1.
std::vector<std::uint8_t> ThreePages(bool le) {
  // Strips are written 2, 0, 1, so StripOffsets is not in ascending order. Their lengths, 13, 7
  // and 11, match the byte counts, and width 8 + p tells the pages apart.
  TTiffBytes b(le);
  std::vector<std::vector<TSpec>> dirs;
  for (int p = 0; p < 3; ++p) {
    std::uint32_t s2 = b.Pos();
    b.Raw(Pattern(p * 3 + 2, 11));
    std::uint32_t s0 = b.Pos();
    b.Raw(Pattern(p * 3, 13));
    std::uint32_t s1 = b.Pos();
    b.Raw(Pattern(p * 3 + 1, 7));
    dirs.push_back({
        {256, 4, {static_cast<std::uint64_t>(8 + p)}},
        {257, 4, {3}},
        {258, 3, {8, 8, 8}},
        {259, 3, {1}},
        {262, 3, {2}},
        {273, 4, {s0, s1, s2}},
        {278, 4, {1}},
        {279, 4, {13, 7, 11}},
        {282, 5, {300, 1}},
        {305, 2, {}, "page " + std::to_string(p) + " of a test file"},
    });
  }
  // Chain writes the directories and links them in order. The count test expects the result to
  // hold three pages.
  b.Chain(dirs);
  return b.bytes;
}

}  // namespace

// ---- counting ----

TEST(TIFFPages, CountsChainsWithoutDecoding) {
  // Each case gives the status and page count TryCountTIFFPages must report. A header whose first
  // offset is 0 has no pages but is ok, version 43 is unsupported, and two bytes are truncated.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::int32_t pages;
    TVlStatusCode code;
  };
  std::vector<Case> cases = {
      {"three pages II", ThreePages(true), 3, TVlStatusCode::ok},
      {"three pages MM", ThreePages(false), 3, TVlStatusCode::ok},
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1}, 0, TVlStatusCode::badData},
      {"BigTIFF", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, TVlStatusCode::unsupported},
      {"header only", {'M', 'M', 0, 42, 0, 0, 0, 0}, 0, TVlStatusCode::ok},
      {"two bytes", {'I', 'I'}, 0, TVlStatusCode::truncated},
  };
  {
    std::vector<std::uint8_t> loop = ThreePages(true);
    TTiffBytes b(true);
    b.bytes = loop;
    // Loaded only for firstOffset; its directory is not used.
    TLoaded l(loop, 2);
    // Third directory's next field points back at the first: A -> B -> C -> A.
    std::uint32_t third = 0;
    {
      TVlMemoryStream s(loop.data(), static_cast<std::int64_t>(loop.size()));
      // Walks the chain from the first directory. The last Step gives where the third directory's
      // next-offset field lies, and that field is patched to point back at the first directory.
      TTIFFChainWalker w(s, 0, true, l.firstOffset);
      while (w.Next()) third = static_cast<std::uint32_t>(w.Step().nextLinkPosition);
    }
    b.Patch32(third, l.firstOffset);
    // Despite the loop the count must stay 3, so counting stops when a directory repeats.
    cases.push_back({"loop back to the first page", b.bytes, 3, TVlStatusCode::ok});
  }
  for (const Case& c : cases) {
    TVlMemoryStream s(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()));
    std::int32_t pages = -1;
    // Both counting entry points must agree, and the stream position must be back at 0 afterwards.
    EXPECT_EQ(TryCountTIFFPages(s, pages).code, c.code) << c.name;
    EXPECT_EQ(pages, c.pages) << c.name;
    EXPECT_EQ(CountTIFFPages(s), c.pages) << c.name;
    EXPECT_EQ(s.Position(), 0) << c.name;
  }
}

TEST(TIFFPages, CorpusPageCountsMatchTheMainChain) {
  VL_REQUIRE_CORPUS("tiff-inventory.tsv");
  // Each line of the fixture is a path, a tab and the expected count, after one heading line.
  std::ifstream list(FixturePath("tiff/page-counts.tsv"));
  ASSERT_TRUE(list) << "tests/fixtures/tiff/page-counts.tsv";
  std::string line;
  std::getline(list, line);  // heading
  int files = 0;
  while (std::getline(list, line)) {
    std::istringstream row(line);
    std::string path;
    std::int32_t expected = 0;
    std::getline(row, path, '\t');
    row >> expected;
    EXPECT_EQ(CountTIFFPagesOfFile(CorpusPath(path)), expected) << path;
    ++files;
  }
  EXPECT_GT(files, 300);
  // Not a TIFF file: 0 pages. A missing file: the file system's error.
  EXPECT_EQ(CountTIFFPagesOfFile(CorpusPath("pillow/hopper.jpg")), 0);
  // A missing file throws rather than counting as 0 pages.
  EXPECT_THROW(CountTIFFPagesOfFile(CorpusPath("no/such/file.tif")), TVlFileError);
}

// ---- extraction of hand-built pages ----

class TIFFExtract : public ::testing::TestWithParam<bool> {};

// The parameter is the byte order: true builds "II" files and false builds "MM" files.
TEST_P(TIFFExtract, EveryPageOfAThreePageFile) {
  const bool le = GetParam();
  std::vector<std::uint8_t> src = ThreePages(le);
  for (int p = 0; p < 3; ++p) {
    std::vector<std::uint8_t> dst;
    ASSERT_TRUE(Extract(src, p, dst).ok()) << p;
    ExpectSamePage(src, p, dst, "page " + std::to_string(p));
    TLoaded D(dst, 0);
    // The width, 8 + p, shows that the right page was taken.
    EXPECT_EQ(GetIntTag(D.d, 256, 0), 8 + p);
    EXPECT_EQ(dst[0], le ? 'I' : 'M');
  }
}

TEST_P(TIFFExtract, PageIndexBeyondTheChainLeavesOnlyTheHeader) {
  const bool le = GetParam();
  std::vector<std::uint8_t> src = ThreePages(le);
  // An index of 3, far beyond the chain, or negative must fail. The output is then only an 8-byte
  // header: byte order and version copied from the source, and a first offset of zero.
  for (std::int32_t page : {3, 100, -1}) {
    std::vector<std::uint8_t> dst;
    EXPECT_FALSE(Extract(src, page, dst).ok());
    ASSERT_EQ(dst.size(), 8u);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 4, src.begin()));
    EXPECT_EQ(dst[4] | dst[5] | dst[6] | dst[7], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, TIFFExtract, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "II" : "MM"; });

// A JPEG, a BigTIFF and a cut-off header all fail with nothing written.
TEST(TIFFExtract, NotATIFFLeavesTheTargetEmpty) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1},
      {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {'I', 'I', 42},
  };
  for (const auto& in : inputs) {
    std::vector<std::uint8_t> dst;
    EXPECT_FALSE(Extract(in, 0, dst).ok());
    EXPECT_TRUE(dst.empty());
  }
}

TEST(TIFFExtract, PiecesWithoutOrBeyondTheirByteCounts) {
  for (bool le : {true, false}) {
    // Strips at 40 and 20 without byte counts: [20, 40) and [40, end of file).
    TTiffBytes a(le);
    // 12 dots fill 8..20 after the 8-byte header, so the two strips sit at 20 and 40.
    a.Raw(std::string(12, '.'));
    a.Raw(Pattern(1, 20));  // 20..40
    a.Raw(Pattern(2, 30));  // 40..70
    a.Chain({{{256, 4, {5}}, {257, 4, {2}}, {273, 4, {40, 20}}}});
    std::vector<std::uint8_t> dst;
    ASSERT_TRUE(Extract(a.bytes, 0, dst).ok());
    ExpectSamePage(a.bytes, 0, dst, "no byte counts");
    {
      // The copy gains a 279 entry, placed straight after 273 in tag order.
      TLoaded D(dst, 0);  // the copy says how long its pieces are
      std::vector<std::int32_t> counts;
      EXPECT_EQ(GetIntArrayTag(D.d, 279, counts), 2);
      EXPECT_EQ(counts[1], 20);
      EXPECT_EQ(D.d.entries[static_cast<std::size_t>(FindTag(D.d, 279)) - 1].tag, 273);  // in tag order
    }

    // The last strip claims more than the file holds: what is there is copied and counted.
    TTiffBytes b(le);
    b.Raw(Pattern(3, 10));  // strip 0 at 8
    // Strip 1's position is known only after the directory is written, so its offset is written as
    // 0 first and patched below. Link(4, dir) makes dir the first directory.
    const std::uint32_t dir = b.Directory({{256, 4, {5}}, {257, 4, {2}}, {273, 4, {8, 0}}, {279, 4, {10, 5000}}});
    b.Link(4, dir);
    const std::uint32_t tail = b.Pos();
    b.Raw(Pattern(4, 25));  // strip 1: the file ends 25 bytes into it
    {
      TLoaded l(b.bytes, 0);
      // entries[2] is 273. Two LONGs do not fit in the entry, so its value is the offset of the
      // array, and +4 reaches the second element.
      b.Patch32(l.d.entries[2].value + 4, tail);  // second element of the offsets array
    }
    ASSERT_TRUE(Extract(b.bytes, 0, dst).ok());
    ExpectSamePage(b.bytes, 0, dst, "truncated strip");
    TLoaded D(dst, 0);
    EXPECT_EQ(GetArrayElement(D.d, 279, 1), 25);

    // A byte count of 0 is no byte count: the piece ends at the next larger offset; a piece
    // with nothing left in the file is absent in the copy.
    TTiffBytes z(le);
    z.Raw(std::string(12, '.'));
    z.Raw(Pattern(6, 20));  // 20..40
    z.Raw(Pattern(7, 30));  // 40..70
    // Count 0 for piece 0 means no count: it ends at the next larger offset, 40, so it holds 20
    // bytes. Piece 2 lies past the 70-byte file and must be absent.
    z.Chain({{{256, 4, {5}}, {257, 4, {3}}, {273, 4, {20, 40, 0xFFFF0}}, {279, 4, {0, 30, 9}}}});
    ASSERT_TRUE(Extract(z.bytes, 0, dst).ok());
    ExpectSamePage(z.bytes, 0, dst, "byte count 0");
    {
      TLoaded D(dst, 0);
      EXPECT_EQ(GetArrayElement(D.d, 279, 0), 20);
      EXPECT_EQ(GetArrayElement(D.d, 273, 2), 0);
      EXPECT_EQ(GetArrayElement(D.d, 279, 2), 0);
    }

    // A sparse tiled page: the first tile is absent (offset 0, byte count 0).
    TTiffBytes c(le);
    c.Raw(Pattern(5, 16));
    // Tiles of 16×16 on a 32×16 page give two tiles. Only the second has data, 16 bytes at 8.
    c.Chain({{{256, 4, {32}}, {257, 4, {16}}, {322, 4, {16}}, {323, 4, {16}}, {324, 4, {0, 8}}, {325, 4, {0, 16}}}});
    ASSERT_TRUE(Extract(c.bytes, 0, dst).ok());
    ExpectSamePage(c.bytes, 0, dst, "sparse tiles");
  }
}

// A page split from a file without StripByteCounts has them, and libtiff reads it.
TEST(TIFFExtract, SplitPageWithoutByteCountsPassesTiffinfo) {
  if (!ToolsPresent())
    GTEST_SKIP() << "libtiff tools not installed";
  TTiffBytes b(true);
  b.Raw(Pattern(8, 9));  // row 0 at 8 (one pad byte follows)
  b.Raw(Pattern(9, 9));  // row 1 at 17
  b.Chain(
      {{{256, 4, {9}}, {257, 4, {2}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}}, {273, 4, {8, 17}}, {278, 4, {1}}}});
  const fs::path dir = fs::temp_directory_path() / ("vl_tiff_pages_bc_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path src = dir / "no-counts.tif", dst = dir / "no-counts_0001.tif";
  std::ofstream(src, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.bytes.data()), static_cast<std::streamsize>(b.bytes.size()));
  ASSERT_TRUE(ExtractTIFFPageToFile(src, dst, 0).ok());
  std::string err;
  // tiffinfo -D must exit with 0 and write nothing to stderr.
  EXPECT_EQ(RunCapture("tiffinfo -D " + Quote(dst.string()), err), 0);
  EXPECT_EQ(err, "");
  fs::remove_all(dir);
}

TEST(TIFFExtract, SixteenBitOffsetsAreWidenedWhenTheyNoLongerFit) {
  TTiffBytes b(false);
  // Big-endian, with StripOffsets of type SHORT (3) holding 8 and 28, which fit 16 bits in the
  // source.
  b.Raw(Pattern(5, 40));  // strip at 8, below 65536 in the source
  // ImageDescription (270) comes before the strips and is 70000 bytes long.
  b.Chain(
      {{{256, 4, {8}}, {257, 4, {5}}, {270, 2, {}, std::string(70000, 'd')}, {273, 3, {8, 28}}, {279, 3, {20, 20}}}});
  std::vector<std::uint8_t> dst;
  ASSERT_TRUE(Extract(b.bytes, 0, dst).ok());
  ExpectSamePage(b.bytes, 0, dst, "widened");
  TLoaded D(dst, 0);
  // The 70000-byte description comes before the strips in the copy, so their new offsets exceed
  // 65535, and the entry must turn into LONG (4).
  const TTIFFEntry& e = D.d.entries[static_cast<std::size_t>(FindTag(D.d, 273))];
  EXPECT_EQ(e.type, 4);
  EXPECT_GT(GetArrayElement(D.d, 273, 0), 65535);
}

TEST(TIFFExtract, LoopOfTwoDirectories) {
  std::vector<std::uint8_t> src = ThreePages(true);
  TLoaded l(src, 1);
  TTiffBytes b(true);
  b.bytes = src;
  {
    TVlMemoryStream s(src.data(), static_cast<std::int64_t>(src.size()));
    TTIFFChainWalker w(s, 0, true, l.firstOffset);
    ASSERT_TRUE(w.Next());
    ASSERT_TRUE(w.Next());
    // Patching the second directory's next field to the first gives A -> B -> A. Pages 0 and 1
    // exist, and page 2 must fail.
    b.Patch32(static_cast<std::uint32_t>(w.Step().nextLinkPosition), l.firstOffset);  // B -> A
  }
  std::vector<std::uint8_t> dst;
  EXPECT_TRUE(Extract(b.bytes, 0, dst).ok());
  EXPECT_TRUE(Extract(b.bytes, 1, dst).ok());
  ExpectSamePage(b.bytes, 1, dst, "second of a loop");
  EXPECT_FALSE(Extract(b.bytes, 2, dst).ok());
}

TEST(TIFFExtract, OldStyleJPEGData) {
  for (bool le : {true, false}) {
    TTiffBytes b(le);
    const std::uint32_t stream = b.Pos();
    b.Raw(Pattern(6, 30));  // interchange stream
    const std::uint32_t q = b.Pos();
    // 64 bytes, the size TablesInside assumes for a 519 table. The same offset is given for all
    // three components.
    b.Raw(Pattern(7, 64));  // one quantisation table shared by two components
    const std::uint32_t dc = b.Pos();
    std::string huff(16, '\0');
    huff[0] = 2;
    huff[3] = 1;  // 3 values follow
    // Counts of 2 at index 0 and 1 at index 3 announce 3 values, so the table is 16 + 3 = 19
    // bytes.
    b.Raw(huff + "xyz");
    const std::uint32_t strip = b.Pos();
    b.Raw(Pattern(8, 12));
    const std::vector<TSpec> common = {{256, 4, {8}},  {257, 4, {8}},       {259, 3, {6}},         {273, 4, {strip}},
                                       {279, 4, {12}}, {519, 4, {q, q, q}}, {520, 4, {dc, dc, dc}}};
    {
      // Each block starts from a copy of b and adds its own interchange tags.
      TTiffBytes c = b;
      std::vector<TSpec> e = common;
      e.push_back({513, 4, {stream}});
      e.push_back({514, 4, {30}});
      c.Chain({e});
      std::vector<std::uint8_t> dst;
      ASSERT_TRUE(Extract(c.bytes, 0, dst).ok());
      ExpectSamePage(c.bytes, 0, dst, "interchange stream with length");
      TLoaded D(dst, 0);
      // Equal offsets in the source must stay equal in the copy, so the table is written once.
      EXPECT_EQ(GetArrayElement(D.d, 519, 0), GetArrayElement(D.d, 519, 2));  // shared table copied once
    }
    {
      TTiffBytes c = b;
      std::vector<TSpec> e = common;
      e.push_back({513, 4, {strip}});  // no length, at the strip
      c.Chain({e});
      std::vector<std::uint8_t> dst;
      ASSERT_TRUE(Extract(c.bytes, 0, dst).ok());
      ExpectSamePage(c.bytes, 0, dst, "interchange stream at the strip");
    }
    {
      TTiffBytes c = b;
      std::vector<TSpec> e = common;
      e.push_back({513, 4, {stream}});  // no length, not at a strip
      c.Chain({e});
      std::vector<std::uint8_t> dst;
      TVlStatus s = Extract(c.bytes, 0, dst);
      // A stream with no length that is not at a strip cannot be sized, so the copy fails with
      // this exact reason.
      EXPECT_EQ(s.code, TVlStatusCode::unsupported);
      EXPECT_STREQ(s.reason, "old-style JPEG stream without a length cannot be relocated");
    }
    {
      // A Huffman table whose values run past the end of the file: the entry is dropped (copied
      // short, it would take in what follows it in the copy, which would grow when copied).
      TTiffBytes c = b;
      const std::uint32_t big = c.Pos();
      // All 16 counts are 255, so 16 × 255 = 4080 values.
      c.Raw(std::string(16, '\xFF'));  // 4080 values, far more than the file holds
      std::vector<TSpec> e = common;
      e.push_back({513, 4, {stream}});
      e.push_back({514, 4, {30}});
      e.push_back({521, 4, {big, big, big}});
      c.Chain({e});
      std::vector<std::uint8_t> dst;
      ASSERT_TRUE(Extract(c.bytes, 0, dst).ok());
      ExpectSamePage(c.bytes, 0, dst, "Huffman table cut short");
      TLoaded D(dst, 0);
      EXPECT_LT(FindTag(D.d, 521), 0);
      // The 520 tables fit in the file, so that entry is kept.
      EXPECT_GE(FindTag(D.d, 520), 0);
    }
  }
}

TEST(TIFFExtract, SubDirectoriesAreCopiedOrDropped) {
  for (bool le : {true, false}) {
    TTiffBytes b(le);
    // EXIF directory with an out-of-line text.
    const std::uint32_t exif = b.Directory({{36867, 2, {}, std::string("2024:01:02 03:04:05\0", 20)}});
    // A reduced-resolution image with its own strip.
    const std::uint32_t subStrip = b.Pos();
    b.Raw(Pattern(9, 6));
    // NewSubfileType 1 marks it as a reduced-resolution image, with a 6-byte strip of its own.
    const std::uint32_t sub =
        b.Directory({{254, 4, {1}}, {256, 4, {2}}, {257, 4, {3}}, {273, 4, {subStrip}}, {279, 4, {6}}});
    const std::uint32_t strip = b.Pos();
    b.Raw(Pattern(10, 9));
    // The page points at: the sub-image, itself (a loop), a place past the end; EXIF; GPS past the end.
    std::vector<TSpec> entries = {{256, 4, {3}},
                                  {257, 4, {3}},
                                  {273, 4, {strip}},
                                  {279, 4, {9}},
                                  {288, 4, {8}},
                                  {289, 4, {4}},
                                  {330, 4, {sub, 0, 0x7FFFFFF0u}},
                                  {700, 77, {1}},
                                  {34665, 4, {exif}},
                                  {34853, 4, {0x7FFFFFF0u}}};
    // The entry list also carries 288/289, which must be dropped, and 700 of type 77, an unknown
    // size. 330 has three elements.
    const std::uint32_t dir = b.Directory(entries);
    b.Link(4, dir);
    {
      // Make the second SubIFD element point at the page itself.
      TLoaded l(b.bytes, 0);
      // entries[6] is 330, whose value is the offset of its three-element array; +4 reaches the
      // second element.
      b.Patch32(l.d.entries[6].value + 4, dir);
    }
    std::vector<std::uint8_t> dst;
    ASSERT_TRUE(Extract(b.bytes, 0, dst).ok());
    ExpectSamePage(b.bytes, 0, dst, "page with sub-directories");
    TLoaded D(dst, 0);
    EXPECT_LT(FindTag(D.d, 34853), 0) << "GPS pointer past the end is dropped";
    EXPECT_LT(FindTag(D.d, 700), 0) << "unknown type is dropped";
    std::vector<std::int32_t> subs;
    // Of the three SubIFD values, the self-loop and the offset past the end are dropped.
    ASSERT_EQ(GetIntArrayTag(D.d, 330, subs), 1) << "only the sub-image survives";
    TTIFFDirectory s = D.d;
    std::int32_t n = 0;
    // The copy's sub-directory is read through a copy of D.d, which keeps its stream and byte
    // order. The strip it points at must hold the sub-image's bytes.
    ASSERT_TRUE(ReadDirectoryChain(0, static_cast<std::uint32_t>(subs[0]), s, n));
    std::vector<std::uint8_t> piece = D.Bytes(static_cast<std::uint32_t>(GetIntTag(s, 273, 0)), 6);
    EXPECT_EQ(std::string(piece.begin(), piece.end()), Pattern(9, 6));
    TTIFFDirectory e = D.d;
    // The EXIF directory is read the same way, and its out-of-line text must survive.
    ASSERT_TRUE(ReadDirectoryChain(0, static_cast<std::uint32_t>(GetIntTag(D.d, 34665, 0)), e, n));
    EXPECT_EQ(GetStringTag(e, 36867), "2024:01:02 03:04:05");
  }
}

TEST(TIFFExtract, OverlappingPiecesCannotMultiplyTheOutput) {
  // 3000 strips at consecutive offsets, each claiming 20000 bytes of a 23000-byte file.
  TTiffBytes b(true);
  b.Raw(std::string(20000, 'p'));
  std::vector<std::uint64_t> offs, counts;
  for (int i = 0; i < 3000; ++i) {
    offs.push_back(8 + i);
    counts.push_back(20000);
  }
  // Offsets 8..3007 each claim 20000 bytes, which would be about 60 MB if every piece were copied
  // in full.
  b.Chain({{{256, 4, {1}}, {257, 4, {3000}}, {273, 4, offs}, {279, 4, counts}}});
  std::vector<std::uint8_t> dst;
  TVlStatus s = Extract(b.bytes, 0, dst);
  // The copy must stop with limitExceeded, and what was written must stay under 3 × the input size
  // + 65536 + 8.
  EXPECT_EQ(s.code, TVlStatusCode::limitExceeded);
  EXPECT_LE(dst.size(), 3 * b.bytes.size() + 65536 + 8);
}

TEST(TIFFExtract, SourceAndTargetInsideLargerStreams) {
  std::vector<std::uint8_t> page = ThreePages(true);
  std::vector<std::uint8_t> src(33 + page.size(), 0x55);
  std::copy(page.begin(), page.end(), src.begin() + 33);
  TVlMemoryStream in(src.data(), static_cast<std::int64_t>(src.size()));
  // The source starts 33 bytes into its stream and the output after a 7-byte prefix. The copy
  // after the prefix must match page 1, so both ends work relative to their starting positions.
  in.Seek(33);
  TVlMemoryStream out;
  out.WriteString("prefix!");
  ASSERT_TRUE(ExtractTIFFPage(in, 1, out).ok());
  std::vector<std::uint8_t> bytes = out.TakeBytes();
  std::vector<std::uint8_t> copy(bytes.begin() + 7, bytes.end());
  ExpectSamePage(page, 1, copy, "shifted");
}

TEST(TIFFExtract, ToFile) {
  const fs::path dir = fs::temp_directory_path() / "vl_tiff_pages_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path src = dir / "three.tif", dst = dir / "three_0002.tif";
  {
    std::vector<std::uint8_t> b = ThreePages(false);
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  // The target already exists and must be replaced.
  std::ofstream(dst) << "an older file that is replaced";
  ASSERT_TRUE(ExtractTIFFPageToFile(src, dst, 1).ok());
  ExpectSamePage(ReadFileBytes(src), 1, ReadFileBytes(dst), "file");
  EXPECT_EQ(CountTIFFPagesOfFile(dst), 1);

  // A failed copy leaves no file behind; the source is never its own target.
  EXPECT_FALSE(ExtractTIFFPageToFile(src, dir / "none.tif", 7).ok());
  EXPECT_FALSE(fs::exists(dir / "none.tif"));
  const auto size = fs::file_size(src);
  // Writing over the source must fail and leave it the same size.
  EXPECT_FALSE(ExtractTIFFPageToFile(src, src, 0).ok());
  EXPECT_EQ(fs::file_size(src), size);
  EXPECT_THROW((void)ExtractTIFFPageToFile(dir / "missing.tif", dir / "x.tif", 0), TVlFileError);

  // From the source opened once, by the directory offsets of its pages.
  TVlFileStream in(src, TVlFileStream::Mode::read);
  std::vector<std::uint32_t> offsets;
  // ListTIFFPages gives one directory offset per page of the open source, and each page is then
  // copied by its offset.
  ASSERT_TRUE(ListTIFFPages(in, offsets).ok());
  ASSERT_EQ(offsets.size(), 3u);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const fs::path each = dir / ("each_" + std::to_string(i) + ".tif");
    ASSERT_TRUE(ExtractTIFFPageToFile(in, offsets[i], each).ok()) << i;
    ExpectSamePage(ReadFileBytes(src), std::int32_t(i), ReadFileBytes(each), "open source");
  }
  EXPECT_FALSE(ExtractTIFFPageToFile(in, offsets[0], src).ok());
  EXPECT_EQ(fs::file_size(src), size);
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0};
  TVlMemoryStream notTiff(jpeg.data(), std::int64_t(jpeg.size()));
  // For a non-TIFF source the listing fails and the vector, which held 3 offsets, is emptied.
  EXPECT_FALSE(ListTIFFPages(notTiff, offsets).ok());
  EXPECT_TRUE(offsets.empty());
  fs::remove_all(dir);
}

// ---- the corpus ----

TEST(TIFFExtract, EveryPageOfTheCorpus) {
  VL_REQUIRE_CORPUS("tiff-inventory.tsv");
  std::ifstream list(FixturePath("tiff/page-counts.tsv"));
  ASSERT_TRUE(list);
  std::string line;
  std::getline(list, line);
  int pages = 0;
  while (std::getline(list, line)) {
    std::istringstream row(line);
    std::string path;
    std::int32_t n = 0;
    std::getline(row, path, '\t');
    row >> n;
    // Files with 0 pages are not TIFF files and are skipped.
    if (n == 0)
      continue;
    std::vector<std::uint8_t> src = ReadFileBytes(CorpusPath(path));
    for (std::int32_t p = 0; p < n; ++p) {
      std::vector<std::uint8_t> dst;
      TVlStatus s = Extract(src, p, dst);
      ASSERT_TRUE(s.ok()) << path << " page " << p << ": " << s.reason;
      ExpectSamePage(src, p, dst, path + " page " + std::to_string(p));
      ++pages;
    }
  }
  // More than 350 pages must be copied across the corpus.
  EXPECT_GT(pages, 350);
}

// ---- inputs found by fuzzing ----

TEST(TIFFFuzzFindings, PageWithoutByteCountsCopiesAgainToItself) {
  // The page has StripOffsets but no StripByteCounts. Its copy had none either, so copying the
  // copy took each strip up to the next larger offset or the end of the file, swallowing the
  // blocks copied after it: every copy grew until the size limit refused it.
  const std::vector<std::uint8_t> src = ReadFileBytes(FixturePath("tiff/fuzz-extract-no-byte-counts.tif"));
  ASSERT_FALSE(src.empty());
  std::vector<std::uint8_t> dst;
  ASSERT_TRUE(Extract(src, 0, dst).ok());
  // The final re-copy inside ExpectSamePage is the check that matters here: the copy must copy to
  // itself.
  ExpectSamePage(src, 0, dst, "page without byte counts");
}

TEST(TIFFFuzzFindings, HugeOffsetsCountIsRefusedBeforeAllocating) {
  // Page 1 of this file declares 1358954497 strip offsets (5.4 GB) in a 1.5 KB file.
  const std::vector<std::uint8_t> src = ReadFileBytes(FixturePath("tiff/fuzz-huge-offsets-count.tif"));
  ASSERT_FALSE(src.empty());
  std::vector<std::uint8_t> dst;
  // Page 0 of the same file copies fine; only page 1 is refused.
  EXPECT_TRUE(Extract(src, 0, dst).ok());
  TVlStatus s = Extract(src, 1, dst);
  EXPECT_EQ(s.code, TVlStatusCode::badData);
  EXPECT_STREQ(s.reason, "strip or tile offsets outside the file");
  // The same built by hand.
  TTiffBytes b(true);
  // A StripOffsets entry declaring 0x40000000 values in a file of a few dozen bytes must also give
  // badData.
  b.Chain({{{256, 4, {1}}, {257, 4, {1}}, {273, 4, {}, "", 0x40000000u, 8}}});
  EXPECT_EQ(Extract(b.bytes, 0, dst).code, TVlStatusCode::badData);
}
