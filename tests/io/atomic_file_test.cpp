// Replacing files safely: symbolic-link targets keep their links, and a group of prepared files
// takes its targets' places all together or not at all.
#include "imaging/io/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "imaging/io/vlio.h"
#include "test_streams.h"

namespace fs = std::filesystem;

namespace {

std::string Text(const fs::path& p) {
  const auto b = ReadWholeFile(p);
  return {b.begin(), b.end()};
}

void WriteText(const fs::path& p, const std::string& text) {
  WriteWholeFile(p, {text.begin(), text.end()});
}

void Replace(const fs::path& target, const std::string& text) {
  TVlAtomicFile f(target);
  ASSERT_TRUE(f.Stream().WriteString(text));
  ASSERT_TRUE(f.Commit().ok());
}

}  // namespace

TEST(AtomicFile, SymbolicLinkTargetsStayLinks) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link name, what it points to
    const char* save;                                        // the name the save is given
    const char* replaced;                                    // the file that gets the content
  } cases[] = {
      {"plain file", {}, "real.png", "real.png"},
      {"link in the same folder", {{"link.png", "real.png"}}, "link.png", "real.png"},
      {"relative link into another folder", {{"link.png", "sub/deep.png"}}, "link.png", "sub/deep.png"},
      {"chain of two links",
       {{"first.png", "second.png"}, {"second.png", "sub/deep.png"}},
       "first.png",
       "sub/deep.png"},
      {"link to a file not there yet", {{"link.png", "sub/new.png"}}, "link.png", "sub/new.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempFolder dir;
    fs::create_directory(dir / "sub");
    WriteText(dir / "real.png", "old");
    WriteText(dir / "sub/deep.png", "old");
    for (const auto& [link, to] : c.links) fs::create_symlink(to, dir / link);
    Replace(dir / c.save, "new");
    EXPECT_EQ(Text(dir / c.replaced), "new");
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
      EXPECT_EQ(fs::read_symlink(dir / link), to) << link;
    }
    for (const char* other : {"real.png", "sub/deep.png"}) {
      if (std::string(other) != c.replaced) {
        EXPECT_EQ(Text(dir / other), "old") << other;
      }
    }
    // No temporary file is left beside either file.
    EXPECT_EQ(dir.Names().size(), 2 + c.links.size());
    const auto inSub = std::distance(fs::directory_iterator(dir / "sub"), fs::directory_iterator());
    EXPECT_EQ(inSub, std::string(c.replaced) == "sub/new.png" ? 2 : 1);
  }
  // The savers go through it: a page saved over a link keeps the link.
  TTempFolder dir;
  WriteText(dir / "real.png", "old");
  fs::create_symlink("real.png", dir / "link.png");
  TVlIO io;
  ASSERT_TRUE(io.Target()->AllocateImage(3, 2, vl24RGB).ok());
  io.SaveImageFile((dir / "link.png").string());
  ASSERT_FALSE(io.aborting) << DescribeStatus(io.LastFailure());
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_EQ(Text(dir / "real.png").substr(1, 3), "PNG");
  // A loop of links cannot be saved to.
  fs::create_symlink("b.png", dir / "a.png");
  fs::create_symlink("a.png", dir / "b.png");
  EXPECT_THROW(TVlAtomicFile((dir / "a.png").string()), TVlFileError);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.png", "b.png", "link.png", "real.png"}));
}

TEST(AtomicFile, ReplaceFilesDoesAllOrNothing) {
  TTempFolder dir;
  auto prepare = [&](const std::string& name, const std::string& text) {
    WriteText(dir / name, text);
    return dir / name;
  };
  // All succeed: existing targets keep their permissions, links stay links.
  WriteText(dir / "a.png", "A");
  ::chmod((dir / "a.png").c_str(), 0640);
  WriteText(dir / "real.png", "R");
  fs::create_symlink("real.png", dir / "c.png");
  std::size_t failed = 99;
  ASSERT_TRUE(VlReplaceFiles({{prepare(".t1", "1"), dir / "a.png"},
                              {prepare(".t2", "2"), dir / "b.png"},
                              {prepare(".t3", "3"), dir / "c.png"}},
                             &failed)
                  .ok());
  EXPECT_EQ(failed, 99u);
  EXPECT_EQ(Text(dir / "a.png"), "1");
  EXPECT_EQ(Text(dir / "b.png"), "2");
  EXPECT_EQ(Text(dir / "real.png"), "3");
  EXPECT_TRUE(fs::is_symlink(dir / "c.png"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.png", "b.png", "c.png", "real.png"}));

  // The third rename fails (a folder stands in its place): the first two targets get their
  // previous files back, the second did not exist and goes, no prepared or kept file is left.
  fs::create_directory(dir / "d.png");
  WriteText(dir / "d.png/inside", "x");
  const auto status = VlReplaceFiles({{prepare(".t1", "new a"), dir / "a.png"},
                                      {prepare(".t2", "new e"), dir / "e.png"},
                                      {prepare(".t3", "new d"), dir / "d.png"},
                                      {prepare(".t4", "new f"), dir / "f.png"}},
                                     &failed);
  EXPECT_EQ(status.code, TVlStatusCode::ioError);
  EXPECT_EQ(failed, 2u);
  EXPECT_EQ(Text(dir / "a.png"), "1");
  EXPECT_EQ(Text(dir / "d.png/inside"), "x");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.png", "b.png", "c.png", "d.png", "real.png"}));
}
