/*
 * Builds the association tab's list of image file types from one filter text, reads each type's
 * check mark from the desktop's current associations, and writes back only the types whose mark
 * changed. ShowOptions is the command around it: it fills the model from the running program, runs
 * the prompter's dialog, clamps the two counts, and then applies the result in a fixed order. That
 * order is the settings file, the running view and undo limit, the associations, and finally the
 * recent-files menu and the page list. The model's items carry a checked and an applied flag, and
 * the difference between the two is what ApplyAssociations acts on.
 */
#include "app/shell/options.h"

#include <algorithm>

#include "app/shell/filters.h"
#include "app/shell/ini.h"
#include "app/shell/settings.h"
#include "app/shell/shell.h"

// Pairs of description and patterns joined by "|". The Camera RAW entry spans two literals that
// the compiler joins. Only the descriptions become items, so each extension is read back from the
// parenthesised part of its description.
const char* const kFileTypeFilter =
    "TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif|"
    "CompuServe Bitmap (*.gif)|*.gif|"
    "JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)|*.jpg;*.jpeg;*.jpe;*.jif|"
    "PaintBrush (*.pcx)|*.pcx|"
    "Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle|"
    "Windows Icon (*.ico)|*.ico|"
    "Windows Cursor (*.cur)|*.cur|"
    "Portable Network Graphics (*.png)|*.png|"
    "Windows Metafile (*.wmf)|*.wmf|"
    "Enhanced Windows Metafile (*.emf)|*.emf|"
    "Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)|*.tga;*.targa;*.vda;*.icb;*.vst;*.pix|"
    "Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)|*.pxm;*.ppm;*.pgm;*.pbm|"
    "Wireless Bitmap (*.wbmp)|*.wbmp|"
    "JPEG2000 (*.jp2)|*.jp2|"
    "JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)|*.j2k;*.jpc;*.j2c|"
    "Multipage PCX (*.dcx)|*.dcx|"
    "Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2)|"
    "*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2|"
    "Photoshop PSD (*.psd)|*.psd|"
    "Vectorial objects (*.vlv)|*.vlv|"
    "Layers (*.lyr)|*.lyr|"
    "Layers and objects (*.all)|*.all";

std::vector<std::string> FileTypeItems() {
  std::vector<std::string> items;
  for (const TFilterEntry& e : SplitFilter(kFileTypeFilter)) items.push_back(e.description);
  return items;
}

// Example: "JPEG2000 (*.jp2)" splits into "JPEG2000 ", "*.jp2" and "". Piece 0 is dropped, "*.jp2"
// becomes ".jp2", and the empty tail is skipped, so the result is {".jp2"}.
std::vector<std::string> ItemExtensions(const std::string& item) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : item) {
    if (c == '(' || c == ')' || c == ';') {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  pieces.push_back(piece);
  std::vector<std::string> exts;
  // Starts at 1 because piece 0 is the description text before "(".
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string ext = pieces[i];
    ext.erase(std::remove(ext.begin(), ext.end(), '*'), ext.end());
    // The rest after ")" is empty (or text): it would associate a bare name, so it is skipped.
    if (ext.empty() || ext[0] != '.')
      continue;
    exts.push_back(ext);
  }
  return exts;
}

std::string ItemFirstExtension(const std::string& item) {
  const std::vector<std::string> exts = ItemExtensions(item);
  return exts.empty() ? std::string() : exts.front();
}

// ---------------------------------------------------------------------------------------------
// TOptionsModel

TFileAssociations TOptionsModel::Open() const {
  // A fresh association object is built on each call from the stored paths and command, so reading
  // and applying each see the desktop's files as they are at that moment.
  TFileAssociations a(paths_);
  a.execCommand = execCommand_;
  return a;
}

void TOptionsModel::FillFileTypes() {
  const TFileAssociations assoc = Open();
  fileTypes.clear();
  for (const std::string& text : FileTypeItems()) {
    const std::string first = ItemFirstExtension(text);
    // An item without an extension is never ticked. Checked and applied start equal, so a freshly
    // filled list has nothing pending.
    const bool on = !first.empty() && assoc.HasVerb(first);
    fileTypes.push_back(TFileTypeItem{text, on, on});
  }
}

// Only the check marks change; applied stays as it was, so ApplyAssociations sees the differences.
void TOptionsModel::CheckAll(bool checked) {
  for (TFileTypeItem& item : fileTypes) item.checked = checked;
}

bool TOptionsModel::ApplyAssociations() {
  // With no differences, nothing is opened or written and the result is true.
  if (std::none_of(fileTypes.begin(), fileTypes.end(), [](const TFileTypeItem& i) { return i.checked != i.applied; }))
    return true;
  TFileAssociations assoc = Open();
  for (TFileTypeItem& item : fileTypes) {
    if (item.checked == item.applied)
      continue;
    // Every extension of the item is changed, not just the first. Ticking TIFF adds all six of its
    // extensions, although only ".tif" decided its mark.
    for (const std::string& ext : ItemExtensions(item.text)) {
      if (item.checked)
        assoc.AddVerb(ext);
      else
        assoc.RemoveVerb(ext);
    }
    // Applied is set before Commit, so a false Commit does not leave the items marked as
    // differing.
    item.applied = item.checked;
  }
  return assoc.Commit();
}

// ---------------------------------------------------------------------------------------------
// The command

bool ShowOptions(TVlShell& shell) {
  TOptionsModel model;
  return ShowOptions(shell, model);
}

bool ShowOptions(TVlShell& shell, TOptionsModel& model) {
  TShellSettings& s = shell.settings;
  // The running program's values, not the settings file's.
  model.general.background = shell.View().background;
  model.general.quitConfirm = s.quitConfirm;
  model.general.showPageNumber = s.showPageNumber;
  model.general.showResolution = s.showResolution;
  model.general.recentFileNumber = s.recentFileNumber;
  // The undo count is read from the processor's live limit rather than from the settings.
  model.general.undoCount = shell.Proc().UndoLimit();
  // The association marks are read again from the desktop each time the dialog opens.
  model.FillFileTypes();
  // On cancel, nothing is written or applied here.
  if (!shell.Prompter().OptionDialog(model))
    return false;

  // The clamped copy goes to the settings and the program; model.general keeps the dialog's own
  // values.
  TGeneralOptions g = model.general;
  // Example: an undo count of 0 becomes 1 and 35 becomes 20; a recent count of -3 becomes 0.
  g.undoCount = std::clamp(g.undoCount, TGeneralOptions::kMinUndo, TGeneralOptions::kMaxUndo);
  g.recentFileNumber = std::clamp(g.recentFileNumber, TGeneralOptions::kMinRecent, TGeneralOptions::kMaxRecent);

  // 1. The settings file: only these six keys of Parameter; everything else in it stays.
  s.backgroundColor = g.background;
  s.quitConfirm = g.quitConfirm;
  s.showPageNumber = g.showPageNumber;
  s.showResolution = g.showResolution;
  s.recentFileNumber = g.recentFileNumber;
  s.undoCount = g.undoCount;
  {
    // The ini is opened only after the six fields are set, and SaveOptions writes them into it.
    TVlIniFile ini(shell.IniPath());
    s.SaveOptions(ini);
    (void)ini.UpdateFile();  // a settings file that cannot be written is not reported
  }
  // 2. The running program.
  shell.View().background = g.background;
  shell.Proc().SetUndoLimit(g.undoCount);
  // The view is told its image changed so that the new background shows.
  shell.Host().ViewImageChanged(false);
  // 3. The associations.
  (void)model.ApplyAssociations();
  // 4. The recent-files submenu and the captions below the thumbnails.
  shell.Host().BuildHistoryMenu();
  shell.Host().PageListChanged();
  return true;
}
