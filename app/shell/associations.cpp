/*
 * Maps file extensions to MIME types using the shared-MIME-info glob files, edits our desktop id
 * in the association lists of mimeapps.list, and keeps our desktop entry and MIME package files in
 * step with those lists. The constructor loads mimeapps.list through TVlIniFile and then the glob
 * database into globs_ and noGlobsFrom_. AddVerb and RemoveVerb change only the in-memory ini and
 * set mimeAppsChanged_; nothing reaches disk until Commit. Commit writes mimeapps.list if it
 * changed, derives the desktop entry and package from AssociatedTypes, syncs both files, and runs
 * the cache tools for the files that changed.
 */
#include "app/shell/associations.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

// The process environment, passed on unchanged to spawned programs.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kAdded = "Added Associations";
constexpr const char* kRemoved = "Removed Associations";
constexpr int kOwnGlobWeight = 10;  // below the usual 50: a type defined elsewhere always wins

// ASCII only: bytes of multi-byte UTF-8 characters pass through unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Keeps empty fields: "a::b" gives {"a","","b"}, a trailing separator gives a trailing "", and ""
// gives {""}. Callers skip the empties.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p <= s.size()) {
    std::size_t q = s.find(sep, p);
    out.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos)
      break;
    p = q + 1;
  }
  return out;
}

// Only absolute values are accepted; a relative or empty variable falls back.
fs::path EnvPath(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  if (v && *v == '/')
    return v;
  return fallback;
}

fs::path HomeDir() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path("/tmp");
}

// The extension without its dot, lower-cased, when it is one ("" otherwise).
std::string ExtensionKey(const std::string& ext) {
  // ".tif" gives "tif"; ".", "" and "tif" give "".
  if (ext.size() < 2 || ext[0] != '.')
    return {};
  return Lower(ext.substr(1));
}

// Accepts "*.tif" but rejects "*.t?f", "*.*" and "*."; the search starts at 1 so the leading star
// itself is allowed. "*.tar.gz" passes with the key "tar.gz".
bool IsSimpleExtensionGlob(const std::string& glob) {
  if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.')
    return false;
  return glob.find_first_of("*?[]", 1) == std::string::npos;
}

// exists is false both for a missing file and for one that cannot be opened; the text is then
// empty.
std::string ReadFile(const fs::path& path, bool* exists = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (exists)
    *exists = static_cast<bool>(in);
  if (!in)
    return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes `text` beside `path` and renames it over the file, so a failed write leaves the old one.
bool WriteFileAtomically(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path tmp = path;
  // The pid suffix keeps two running instances from writing the same temporary file.
  tmp += ".tmp" + std::to_string(static_cast<long>(::getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
      return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // Checked after flush, so a write error is caught before the rename can replace the good file.
    if (!out) {
      out.close();
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// Replaces `path` by `text`, or removes it when `text` is empty. Sets `changed` when the file on
// disk is now different; false when it could not be written or removed.
bool SyncFile(const fs::path& path, const std::string& text, bool& changed) {
  bool exists = false;
  // Identical content is not rewritten, so changed stays false and the caches are not refreshed
  // for nothing.
  const std::string old = ReadFile(path, &exists);
  changed = false;
  // Empty text means the file must not exist.
  if (text.empty()) {
    if (!exists)
      return true;
    std::error_code ec;
    fs::remove(path, ec);
    changed = true;
    return !ec;
  }
  if (exists && old == text)
    return true;
  changed = true;
  return WriteFileAtomically(path, text);
}

std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A file in PATH that can be run, or "".
std::string FindProgram(const std::string& name) {
  // A name containing a slash is checked as given, not searched in PATH.
  if (name.find('/') != std::string::npos)
    return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  // Uses a default search path when PATH is unset; empty PATH entries are skipped.
  for (const std::string& dir : Split(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
    if (dir.empty())
      continue;
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    // The regular-file test stops a searchable directory of that name from counting as a program.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Paths and texts

TXdgPaths TXdgPaths::FromEnvironment() {
  TXdgPaths p;
  const fs::path home = HomeDir();
  p.dataHome = EnvPath("XDG_DATA_HOME", home / ".local" / "share");
  p.configHome = EnvPath("XDG_CONFIG_HOME", home / ".config");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // Relative entries are dropped; if none is left, the defaults are used.
  for (const std::string& d : Split(dirs && *dirs ? dirs : "/usr/local/share:/usr/share", ':'))
    if (!d.empty() && d[0] == '/')
      p.dataDirs.emplace_back(d);
  if (p.dataDirs.empty())
    p.dataDirs = {"/usr/local/share", "/usr/share"};
  return p;
}

std::string DefaultExecCommand() {
  std::error_code ec;
  // Gives the path of the running binary. If it cannot be read, or the binary is not named
  // vellumo, the short name is used.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.filename() != "vellumo")
    return "vellumo";
  const std::string found = FindProgram("vellumo");
  // When a PATH lookup finds the same file, the short name is enough; otherwise the full path is
  // written.
  if (!found.empty() && fs::equivalent(found, self, ec))
    return "vellumo";
  return self.string();
}

std::string DesktopExecValue(const std::string& command) {
  // Inside a quoted argument ", `, $ and \ take a backslash; a value of the entry file then
  // doubles every backslash; a literal % is written %%.
  const bool needsQuotes = command.empty() || command.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
  std::string arg;
  if (needsQuotes) {
    arg += '"';
    for (char c : command) {
      if (c == '"' || c == '`' || c == '$' || c == '\\')
        arg += '\\';
      arg += c;
    }
    arg += '"';
  } else {
    arg = command;
  }
  // The second pass escapes for the entry-file value. For command a\b: the quoting step gives
  // "a\\b", this pass doubles both backslashes to "a\\\\b", and the result is "a\\\\b" %F.
  std::string value;
  for (char c : arg) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '%')
      value += "%%";
    else if (c == '\n')
      value += "\\n";
    else
      value += c;
  }
  // %F is the desktop-entry field code for a list of files.
  return value + " %F";
}

std::string DesktopEntryText(const std::string& execCommand, const std::vector<std::string>& mimeTypes) {
  std::string t =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vellumo\n"
      "Name[zh_CN]=Vellumo\n"
      "GenericName=Multi-page Image Editor\n"
      "GenericName[zh_CN]=多页图像编辑器\n"
      "Comment=Open with Vellumo\n";
  t += std::string("Comment[zh_CN]=") + kOpenWithVerb + "\n";
  t += "Exec=" + DesktopExecValue(execCommand) + "\n";
  t += "Icon=vellumo\n"
       "Terminal=false\n"
       "Categories=Graphics;2DGraphics;RasterGraphics;Viewer;\n";
  // Commit never passes an empty list; it removes the entry file instead.
  if (!mimeTypes.empty()) {
    t += "MimeType=";
    // Every type is followed by ";", the last one included.
    for (const std::string& m : mimeTypes) t += m + ";";
    t += "\n";
  }
  return t;
}

std::string OwnMimeType(const std::string& ext) {
  const std::string key = ExtensionKey(ext);
  if (key.empty())
    return {};
  // Only lower-case letters, digits, "_" and "-" may form our type. ".TIF" gives
  // "image/x-vellumo-tif"; ".t f" gives "".
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return {};
  return kOwnMimePrefix + key;
}

std::string MimePackageText(const std::vector<std::string>& ownTypes) {
  std::string t =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  const std::string prefix = kOwnMimePrefix;
  for (const std::string& type : ownTypes) {
    // Skips types that are not ours and the bare prefix with nothing after it.
    if (type.rfind(prefix, 0) != 0 || type.size() == prefix.size())
      continue;
    const std::string ext = type.substr(prefix.size());
    std::string upper = ext;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    t += "  <mime-type type=\"" + XmlEscape(type) + "\">\n";
    // The comment is the upper-cased extension: "g3n" becomes "G3N image".
    t += "    <comment>" + XmlEscape(upper) + " image</comment>\n";
    t += "    <glob pattern=\"*." + XmlEscape(ext) + "\" weight=\"" + std::to_string(kOwnGlobWeight) + "\"/>\n";
    t += "  </mime-type>\n";
  }
  t += "</mime-info>\n";
  return t;
}

bool RunQuietly(const std::string& program, const std::vector<std::string>& args) {
  const std::string path = FindProgram(program);
  if (path.empty())
    return false;
  // argv[0] is the bare program name, while posix_spawn runs the resolved path.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // data() gives a writable char* into each string; argv is not changed afterwards, so the
  // pointers stay valid.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin, stdout and stderr of the child are all /dev/null.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return false;
  int status = 0;
  // Retries the wait when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return false;
  // Only a normal exit with status 0 counts as success; a child killed by a signal gives false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------------------------------------
// TFileAssociations

TFileAssociations::TFileAssociations(TXdgPaths paths) : paths_(std::move(paths)) {
  // A mimeapps.list that is a link (kept with other dot files) is written where it points.
  fs::path file = MimeAppsPath();
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    // Resolves the whole chain of links. If that fails, the link path itself is used.
    const fs::path target = fs::weakly_canonical(file, ec);
    if (!ec)
      file = target;
  }
  mimeApps_ = TVlIniFile(file);
  // A file that is there but cannot be read is never written: that would drop every other entry.
  mimeAppsReadable_ = mimeApps_.Load();
  LoadDatabase();
}

fs::path TFileAssociations::MimeAppsPath() const {
  return paths_.configHome / "mimeapps.list";
}
fs::path TFileAssociations::DesktopEntryPath() const {
  return paths_.dataHome / "applications" / kDesktopId;
}
fs::path TFileAssociations::MimePackagePath() const {
  return paths_.dataHome / "mime" / "packages" / "vellumo.xml";
}

void TFileAssociations::LoadDatabase() {
  // The data home gets precedence 0 and the data dirs 1, 2, … in order; a lower number ranks
  // higher.
  LoadGlobs(paths_.dataHome / "mime", 0);
  for (std::size_t i = 0; i < paths_.dataDirs.size(); ++i) LoadGlobs(paths_.dataDirs[i] / "mime", i + 1);
}

void TFileAssociations::LoadGlobs(const fs::path& mimeDir, std::size_t precedence) {
  bool v2 = false;
  // The older globs file is read only when globs2 cannot be opened.
  std::string text = ReadFile(mimeDir / "globs2", &v2);
  if (!v2)
    text = ReadFile(mimeDir / "globs");
  const std::string own = kOwnMimePrefix;
  for (std::string line : Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '#')
      continue;
    const std::vector<std::string> f = Split(line, ':');
    // The older format has no weight column, so every glob gets 50.
    int weight = 50;
    std::string type, glob, flags;
    if (v2) {
      if (f.size() < 3)
        continue;
      // atoi gives 0 for a field that is not a number.
      weight = std::atoi(f[0].c_str());
      type = f[1];
      glob = f[2];
      if (f.size() > 3)
        flags = f[3];
    } else {
      if (f.size() < 2)
        continue;
      type = f[0];
      glob = f[1];
    }
    type = Lower(type);
    // Our own types are skipped, so an extension counts as unknown when only our package names it.
    if (type.rfind(own, 0) == 0)
      continue;  // our own types do not count as known
    // Records the highest-ranked folder that cleared a type's globs. For example, __NOGLOBS__ in
    // the data home (0) hides a glob for that type in a data dir (2), but not one in the data home
    // itself.
    if (glob == "__NOGLOBS__") {
      auto it = noGlobsFrom_.find(type);
      if (it == noGlobsFrom_.end() || precedence < it->second)
        noGlobsFrom_[type] = precedence;
      continue;
    }
    if (!IsSimpleExtensionGlob(glob))
      continue;
    // A case-sensitive glob in upper or mixed case does not name the lower-case extension.
    const std::string ext = glob.substr(2);
    // A case-sensitive "*.TIF" names only the upper-case form, so it is not filed under "tif".
    if (flags.find("cs") != std::string::npos && Lower(ext) != ext)
      continue;
    // One extension can collect several globs, from several types and folders.
    globs_[Lower(ext)].push_back(Glob{weight, type, precedence});
  }
}

std::vector<std::string> TFileAssociations::MimeTypes(const std::string& ext) const {
  const std::string key = ExtensionKey(ext);
  if (key.empty())
    return {};
  std::vector<Glob> candidates;
  if (auto it = globs_.find(key); it != globs_.end())
    for (const Glob& g : it->second) {
      auto ng = noGlobsFrom_.find(g.type);
      if (ng != noGlobsFrom_.end() && g.precedence > ng->second)
        continue;
      candidates.push_back(g);
    }
  const auto isImage = [](const Glob& g) { return g.type.rfind("image/", 0) == 0; };
  if (std::any_of(candidates.begin(), candidates.end(), isImage))
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(), [&](const Glob& g) { return !isImage(g); }),
                     candidates.end());
  std::vector<std::string> types;
  // Our own type is offered only when no glob matched at all.
  if (candidates.empty()) {
    if (std::string own = OwnMimeType(ext); !own.empty())
      types.push_back(own);
    return types;
  }
  // Keeps the types of the highest weight once each, in first-seen order. Image types weighted 50
  // and 60 give only the one of weight 60.
  int best = candidates.front().weight;
  for (const Glob& g : candidates) best = std::max(best, g.weight);
  for (const Glob& g : candidates)
    if (g.weight == best && std::find(types.begin(), types.end(), g.type) == types.end())
      types.push_back(g.type);
  return types;
}

std::vector<std::string> TFileAssociations::List(const char* section, const std::string& type) const {
  std::vector<std::string> ids;
  // "a.desktop; ;b.desktop;" gives {a.desktop, b.desktop}.
  for (const std::string& id : Split(mimeApps_.ReadString(section, type, ""), ';')) {
    std::string t = Trim(id);
    if (!t.empty())
      ids.push_back(t);
  }
  return ids;
}

void TFileAssociations::SetList(const char* section, const std::string& type, const std::vector<std::string>& ids) {
  // An empty list removes the key instead of leaving an empty value.
  if (ids.empty()) {
    mimeApps_.DeleteKey(section, type);
  } else {
    std::string value;
    for (const std::string& id : ids) value += id + ";";
    mimeApps_.WriteString(section, type, value);
  }
  // Set on every write, so Commit knows mimeapps.list must be saved.
  mimeAppsChanged_ = true;
}

bool TFileAssociations::HasVerb(const std::string& ext) const {
  const std::vector<std::string> types = MimeTypes(ext);
  // No types (e.g. ".") means there is nothing to be associated with.
  if (types.empty())
    return false;
  for (const std::string& type : types) {
    const std::vector<std::string> added = List(kAdded, type), removed = List(kRemoved, type);
    // Every type must list our id under Added and not under Removed.
    if (std::find(added.begin(), added.end(), kDesktopId) == added.end() ||
        std::find(removed.begin(), removed.end(), kDesktopId) != removed.end())
      return false;
  }
  return true;
}

void TFileAssociations::AddVerb(const std::string& ext) {
  // Our id is appended at the end so the other ids keep their order, and it is taken out of
  // Removed so it takes effect again.
  for (const std::string& type : MimeTypes(ext)) {
    std::vector<std::string> added = List(kAdded, type);
    if (std::find(added.begin(), added.end(), kDesktopId) == added.end()) {
      added.push_back(kDesktopId);
      SetList(kAdded, type, added);
    }
    std::vector<std::string> removed = List(kRemoved, type);
    auto it = std::find(removed.begin(), removed.end(), kDesktopId);
    if (it != removed.end()) {
      removed.erase(it);
      SetList(kRemoved, type, removed);
    }
  }
}

void TFileAssociations::RemoveVerb(const std::string& ext) {
  std::vector<std::string> types = MimeTypes(ext);
  // An extension the database has come to know since we gave it a type of ours: that one goes too.
  if (std::string own = OwnMimeType(ext); !own.empty() && std::find(types.begin(), types.end(), own) == types.end())
    types.push_back(own);
  // Only Added lists change here; Removed is left as it is.
  for (const std::string& type : types) {
    std::vector<std::string> added = List(kAdded, type);
    // Removes every occurrence of our id, duplicates included.
    const auto end = std::remove(added.begin(), added.end(), std::string(kDesktopId));
    if (end != added.end()) {
      added.erase(end, added.end());
      SetList(kAdded, type, added);
    }
  }
}

std::vector<std::string> TFileAssociations::AssociatedTypes() const {
  std::vector<std::string> types;
  for (const std::string& type : mimeApps_.KeyNames(kAdded)) {
    const std::vector<std::string> ids = List(kAdded, type);
    if (std::find(ids.begin(), ids.end(), kDesktopId) != ids.end())
      types.push_back(type);
  }
  return types;
}

bool TFileAssociations::Commit() {
  // An unreadable mimeapps.list stops everything: no file is touched and the result is false.
  if (!mimeAppsReadable_)
    return false;
  bool ok = true;
  if (mimeAppsChanged_) {
    // Each step runs even after an earlier one failed; ok only collects the failures.
    ok = mimeApps_.UpdateFile() && ok;
    mimeAppsChanged_ = false;
  }
  const std::vector<std::string> types = AssociatedTypes();
  std::vector<std::string> own;
  const std::string prefix = kOwnMimePrefix;
  // Our own types are lower-cased so they match the names MimePackageText expects.
  for (const std::string& t : types)
    if (Lower(t).rfind(prefix, 0) == 0)
      own.push_back(Lower(t));

  bool packageChanged = false, entryChanged = false;
  // With no own types left, the empty text makes SyncFile remove the package.
  ok = SyncFile(MimePackagePath(), own.empty() ? std::string() : MimePackageText(own), packageChanged) && ok;
  // The entry lists every associated type, database types and ours alike.
  ok = SyncFile(DesktopEntryPath(), types.empty() ? std::string() : DesktopEntryText(execCommand, types),
                entryChanged) &&
       ok;
  if (runCacheTools) {
    std::error_code ec;
    // Cache tools run only for a file that changed and a folder that exists; their result does not
    // affect ok.
    if (packageChanged && fs::is_directory(paths_.dataHome / "mime" / "packages", ec))
      (void)RunQuietly("update-mime-database", {(paths_.dataHome / "mime").string()});
    if (entryChanged && fs::is_directory(paths_.dataHome / "applications", ec))
      (void)RunQuietly("update-desktop-database", {(paths_.dataHome / "applications").string()});
  }
  return ok;
}
