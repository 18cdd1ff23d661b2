/*
 * Drives a SANE scanner through the function table of sane_api. It opens a device, mirrors its
 * options into TVlScanOption records, sets them by name or index and transfers pages. Every
 * accepted option change rereads the whole option list, so option pointers taken before a Control
 * call must be looked up again afterwards. A page transfer starts the device, reads each frame's
 * parameters, feeds the read bytes to a TVlScanAssembler, and hands over the finished image with
 * the scanner's resolution. scanning_ and transferring_ record what EndScan has to cancel and
 * drain; the latest failure is kept in failure_.
 */
#include "devices/scanner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/sane_api.h"
#include "devices/scan_assembler.h"

namespace {

// An option value buffer larger than this is not believed.
constexpr SANE_Int kMaxOptionSize = 1 << 20;
// Bytes asked for per sane_read.
constexpr SANE_Int kReadChunk = 64 * 1024;
// Reads after sane_cancel before giving up on the scanner confirming the cancellation.
constexpr int kMaxReadsAfterCancel = 4096;

// A null SANE string becomes an empty string.
std::string Text(SANE_String_Const s) {
  return s ? std::string(s) : std::string();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool SameText(const std::string& a, const std::string& b) {
  return Lower(a) == Lower(b);
}

// The whole text must be one finite number. "12abc", "inf" and "nan" are all rejected.
bool ParseNumber(const std::string& text, double& out) {
  if (text.empty())
    return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end && *end == 0 && std::isfinite(out);
}

// Turns a SANE status into an I/O error carrying the library's wording.
TVlStatus SaneFailure(SANE_Status st) {
  return TVlStatus::IoError(VlSaneStatusText(st));
}

// Any other frame type returns false, and ScanPage then fails as unsupported.
bool ToFrameFormat(SANE_Frame f, TVlFrameFormat& out) {
  switch (f) {
    case SANE_FRAME_GRAY:
      out = TVlFrameFormat::gray;
      return true;
    case SANE_FRAME_RGB:
      out = TVlFrameFormat::rgb;
      return true;
    case SANE_FRAME_RED:
      out = TVlFrameFormat::red;
      return true;
    case SANE_FRAME_GREEN:
      out = TVlFrameFormat::green;
      return true;
    case SANE_FRAME_BLUE:
      out = TVlFrameFormat::blue;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool VlScanInit() {
  return VlSaneInit();
}

// The list is cleared first, so it is empty on any failure. Network devices are included, and
// entries without a name are left out.
bool VlListScanDevices(std::vector<TVlScanDevice>& devices) {
  devices.clear();
  if (!VlScanInit())
    return false;
  const SANE_Device** list = nullptr;
  if (VlSaneApi().get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list)
    return false;
  for (const SANE_Device** d = list; *d; ++d)
    if ((*d)->name && (*d)->name[0])
      devices.push_back({Text((*d)->name), Text((*d)->vendor), Text((*d)->model), Text((*d)->type)});
  return true;
}

// ---------------------------------------------------------------------------------------------
// Opening and options

TVlStatus TVlScanner::Open(const std::string& name) {
  // Any device already open is closed first, and an earlier failure is forgotten.
  Close();
  failure_ = TVlStatus::Ok();
  if (!VlScanInit())
    return failure_ = TVlStatus::IoError("scanner library cannot be initialised");
  SANE_Handle h = nullptr;
  SANE_Status st = VlSaneApi().open(name.c_str(), &h);
  // An empty name first asks the backend for its default. If that fails, the first listed device
  // is tried.
  if (st != SANE_STATUS_GOOD && name.empty()) {
    // Not every backend takes an empty name for its default device: the first one listed.
    std::vector<TVlScanDevice> devices;
    if (VlListScanDevices(devices) && !devices.empty())
      st = VlSaneApi().open(devices.front().name.c_str(), &h);
  }
  // Success without a handle is also treated as a failure to open.
  if (st != SANE_STATUS_GOOD || !h)
    return failure_ = st != SANE_STATUS_GOOD ? SaneFailure(st) : TVlStatus::IoError("scanner did not open");
  handle_ = h;
  name_ = name;
  // A device whose options cannot be read is closed again, so handle_ is set only on full success.
  if (TVlStatus s = ReloadOptions(); !s) {
    Close();
    return failure_ = s;
  }
  return TVlStatus::Ok();
}

void TVlScanner::Close() {
  if (!handle_)
    return;
  // A running scan is cancelled and drained before the handle is closed.
  EndScan();
  VlSaneApi().close(handle_);
  handle_ = nullptr;
  options_.clear();
}

TVlStatus TVlScanner::ReloadOptions() {
  options_.clear();
  const TVlSaneApi& api = VlSaneApi();
  // Option 0 holds the number of options.
  SANE_Int count = 0;
  const SANE_Option_Descriptor* first = api.get_option_descriptor(handle_, 0);
  // Option 0 must be an integer and must be readable, or no options are recorded at all.
  if (!first || first->type != SANE_TYPE_INT ||
      api.control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
    return TVlStatus::IoError("scanner does not list its options");
  // The count includes option 0 itself and is clamped to 1..10000. A count of 1 or less reads no
  // further options.
  count = std::clamp<SANE_Int>(count, 1, 10000);
  for (SANE_Int i = 1; i < count; ++i) {
    const SANE_Option_Descriptor* d = api.get_option_descriptor(handle_, i);
    if (!d)
      continue;
    TVlScanOption o;
    o.index = i;
    o.name = Text(d->name);
    o.title = Text(d->title);
    o.description = Text(d->desc);
    // Types beyond group are recorded as group, which SetOption rejects as holding no value. Units
    // beyond microseconds are recorded as none.
    o.type = d->type <= SANE_TYPE_GROUP ? static_cast<TVlScanValueType>(d->type) : TVlScanValueType::group;
    o.unit = d->unit <= SANE_UNIT_MICROSECOND ? static_cast<TVlScanUnit>(d->unit) : TVlScanUnit::none;
    o.active = SANE_OPTION_IS_ACTIVE(d->cap);
    o.settable = SANE_OPTION_IS_SETTABLE(d->cap);
    o.advanced = (d->cap & SANE_CAP_ADVANCED) != 0;
    o.automatic = (d->cap & SANE_CAP_AUTOMATIC) != 0;
    const bool word =
        o.type == TVlScanValueType::boolean || o.type == TVlScanValueType::integer || o.type == TVlScanValueType::fixed;
    const bool fixed = o.type == TVlScanValueType::fixed;
    // Fixed-point words are converted with SANE_UNFIX, so 0x10000 becomes 1.0; other words convert
    // directly.
    auto value = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : double(w); };
    // An array option's element count: a size of 12 bytes with 4-byte words gives 3.
    if (word && d->size >= SANE_Int(sizeof(SANE_Word)))
      o.count = d->size / SANE_Int(sizeof(SANE_Word));
    switch (d->constraint_type) {
      case SANE_CONSTRAINT_RANGE:
        if (d->constraint.range && word) {
          o.constraint = TVlScanConstraint::range;
          o.min = value(d->constraint.range->min);
          o.max = value(d->constraint.range->max);
          o.quant = value(d->constraint.range->quant);
        }
        break;
      case SANE_CONSTRAINT_WORD_LIST:
        if (d->constraint.word_list && word) {
          o.constraint = TVlScanConstraint::wordList;
          // The first word is the list's length, clamped to 0..10000 before the entries after it
          // are read.
          const SANE_Int n = std::clamp<SANE_Int>(d->constraint.word_list[0], 0, 10000);
          for (SANE_Int k = 1; k <= n; ++k) o.words.push_back(value(d->constraint.word_list[k]));
        }
        break;
      case SANE_CONSTRAINT_STRING_LIST:
        if (d->constraint.string_list && o.type == TVlScanValueType::string) {
          o.constraint = TVlScanConstraint::stringList;
          // The list ends at a null entry and is cut off at 10000 names.
          for (const SANE_String_Const* s = d->constraint.string_list; *s && o.strings.size() < 10000; ++s)
            o.strings.push_back(*s);
        }
        break;
      default:
        break;
    }
    // The current value, when the option has one to read.
    if (o.active && (word || o.type == TVlScanValueType::string) && d->size > 0 && d->size <= kMaxOptionSize) {
      // Whole words plus two spare zero words. A 10-byte string gets 16 bytes, so it always ends
      // in zeros.
      std::vector<SANE_Word> buf(static_cast<std::size_t>(d->size) / sizeof(SANE_Word) + 2, 0);
      if (api.control_option(handle_, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD) {
        if (word) {
          // For arrays only the first element is kept.
          o.number = value(buf[0]);
        } else {
          const char* s = reinterpret_cast<const char*>(buf.data());
          // Bounded by the declared size, so text without a terminator stops at the option's end.
          o.text.assign(s, strnlen(s, static_cast<std::size_t>(d->size)));
        }
      }
    }
    options_.push_back(std::move(o));
  }
  return TVlStatus::Ok();
}

const TVlScanOption* TVlScanner::FindOption(const std::string& name) const {
  for (const TVlScanOption& o : options_)
    if (!name.empty() && o.name == name)
      return &o;
  return nullptr;
}

std::int32_t TVlScanner::IndexOf(const std::string& name) const {
  const TVlScanOption* o = FindOption(name);
  return o ? o->index : -1;
}

TVlStatus TVlScanner::Control(std::int32_t index, int action, void* value) {
  if (!handle_)
    return TVlStatus::IoError("no scanner open");
  SANE_Int info = 0;
  // The info flags are not consulted, since every option is read again anyway.
  const SANE_Status st = VlSaneApi().control_option(handle_, index, static_cast<SANE_Action>(action), value, &info);
  if (st != SANE_STATUS_GOOD)
    return SaneFailure(st);
  // Other options may have appeared, gone or changed: read them all again. Otherwise this
  // option's own value is read back (the scanner may have rounded it).
  return ReloadOptions();
}

TVlStatus TVlScanner::SettableOption(std::int32_t index, const TVlScanOption*& option) const {
  option = nullptr;
  // Index lookup scans the whole list; the last match is kept.
  for (const TVlScanOption& c : options_)
    if (c.index == index)
      option = &c;
  if (!option)
    return TVlStatus::BadData("no such option");
  if (!option->active || !option->settable)
    return TVlStatus::Unsupported("option cannot be set now");
  return TVlStatus::Ok();
}

TVlStatus TVlScanner::SetOptionNumber(std::int32_t index, double value) {
  const TVlScanOption* o = nullptr;
  VL_TRY(SettableOption(index, o));
  if (o->type != TVlScanValueType::boolean && o->type != TVlScanValueType::integer &&
      o->type != TVlScanValueType::fixed)
    return TVlStatus::BadData("option does not take a number");
  // Snaps to the nearest listed word; on a tie the earlier word stays. With {75, 150, 300} and
  // 200, the result is 150.
  if (o->constraint == TVlScanConstraint::wordList && !o->words.empty()) {
    double best = o->words.front();
    for (double w : o->words)
      if (std::fabs(w - value) < std::fabs(best - value))
        best = w;
    value = best;
  } else if (o->constraint == TVlScanConstraint::range && o->min <= o->max) {
    value = std::clamp(value, o->min, o->max);
  }
  SANE_Word w = 0;
  if (o->type == TVlScanValueType::boolean)
    w = value != 0 ? SANE_TRUE : SANE_FALSE;
  else if (o->type == TVlScanValueType::fixed)
    w = SANE_FIX(value);
  else
    w = static_cast<SANE_Word>(std::lround(std::clamp(value, -2147483648.0, 2147483647.0)));
  // Array options get the same word in every element; a count of 0 still sends one word.
  std::vector<SANE_Word> buf(static_cast<std::size_t>(std::max<std::int32_t>(1, o->count)), w);
  return Control(index, SANE_ACTION_SET_VALUE, buf.data());
}

TVlStatus TVlScanner::SetOptionText(std::int32_t index, const std::string& value) {
  const TVlScanOption* o = nullptr;
  VL_TRY(SettableOption(index, o));
  if (o->type != TVlScanValueType::string)
    return TVlStatus::BadData("option does not take a text");
  std::string chosen = value;
  if (o->constraint == TVlScanConstraint::stringList) {
    // Matching ignores letter case, but the scanner's own spelling is sent: "color" becomes
    // "Color".
    auto it =
        std::find_if(o->strings.begin(), o->strings.end(), [&](const std::string& s) { return SameText(s, value); });
    if (it == o->strings.end())
      return TVlStatus::BadData("value not offered by the option");
    chosen = *it;
  }
  // The size is taken fresh from the descriptor. The text and its terminator must fit, so a size
  // of 8 allows 7 characters.
  const SANE_Option_Descriptor* d = VlSaneApi().get_option_descriptor(handle_, index);
  if (!d || d->size <= 0 || d->size > kMaxOptionSize || chosen.size() + 1 > std::size_t(d->size))
    return TVlStatus::BadData("text too long for the option");
  // The buffer is zero-filled, so the text is terminated and the rest is padded.
  std::vector<char> buf(static_cast<std::size_t>(d->size), 0);
  std::memcpy(buf.data(), chosen.data(), chosen.size());
  return Control(index, SANE_ACTION_SET_VALUE, buf.data());
}

TVlStatus TVlScanner::PressButton(std::int32_t index) {
  // A button takes no value; pressing it is a set with a null pointer.
  return Control(index, SANE_ACTION_SET_VALUE, nullptr);
}

TVlStatus TVlScanner::SetOptionAuto(std::int32_t index) {
  return Control(index, SANE_ACTION_SET_AUTO, nullptr);
}

// Looks the option up by name and passes the text to the setter for its type. Yes/no words ignore
// letter case; numbers must parse whole.
TVlStatus TVlScanner::SetOption(const std::string& name, const std::string& value) {
  const TVlScanOption* o = FindOption(name);
  if (!o)
    return TVlStatus::Unsupported("scanner has no such option");
  switch (o->type) {
    case TVlScanValueType::boolean: {
      const std::string v = Lower(value);
      if (v == "yes" || v == "true" || v == "1" || v == "on")
        return SetOptionNumber(o->index, 1);
      if (v == "no" || v == "false" || v == "0" || v == "off")
        return SetOptionNumber(o->index, 0);
      return TVlStatus::BadData("not a yes/no value");
    }
    case TVlScanValueType::integer:
    case TVlScanValueType::fixed: {
      double v = 0;
      if (!ParseNumber(value, v))
        return TVlStatus::BadData("not a number");
      return SetOptionNumber(o->index, v);
    }
    case TVlScanValueType::string:
      return SetOptionText(o->index, value);
    case TVlScanValueType::button:
      return PressButton(o->index);
    default:
      return TVlStatus::BadData("option holds no value");
  }
}

// ---------------------------------------------------------------------------------------------
// Negotiation

namespace {

// The entry of `list` that names a mode of this pixel type, or "".
std::string ModeName(const std::vector<std::string>& list, TVlScanPixelType type) {
  // The candidates' order decides, not the scanner's order. If both "Grayscale" and "Gray" are
  // offered, "Gray" is chosen because "gray" is tried first. The scanner's own spelling is
  // returned.
  static const char* const kLineart[] = {"lineart", "binary", "black & white", "black and white", "bw", "halftone"};
  static const char* const kGray[] = {"gray", "grey", "grayscale", "greyscale", "gray8"};
  static const char* const kColor[] = {"color", "colour", "rgb", "24bit color"};
  auto pick = [&](const char* const* names, std::size_t n) -> std::string {
    for (std::size_t k = 0; k < n; ++k)
      for (const std::string& s : list)
        if (Lower(s) == names[k])
          return s;
    return {};
  };
  switch (type) {
    case TVlScanPixelType::lineart:
      return pick(kLineart, std::size(kLineart));
    case TVlScanPixelType::gray:
      return pick(kGray, std::size(kGray));
    default:
      return pick(kColor, std::size(kColor));
  }
}

// The entry of `list` that `wanted` names: itself (letter case ignored), or for "ADF" /
// "feeder" and "flatbed" the first entry that names a document feeder or a flatbed.
std::string SourceName(const std::vector<std::string>& list, const std::string& wanted) {
  // An exact match comes first, then a feeder or flatbed by substring. Otherwise `wanted` is
  // returned unchanged, and a list-constrained SetOptionText rejects it if the scanner does not
  // offer it. For example, "adf" against {"Flatbed", "ADF Front"} gives "ADF Front".
  const std::string w = Lower(wanted);
  for (const std::string& s : list)
    if (Lower(s) == w)
      return s;
  const bool feeder = w == "adf" || w == "feeder";
  for (const std::string& s : list) {
    const std::string l = Lower(s);
    if (feeder ? l.find("adf") != std::string::npos || l.find("feeder") != std::string::npos
               : w == "flatbed" && l.find("flatbed") != std::string::npos)
      return s;
  }
  return wanted;
}

}  // namespace

// Applies settings in a fixed order: mode, depth, resolution, area, contrast, brightness,
// threshold, source. A setting whose option is missing, inactive or not settable is skipped and
// its name added to `skipped`. The first failing set returns at once, leaving earlier settings
// applied.
TVlStatus TVlScanner::Negotiate(const TVlScanSettings& s, std::vector<std::string>* skipped) {
  auto skip = [&](const std::string& name) {
    if (skipped)
      skipped->push_back(name);
  };
  auto usable = [&](const std::string& name) {
    const TVlScanOption* o = FindOption(name);
    return o && o->active && o->settable;
  };
  auto number = [&](const std::string& name, double v) -> TVlStatus {
    if (!usable(name)) {
      skip(name);
      return TVlStatus::Ok();
    }
    return SetOptionNumber(IndexOf(name), v);
  };

  // Pixel type and depth: the mode first, since it changes which depths are offered.
  std::optional<std::int32_t> depth = s.bitDepth;
  if (s.pixelType) {
    const TVlScanOption* mode = FindOption("mode");
    std::string name = mode && mode->active && mode->settable ? ModeName(mode->strings, *s.pixelType) : std::string();
    // Without a lineart mode, gray is used at depth 1 unless a depth was asked for.
    if (name.empty() && *s.pixelType == TVlScanPixelType::lineart && mode && mode->active) {
      // No lineart mode: gray at one bit, when the scanner offers that depth.
      name = ModeName(mode->strings, TVlScanPixelType::gray);
      if (!depth)
        depth = 1;
    }
    if (name.empty())
      skip("mode");
    else
      VL_TRY(SetOptionText(IndexOf("mode"), name));
    // The mode has just been set and the options reread, so the depth read here is the one the new
    // mode left.
    if (!depth && *s.pixelType != TVlScanPixelType::lineart && usable("depth")) {
      // Gray and colour at 8 bits unless asked otherwise, if the mode left another depth.
      const TVlScanOption* d = FindOption("depth");
      if (d->number < 8)
        depth = 8;
    }
  }
  if (depth)
    VL_TRY(number("depth", *depth));
  if (s.resolution) {
    // A single resolution option is preferred. Otherwise the x and y options are set separately,
    // and each is skipped if absent.
    if (usable("resolution")) {
      VL_TRY(SetOptionNumber(IndexOf("resolution"), *s.resolution));
    } else {
      VL_TRY(number("x-resolution", *s.resolution));
      VL_TRY(number("y-resolution", *s.resolution));
    }
  }
  if (s.area) {
    // Area values are passed unconverted, in whatever unit the scanner's corner options use.
    VL_TRY(number("tl-x", s.area->left));
    VL_TRY(number("tl-y", s.area->top));
    VL_TRY(number("br-x", s.area->right));
    VL_TRY(number("br-y", s.area->bottom));
  }
  if (s.contrast)
    VL_TRY(number("contrast", *s.contrast));
  if (s.brightness)
    VL_TRY(number("brightness", *s.brightness));
  if (s.threshold)
    VL_TRY(number("threshold", *s.threshold));
  // The source is set last. Its offered names are read after all earlier changes.
  if (s.source) {
    if (!usable("source"))
      skip("source");
    else
      VL_TRY(SetOptionText(IndexOf("source"), SourceName(FindOption("source")->strings, *s.source)));
  }
  return TVlStatus::Ok();
}

std::int32_t TVlScanner::ResolutionX() const {
  // Prefers the shared resolution, then the x option. Returns 0 when neither is active.
  for (const char* n : {"resolution", "x-resolution"})
    if (const TVlScanOption* o = FindOption(n); o && o->active)
      return static_cast<std::int32_t>(std::lround(o->number));
  return 0;
}

std::int32_t TVlScanner::ResolutionY() const {
  // Prefers the y option, then the shared resolution.
  for (const char* n : {"y-resolution", "resolution"})
    if (const TVlScanOption* o = FindOption(n); o && o->active)
      return static_cast<std::int32_t>(std::lround(o->number));
  return 0;
}

bool TVlScanner::FeederSelected() const {
  const TVlScanOption* o = FindOption("source");
  if (!o || !o->active)
    return false;
  // Checks the current text for feeder words, letter case ignored. A duplex source counts as a
  // feeder.
  const std::string v = Lower(o->text);
  return v.find("adf") != std::string::npos || v.find("feeder") != std::string::npos ||
         v.find("duplex") != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Transfer

TVlScanOutcome TVlScanner::Fail(TVlStatus why) {
  // Records why the scan failed and cancels whatever is still running.
  failure_ = why;
  EndScan();
  return TVlScanOutcome::failed;
}

void TVlScanner::EndScan() {
  // Cancelling happens only when a scan was started on an open handle.
  if (handle_ && scanning_) {
    const TVlSaneApi& api = VlSaneApi();
    api.cancel(handle_);
    if (transferring_) {
      // sane_cancel only starts the cancellation of a transfer; it is complete once sane_read
      // reports it (SANE_STATUS_CANCELLED, or the end of the data or an error). Until then
      // the scanner may still be delivering: read and drop what comes, within a limit.
      std::vector<SANE_Byte> sink(kReadChunk);
      for (int i = 0; i < kMaxReadsAfterCancel; ++i) {
        SANE_Int got = 0;
        // The drain stops at the first status other than GOOD, or after kMaxReadsAfterCancel
        // reads.
        if (api.read(handle_, sink.data(), kReadChunk, &got) != SANE_STATUS_GOOD)
          break;
      }
    }
  }
  // Both flags are cleared in every case, including when there is no handle.
  scanning_ = false;
  transferring_ = false;
}

TVlScanOutcome TVlScanner::ScanPage(TVlBitmap& image, TIOParamsVals& params, TVlScanProgress& progress) {
  failure_ = TVlStatus::Ok();
  if (!handle_)
    return Fail(TVlStatus::IoError("no scanner open"));
  const TVlSaneApi& api = VlSaneApi();
  // A scan left running by an earlier page is cancelled here too.
  if (progress.Cancelled()) {
    failure_ = TVlStatus::Aborted("cancelled");
    EndScan();
    return TVlScanOutcome::cancelled;
  }
  scanning_ = true;
  transferring_ = false;
  // Chooses the outcome from the status that ended a start or a read. Running out of documents
  // does not call EndScan, so the scan stays marked running until the caller ends it.
  auto ended = [&](SANE_Status st) {
    transferring_ = false;  // the read or start that failed has returned: nothing is pending
    if (st == SANE_STATUS_NO_DOCS) {
      failure_ = SaneFailure(st);
      return TVlScanOutcome::noDocuments;
    }
    if (st == SANE_STATUS_CANCELLED) {
      failure_ = TVlStatus::Aborted("cancelled");
      EndScan();
      return TVlScanOutcome::cancelled;
    }
    return Fail(SaneFailure(st));
  };
  // Each page needs its own start; in a running batch this brings the next sheet.
  SANE_Status st = api.start(handle_);
  if (st != SANE_STATUS_GOOD)
    return ended(st);
  transferring_ = true;

  TVlScanAssembler assembler;
  std::vector<SANE_Byte> buf(kReadChunk);
  int lastPercent = -1;
  for (;;) {
    // Parameters are read again for every frame, after that frame's start.
    SANE_Parameters p{};
    if ((st = api.get_parameters(handle_, &p)) != SANE_STATUS_GOOD)
      return Fail(SaneFailure(st));
    TVlFrameParams fp;
    if (!ToFrameFormat(p.format, fp.format))
      return Fail(TVlStatus::Unsupported("frame format not handled"));
    fp.lastFrame = p.last_frame != SANE_FALSE;
    fp.bytesPerLine = p.bytes_per_line;
    fp.pixelsPerLine = p.pixels_per_line;
    // Any negative line count means the length is unknown.
    fp.lines = p.lines < 0 ? -1 : p.lines;
    fp.depth = p.depth;
    if (TVlStatus s = assembler.BeginFrame(fp); !s)
      return Fail(s);
    for (;;) {
      if (progress.Cancelled()) {
        failure_ = TVlStatus::Aborted("cancelled");
        EndScan();
        return TVlScanOutcome::cancelled;
      }
      SANE_Int got = 0;
      st = api.read(handle_, buf.data(), kReadChunk, &got);
      if (st == SANE_STATUS_EOF) {
        transferring_ = false;
        break;
      }
      if (st != SANE_STATUS_GOOD)
        return ended(st);
      // A read reporting more bytes than the buffer holds, or a negative count, is refused before
      // the bytes are used.
      if (got < 0 || got > kReadChunk)
        return Fail(TVlStatus::BadData("scanner returned more data than asked for"));
      if (TVlStatus s = assembler.Feed(buf.data(), static_cast<std::size_t>(got)); !s)
        return Fail(s);
      const int percent = assembler.Percent();
      // The handler is called only when the percentage changes.
      if (percent != lastPercent && progress.handler) {
        lastPercent = percent;
        progress.handler(percent);
      }
    }
    if (TVlStatus s = assembler.EndFrame(); !s)
      return Fail(s);
    // A page that is not complete is a three-pass page still waiting for its next frame.
    if (assembler.Complete())
      break;
    // The next frame of a three-pass page.
    if ((st = api.start(handle_)) != SANE_STATUS_GOOD)
      return ended(st);
    transferring_ = true;
  }
  // A finished page leaves the scan running: the next sane_start brings the next sheet. The
  // page goes straight into `image` (Finish touches it only once the page is whole).
  TIOParamsVals record;
  // Finish fills only the general group; the resolution is added below.
  record.ClearReadInfo();
  if (TVlStatus s = assembler.Finish(image, record); !s)
    return Fail(s);
  const std::int32_t dx = ResolutionX(), dy = ResolutionY();
  // Defaults to 300 dpi when the scanner reports none, and y falls back to x. With x 600 and y 0,
  // both are 600.
  record.SetDpiX(dx > 0 ? dx : 300);
  record.SetDpiY(dy > 0 ? dy : record.dpiX);
  // `params` is written only when the page succeeded; a failure leaves it as it was.
  params.CopyParams(record);
  // The handler always ends at 100, even when reads stopped below it.
  if (progress.handler && lastPercent != 100)
    progress.handler(100);
  return TVlScanOutcome::scanned;
}

TVlScanOutcome VlScanPages(TVlScanner& scanner, bool batch, TVlScanProgress& progress,
                           const std::function<void(TVlBitmap& image, TIOParamsVals& params)>& page) {
  // Scans one page, or in batch mode keeps going until an outcome other than scanned. Running out
  // of documents after at least one page counts as success. For example, a feeder with three
  // sheets gives three pages, then no documents, and the result is scanned. The scan is always
  // ended at the close.
  int pages = 0;
  TVlScanOutcome last = TVlScanOutcome::scanned;
  for (;;) {
    TVlBitmap image;
    TIOParamsVals params;
    last = scanner.ScanPage(image, params, progress);
    if (last != TVlScanOutcome::scanned)
      break;
    ++pages;
    // Each page gets a fresh image and record; the callback is optional.
    if (page)
      page(image, params);
    if (!batch)
      break;
  }
  scanner.EndScan();
  if (last == TVlScanOutcome::noDocuments && pages > 0)
    return TVlScanOutcome::scanned;
  return last;
}
