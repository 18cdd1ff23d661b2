// The desktop's file associations: which MIME types an extension stands for, adding, removing and
// querying our entry in mimeapps.list next to other programs' entries, the desktop entry and
// the MIME package of our own types, checked with the desktop's own tools where installed.
#include "app/shell/associations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/shell/options.h"
#include "shell_test_support.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

bool HaveProgram(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// What a command prints (stdout and stderr) and whether it exited with 0.
std::string RunCommand(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p)
    return out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int rc = ::pclose(p);
  if (ok)
    *ok = rc == 0;
  return out;
}

// A small database of our own in the system data folder (nothing else is read).
const char* const kTestGlobs =
    "# comment\n"
    "50:image/tiff:*.tif\n"
    "50:image/tiff:*.tiff\n"
    "50:image/png:*.png\n"
    "50:application/vnd.visio:*.vst\n"
    "50:image/x-tga:*.vst\n"
    "50:image/x-tga:*.tga\n"
    "80:image/x-high:*.dup\n"
    "50:image/x-low:*.dup\n"
    "50:image/x-upper:*.UPC:cs\n"
    "50:image/x-star:*.st*\n"
    "50:image/x-gone:*.gon\n";

class FakeDatabase : public ::testing::Test {
 protected:
  TXdgSandbox xdg{""};
  void SetUp() override {
    WriteText(xdg.SystemData() / "mime" / "globs2", kTestGlobs);
    // The user's database: one of our own types (left out) and a type that drops its older globs.
    WriteText(xdg.Data() / "mime" / "globs2", "10:image/x-vellumo-g3n:*.g3n\n50:image/x-gone:__NOGLOBS__\n");
  }
  TFileAssociations Open() {
    TFileAssociations a;
    a.runCacheTools = false;
    return a;
  }
};

}  // namespace

TEST(ItemExtensions, SplitsTheItemTextAndSkipsWhatIsNoExtension) {
  struct Case {
    const char* item;
    std::vector<std::string> exts;
  } cases[] = {
      {"TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)", {".tif", ".tiff", ".fax", ".g3n", ".g3f", ".xif"}},
      // The piece after ")" is empty: it once became a bare association.
      {"CompuServe Bitmap (*.gif)", {".gif"}},
      {"Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)", {".pxm", ".ppm", ".pgm", ".pbm"}},
      {"No patterns", {}},
      {"Gaps (*.a;;*.b;*)", {".a", ".b"}},
      {"Trailing text (*.a) more (x)", {".a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ItemExtensions(c.item), c.exts) << c.item;
    EXPECT_EQ(ItemFirstExtension(c.item), c.exts.empty() ? "" : c.exts.front()) << c.item;
  }
}

TEST(ItemExtensions, TheTwentyOneFileTypesInOrder) {
  const std::vector<std::string> expected = {
      "TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)",
      "CompuServe Bitmap (*.gif)",
      "JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)",
      "PaintBrush (*.pcx)",
      "Windows Bitmap (*.bmp;*.dib;*.rle)",
      "Windows Icon (*.ico)",
      "Windows Cursor (*.cur)",
      "Portable Network Graphics (*.png)",
      "Windows Metafile (*.wmf)",
      "Enhanced Windows Metafile (*.emf)",
      "Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)",
      "Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)",
      "Wireless Bitmap (*.wbmp)",
      "JPEG2000 (*.jp2)",
      "JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)",
      "Multipage PCX (*.dcx)",
      "Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2)",
      "Photoshop PSD (*.psd)",
      "Vectorial objects (*.vlv)",
      "Layers (*.lyr)",
      "Layers and objects (*.all)",
  };
  EXPECT_EQ(FileTypeItems(), expected);
  // Every item names its extensions, the first being the one its check mark follows.
  for (const std::string& item : expected) {
    const auto exts = ItemExtensions(item);
    ASSERT_FALSE(exts.empty()) << item;
    EXPECT_EQ(item.find(exts.front().substr(1)), item.find('(') + 3) << item;
  }
}

TEST_F(FakeDatabase, AnExtensionStandsForTheTypesOfItsGlob) {
  TFileAssociations a = Open();
  struct Case {
    const char* ext;
    std::vector<std::string> types;
  } cases[] = {
      {".tif", {"image/tiff"}},
      {".TIFF", {"image/tiff"}},          // extensions compare in lower case
      {".vst", {"image/x-tga"}},          // the image type of two
      {".dup", {"image/x-high"}},         // the higher weight
      {".upc", {"image/x-vellumo-upc"}},  // a case-sensitive upper-case glob does not match
      {".st", {"image/x-vellumo-st"}},    // wildcard globs are not extension globs
      {".g3n", {"image/x-vellumo-g3n"}},  // our own type in the database does not count
      {".gon", {"image/x-vellumo-gon"}},  // dropped by the user's database
      {".a+b", {}},                       // no type of ours for such a name
      {"", {}},
      {".", {}},
      {"tif", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(a.MimeTypes(c.ext), c.types) << c.ext;
  // Nothing to associate for what is no extension: no bare entry is ever written.
  a.AddVerb("");
  a.AddVerb(".");
  EXPECT_FALSE(a.HasVerb(""));
  EXPECT_TRUE(a.Commit());
  EXPECT_FALSE(fs::exists(xdg.MimeApps()));
  EXPECT_FALSE(fs::exists(a.DesktopEntryPath()));
}

TEST_F(FakeDatabase, OtherProgramsEntriesAndDefaultsAreLeftAlone) {
  const std::string before =
      "# kept\n"
      "[Default Applications]\n"
      "image/tiff=other.desktop;\n"
      "\n"
      "[Added Associations]\n"
      "image/tiff=other.desktop;\n"
      "image/png=gimp.desktop;other.desktop;\n"
      "text/plain=editor.desktop;\n"
      "\n"
      "[Removed Associations]\n"
      "image/png=vellumo.desktop;\n";
  WriteText(xdg.MimeApps(), before);
  {
    TFileAssociations a = Open();
    EXPECT_FALSE(a.HasVerb(".tif"));
    EXPECT_FALSE(a.HasVerb(".png"));
    a.AddVerb(".tif");
    a.AddVerb(".png");
    a.AddVerb(".tiff");  // the same type: one entry
    EXPECT_TRUE(a.HasVerb(".tif"));
    ASSERT_TRUE(a.Commit());
  }
  EXPECT_EQ(ReadText(xdg.MimeApps()),
            "# kept\n"
            "[Default Applications]\n"
            "image/tiff=other.desktop;\n"
            "\n"
            "[Added Associations]\n"
            "image/tiff=other.desktop;vellumo.desktop;\n"
            "image/png=gimp.desktop;other.desktop;vellumo.desktop;\n"
            "text/plain=editor.desktop;\n"
            "\n"
            "[Removed Associations]\n");
  {
    TFileAssociations a = Open();  // read back from the files
    EXPECT_TRUE(a.HasVerb(".tif"));
    EXPECT_TRUE(a.HasVerb(".TIFF"));
    EXPECT_TRUE(a.HasVerb(".png"));
    EXPECT_FALSE(a.HasVerb(".tga"));
    EXPECT_EQ(a.AssociatedTypes(), (std::vector<std::string>{"image/tiff", "image/png"}));
    const std::string entry = ReadText(a.DesktopEntryPath());
    EXPECT_NE(entry.find("\nExec=vellumo %F\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nName=Vellumo\n"), std::string::npos);
    EXPECT_NE(entry.find("\nName[zh_CN]="), std::string::npos);
    EXPECT_NE(entry.find("\nComment[zh_CN]=用Vellumo打开\n"), std::string::npos);
    EXPECT_NE(entry.find("\nMimeType=image/tiff;image/png;\n"), std::string::npos) << entry;
    if (HaveProgram("desktop-file-validate")) {
      bool ok = false;
      const std::string out = RunCommand("desktop-file-validate '" + a.DesktopEntryPath().string() + "'", &ok);
      EXPECT_TRUE(ok && out.empty()) << out;
    }
    a.RemoveVerb(".tif");
    a.RemoveVerb(".png");
    ASSERT_TRUE(a.Commit());
  }
  EXPECT_EQ(ReadText(xdg.MimeApps()),
            "# kept\n"
            "[Default Applications]\n"
            "image/tiff=other.desktop;\n"
            "\n"
            "[Added Associations]\n"
            "image/tiff=other.desktop;\n"
            "image/png=gimp.desktop;other.desktop;\n"
            "text/plain=editor.desktop;\n"
            "\n"
            "[Removed Associations]\n");
  // With nothing associated our desktop entry goes (an installed one shows through again).
  EXPECT_FALSE(fs::exists(xdg.Data() / "applications" / "vellumo.desktop"));
}

TEST_F(FakeDatabase, RemovingLeavesNoEmptyListAndOurTypeGoesWithTheLastAssociation) {
  TFileAssociations a = Open();
  a.AddVerb(".tif");
  a.AddVerb(".g3n");
  a.AddVerb(".xif");
  ASSERT_TRUE(a.Commit());
  const std::string package = ReadText(a.MimePackagePath());
  EXPECT_NE(package.find("<mime-type type=\"image/x-vellumo-g3n\">"), std::string::npos) << package;
  EXPECT_NE(package.find("<glob pattern=\"*.g3n\" weight=\"10\"/>"), std::string::npos) << package;
  EXPECT_NE(package.find("<glob pattern=\"*.xif\" weight=\"10\"/>"), std::string::npos) << package;
  EXPECT_EQ(package.find("tiff"), std::string::npos);  // a known type is never defined again

  a.RemoveVerb(".g3n");
  ASSERT_TRUE(a.Commit());
  EXPECT_EQ(ReadText(a.MimePackagePath()).find("g3n"), std::string::npos);
  a.RemoveVerb(".xif");
  a.RemoveVerb(".tif");
  ASSERT_TRUE(a.Commit());
  EXPECT_FALSE(fs::exists(a.MimePackagePath()));
  EXPECT_EQ(ReadText(xdg.MimeApps()), "[Added Associations]\n");
}

TEST(DesktopEntry, ExecQuotesAPathThatNeedsIt) {
  EXPECT_EQ(DesktopExecValue("vellumo"), "vellumo %F");
  EXPECT_EQ(DesktopExecValue("/opt/vellumo/bin/vellumo"), "/opt/vellumo/bin/vellumo %F");
  // Quoted, with ", `, $ and \ escaped inside the quotes, then every backslash doubled for the
  // value; a percent sign doubled.
  EXPECT_EQ(DesktopExecValue("/my apps/v$1/vellumo"), "\"/my apps/v\\\\$1/vellumo\" %F");
  EXPECT_EQ(DesktopExecValue("/100%/vellumo"), "/100%%/vellumo %F");
  if (!HaveProgram("desktop-file-validate"))
    GTEST_SKIP() << "desktop-file-validate is not installed";
  TTempFolder dir("entry");
  for (const char* command : {"vellumo", "/my apps/v$1/vel\"lumo"}) {
    WriteText(dir / "vellumo.desktop", DesktopEntryText(command, {"image/tiff", "image/x-vellumo-g3n"}));
    bool ok = false;
    const std::string out = RunCommand("desktop-file-validate '" + (dir / "vellumo.desktop").string() + "'", &ok);
    EXPECT_TRUE(ok && out.empty()) << command << ": " << out;
  }
}

// The real shared-MIME-info database and the desktop's own tools.
TEST(DesktopTools, OurTypesEnterTheUserDatabaseWithoutShadowingKnownOnes) {
  if (!HaveProgram("update-mime-database") || !fs::exists("/usr/share/mime/globs2"))
    GTEST_SKIP() << "update-mime-database or the shared MIME database is not installed";
  TXdgSandbox xdg;
  {
    TFileAssociations a;
    // Extensions the database does not know get a type of ours; the others keep theirs.
    EXPECT_EQ(a.MimeTypes(".tif"), std::vector<std::string>{"image/tiff"});
    EXPECT_EQ(a.MimeTypes(".g3n"), std::vector<std::string>{"image/x-vellumo-g3n"});
    EXPECT_EQ(a.MimeTypes(".vst"), std::vector<std::string>{"image/x-tga"});
    for (const char* ext : {".g3n", ".g3f", ".xif", ".pxm", ".lyr", ".all", ".tif"}) a.AddVerb(ext);
    ASSERT_TRUE(a.Commit());
  }
  const std::string globs = ReadText(xdg.Data() / "mime" / "globs2");
  EXPECT_NE(globs.find("10:image/x-vellumo-g3n:*.g3n"), std::string::npos) << globs;
  EXPECT_NE(globs.find("10:image/x-vellumo-all:*.all"), std::string::npos) << globs;
  {
    TFileAssociations a;  // as after a restart
    for (const char* ext : {".g3n", ".g3f", ".xif", ".pxm", ".lyr", ".all", ".tif"}) EXPECT_TRUE(a.HasVerb(ext)) << ext;
    EXPECT_FALSE(a.HasVerb(".png"));
    EXPECT_EQ(a.MimeTypes(".g3n"), std::vector<std::string>{"image/x-vellumo-g3n"});
  }
  if (HaveProgram("gio")) {
    // The desktop finds the type of a .g3n file by its name.
    WriteText(xdg.Data() / "page.g3n", "\x01\x02\x03");
    const std::string out =
        RunCommand("gio info -a standard::content-type '" + (xdg.Data() / "page.g3n").string() + "'");
    EXPECT_NE(out.find("image/x-vellumo-g3n"), std::string::npos) << out;
  }
  {
    TFileAssociations a;
    for (const char* ext : {".g3n", ".g3f", ".xif", ".pxm", ".lyr", ".all", ".tif"}) a.RemoveVerb(ext);
    ASSERT_TRUE(a.Commit());
  }
  EXPECT_EQ(ReadText(xdg.Data() / "mime" / "globs2").find("vellumo"), std::string::npos);
}

TEST(DesktopTools, TheDesktopListsUsForTheTypesChosenAndOnlyThen) {
  if (!HaveProgram("gio"))
    GTEST_SKIP() << "gio is not installed";
  TXdgSandbox xdg;
  // The desktop ignores an entry whose program it cannot find, ours and the other program's alike.
  xdg.AddStubProgram("vellumo");
  xdg.AddStubProgram("other-viewer");
  WriteText(xdg.Data() / "applications" / "other.desktop",
            "[Desktop Entry]\nType=Application\nName=Other\nExec=other-viewer %f\nMimeType=image/tiff;\n");
  WriteText(xdg.MimeApps(), "[Added Associations]\nimage/tiff=other.desktop;\n");
  const bool installed = fs::exists("/usr/share/applications/vellumo.desktop");

  TOptionsModel model(TXdgPaths::FromEnvironment(), "vellumo");
  model.FillFileTypes();
  ASSERT_EQ(model.fileTypes.size(), 21u);
  EXPECT_FALSE(model.fileTypes[0].checked);
  model.fileTypes[0].checked = true;  // TIFF
  model.fileTypes[7].checked = true;  // PNG
  ASSERT_TRUE(model.ApplyAssociations());
  for (const char* type : {"image/tiff", "image/png"}) {
    const std::string out = RunCommand(std::string("gio mime ") + type);
    EXPECT_NE(out.find("vellumo.desktop"), std::string::npos) << type << ":\n" << out;
  }
  EXPECT_NE(RunCommand("gio mime image/tiff").find("other.desktop"), std::string::npos);
  if (!installed) {
    EXPECT_EQ(RunCommand("gio mime image/gif").find("vellumo.desktop"), std::string::npos);
  }

  // After a restart the dialog shows what the desktop has.
  TOptionsModel again(TXdgPaths::FromEnvironment(), "vellumo");
  again.FillFileTypes();
  for (std::size_t i = 0; i < again.fileTypes.size(); ++i)
    EXPECT_EQ(again.fileTypes[i].checked, i == 0 || i == 7) << again.fileTypes[i].text;

  // Unticking removes exactly ours.
  again.fileTypes[0].checked = false;
  again.fileTypes[7].checked = false;
  ASSERT_TRUE(again.ApplyAssociations());
  EXPECT_EQ(ReadText(xdg.MimeApps()), "[Added Associations]\nimage/tiff=other.desktop;\n");
  const std::string tiff = RunCommand("gio mime image/tiff");
  EXPECT_NE(tiff.find("other.desktop"), std::string::npos) << tiff;
  if (!installed) {
    EXPECT_EQ(tiff.find("vellumo.desktop"), std::string::npos) << tiff;
  }
}

TEST(DesktopEntry, TheInstalledEntryNamesTheSystemTypeOfEveryListedExtension) {
  const fs::path shipped = FixturePath() / ".." / ".." / "app" / "resources" / "vellumo.desktop";
  ASSERT_TRUE(fs::exists(shipped)) << shipped;
  if (!fs::exists("/usr/share/mime/globs2"))
    GTEST_SKIP() << "the shared MIME database is not installed";
  TXdgSandbox xdg;
  const std::string entry = ReadText(shipped);
  EXPECT_NE(entry.find("\nExec=vellumo %F\n"), std::string::npos);
  const std::size_t at = entry.find("\nMimeType=");
  ASSERT_NE(at, std::string::npos);
  const std::string listed = entry.substr(at + 10, entry.find('\n', at + 1) - at - 10);
  TFileAssociations a;
  for (const std::string& item : FileTypeItems())
    for (const std::string& ext : ItemExtensions(item))
      for (const std::string& type : a.MimeTypes(ext)) {
        if (type.rfind(kOwnMimePrefix, 0) != 0) {
          EXPECT_NE(listed.find(type + ";"), std::string::npos) << ext << " " << type;
        }
      }
}
