// File associations on the desktop: the "用Vellumo打开" entry of chosen file types, in the
// terms of the freedesktop.org desktop-entry, MIME-applications and shared-MIME-info rules.
//
// Entry points: TXdgPaths::FromEnvironment, TFileAssociations (HasVerb, AddVerb, RemoveVerb,
// Commit), DefaultExecCommand, DesktopEntryText, MimePackageText.
//
// What one association is. An extension (".tif") stands for the MIME types the shared-MIME-info
// database gives its "*.tif" glob (image/tiff). Associating it puts our desktop id
// "vellumo.desktop" into the list of each of those types under [Added Associations] in
// $XDG_CONFIG_HOME/mimeapps.list (appended, so the other programs listed keep their order);
// removing it takes only our id out again, and a list left empty loses its key. The query reads
// that file back. [Default Applications] and other programs' ids are never written; our own id
// is taken out of [Removed Associations] when the user associates a type again.
//
// Alongside, Commit keeps two files of ours in step with the associations of mimeapps.list:
// - $XDG_DATA_HOME/applications/vellumo.desktop, the desktop entry whose MimeType lists every
//   associated type (removed again when none is left, so an installed system-wide entry shows
//   through as before);
// - $XDG_DATA_HOME/mime/packages/vellumo.xml, a type of ours ("image/x-vellumo-g3n") for each
//   associated extension that no type of the database knows, with a low-weight glob, so that it
//   never shadows a type another package defines later (removed when none is left);
// and then refreshes the caches with update-mime-database and update-desktop-database when
// these programs are installed.
//
// The database read for the types of an extension is globs2 (or the older globs) of
// $XDG_DATA_HOME/mime and of every $XDG_DATA_DIRS folder, in that order of precedence; our own
// types in it are left out, so an extension counts as unknown exactly when nothing else names
// it. Of several types of one glob the image types are taken (".vst" is a Targa image and a
// drawing template), and of those the ones of the highest weight.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/shell/ini.h"

inline constexpr const char* kDesktopId = "vellumo.desktop";
// The verb of the association, the desktop entry's Chinese comment.
inline constexpr const char* kOpenWithVerb = "用Vellumo打开";
// Prefix of the MIME types this program defines for extensions the database does not know.
inline constexpr const char* kOwnMimePrefix = "image/x-vellumo-";

struct TXdgPaths {
  std::filesystem::path dataHome;               // $XDG_DATA_HOME, default ~/.local/share
  std::filesystem::path configHome;             // $XDG_CONFIG_HOME, default ~/.config
  std::vector<std::filesystem::path> dataDirs;  // $XDG_DATA_DIRS, default /usr/local/share:/usr/share
  // Relative values are ignored, as the base-directory rules say.
  static TXdgPaths FromEnvironment();
};

// The program part of the desktop entry's Exec line: "vellumo" when that name finds the running
// program on PATH (or when the running program is not the one named vellumo, as in tests);
// otherwise the running program's full path, so that an association made from a build folder
// still starts this program.
std::string DefaultExecCommand();

// The Exec value for `command`: quoted and escaped by the desktop-entry rules when it needs it,
// then " %F".
std::string DesktopExecValue(const std::string& command);
// The whole desktop entry with the given MIME types (none: no MimeType key).
std::string DesktopEntryText(const std::string& execCommand, const std::vector<std::string>& mimeTypes);
// The MIME package defining the given types of ours (each "image/x-vellumo-<ext>" with the glob
// "*.<ext>" of weight 10).
std::string MimePackageText(const std::vector<std::string>& ownTypes);
// Our type for an extension (".g3n" -> "image/x-vellumo-g3n"); "" for an extension that is not
// a dot and letters, digits, "_" or "-".
std::string OwnMimeType(const std::string& ext);

class TFileAssociations {
 public:
  // Reads the MIME database and mimeapps.list as they are now.
  explicit TFileAssociations(TXdgPaths paths = TXdgPaths::FromEnvironment());

  // Exec of the desktop entry (see DefaultExecCommand).
  std::string execCommand = DefaultExecCommand();
  // Whether Commit runs update-mime-database and update-desktop-database.
  bool runCacheTools = true;

  const TXdgPaths& Paths() const { return paths_; }
  std::filesystem::path MimeAppsPath() const;
  std::filesystem::path DesktopEntryPath() const;
  std::filesystem::path MimePackagePath() const;

  // The MIME types `ext` stands for (lower-cased; see the file comment); our own type when the
  // database knows none; nothing for a text that is not an extension (empty, "." alone, no
  // leading dot).
  std::vector<std::string> MimeTypes(const std::string& ext) const;
  // True when our id is associated with every type of `ext` (and not removed again).
  bool HasVerb(const std::string& ext) const;
  // Change the associations in memory; Commit writes them.
  void AddVerb(const std::string& ext);
  void RemoveVerb(const std::string& ext);
  // Writes mimeapps.list when it changed, brings the desktop entry and the MIME package in step
  // and refreshes the caches of what changed. False when a file could not be written, and
  // without writing anything when mimeapps.list is there but could not be read.
  bool Commit();

  // The types our id is associated with in mimeapps.list, in file order.
  std::vector<std::string> AssociatedTypes() const;

 private:
  void LoadDatabase();
  void LoadGlobs(const std::filesystem::path& mimeDir, std::size_t precedence);
  std::vector<std::string> List(const char* section, const std::string& type) const;
  void SetList(const char* section, const std::string& type, const std::vector<std::string>& ids);

  TXdgPaths paths_;
  TVlIniFile mimeApps_;
  bool mimeAppsChanged_ = false;
  bool mimeAppsReadable_ = true;
  struct Glob {
    int weight;
    std::string type;
    std::size_t precedence;  // 0 = XDG_DATA_HOME, then the XDG_DATA_DIRS in order
  };
  std::map<std::string, std::vector<Glob>> globs_;  // lower-case extension without dot
  std::map<std::string, std::size_t> noGlobsFrom_;  // type -> folder that dropped older globs
};

// Runs a program found on PATH with its output discarded and waits for it; false when it is not
// installed, cannot start or fails.
bool RunQuietly(const std::string& program, const std::vector<std::string>& args);
