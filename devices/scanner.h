// Scanning through SANE: the source list, one open scanner, its options and the transfer of
// pages into TVlBitmap images.
//
// The conversation, in order:
//   VlScanInit            the library, once per process (kept for later scans)
//   VlListScanDevices     every scanner the backends find (slow for network backends: call it
//                         off the GUI thread); a device is remembered by its unique name
//   TVlScanner::Open      one scanner by name; an empty name opens the default device
//   Negotiate             the settings that were asked for, mapped onto the scanner's options:
//                         pixel type and bit depth -> "mode" and "depth"; resolution ->
//                         "resolution" (or "x-resolution" and "y-resolution"); frame -> "tl-x",
//                         "tl-y", "br-x", "br-y"; "contrast", "brightness", "threshold",
//                         "source" ("ADF" or "feeder" finds the scanner's own name for its
//                         feeder). An option the scanner lacks (or holds inactive) is skipped.
//   Options / SetOption   the option descriptors and generic setting, for an options dialog;
//                         a change that makes the backend reload its options re-reads them
//   ScanPage              one page: sane_start, then per frame sane_get_parameters and
//                         sane_read to the end of data, assembled by TVlScanAssembler; the
//                         cancel flag is polled between reads and ends the scan with
//                         sane_cancel. Blocking: run it on a worker thread
//   EndScan, Close        sane_cancel after the last page of a batch, sane_close; a transfer
//                         cancelled in the middle is read until the scanner confirms the
//                         cancellation, as the SANE protocol completes it
// VlScanPages runs the page loop: one page, or with a document feeder every sheet until the
// feeder reports that it holds no more documents.
//
// Nothing here shows a message: failures come back as TVlScanOutcome with a reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/status.h"

struct TVlScanDevice {
  std::string name;  // unique: what is remembered and opened
  std::string vendor;
  std::string model;
  std::string type;
};

// Initialises the scanner library once per process; false when that fails.
bool VlScanInit();
// Every scanner found; false (and nothing listed) when the library cannot be initialised or
// the backends fail. Blocking.
bool VlListScanDevices(std::vector<TVlScanDevice>& devices);

enum class TVlScanValueType : std::uint8_t { boolean, integer, fixed, string, button, group };
enum class TVlScanConstraint : std::uint8_t { none, range, wordList, stringList };
// SANE's units, by their number: none, pixel, bit, mm, dpi, percent, microsecond.
enum class TVlScanUnit : std::uint8_t { none, pixel, bit, mm, dpi, percent, microsecond };

// One option as the scanner describes it, with its current value (the first element of an
// array option).
struct TVlScanOption {
  std::int32_t index = 0;
  std::string name, title, description;
  TVlScanValueType type = TVlScanValueType::integer;
  TVlScanUnit unit = TVlScanUnit::none;
  std::int32_t count = 1;  // elements of an array option
  bool active = true, settable = true, advanced = false, automatic = false;
  TVlScanConstraint constraint = TVlScanConstraint::none;
  double min = 0, max = 0, quant = 0;  // range
  std::vector<double> words;           // word list
  std::vector<std::string> strings;    // string list
  double number = 0;                   // boolean (0/1), integer, fixed
  std::string text;                    // string
};

enum class TVlScanPixelType : std::uint8_t { lineart = 0, gray = 1, color = 2 };

// A scan area in the scanner's unit of "tl-x" … (millimetres for most scanners).
struct TVlScanArea {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// What Negotiate sends: only the values that are set.
struct TVlScanSettings {
  std::optional<TVlScanPixelType> pixelType;
  std::optional<std::int32_t> bitDepth;
  std::optional<double> resolution;
  std::optional<TVlScanArea> area;
  std::optional<double> contrast, brightness, threshold;
  std::optional<std::string> source;
};

enum class TVlScanOutcome : std::uint8_t {
  scanned = 0,      // a page came
  noDocuments = 1,  // the feeder holds no (more) sheets
  cancelled = 2,    // the user or the scanner cancelled
  failed = 3,
};

struct TVlScanProgress {
  std::function<void(int percent)> handler;  // called on the scanning thread
  std::atomic<bool>* cancel = nullptr;       // set from any thread to stop
  bool Cancelled() const { return cancel && cancel->load(); }
};

class TVlScanner {
 public:
  TVlScanner() = default;
  ~TVlScanner() { Close(); }
  TVlScanner(const TVlScanner&) = delete;
  TVlScanner& operator=(const TVlScanner&) = delete;

  // Opens the named scanner ("" for the default one) and reads its options.
  TVlStatus Open(const std::string& name);
  bool IsOpen() const { return handle_ != nullptr; }
  const std::string& DeviceName() const { return name_; }
  void Close();

  const std::vector<TVlScanOption>& Options() const { return options_; }
  // The option of that name (case-sensitive, as SANE names are), or null.
  const TVlScanOption* FindOption(const std::string& name) const;
  // Sets an option from text: booleans yes/no/true/false/1/0, numbers, or one entry of a
  // string list (letter case ignored); a button is pressed. Array options get the value in
  // every element. Numbers outside a word list take its nearest entry.
  TVlStatus SetOption(const std::string& name, const std::string& value);
  TVlStatus SetOptionNumber(std::int32_t index, double value);
  TVlStatus SetOptionText(std::int32_t index, const std::string& value);
  TVlStatus PressButton(std::int32_t index);
  // Lets the scanner choose the value itself (options marked automatic).
  TVlStatus SetOptionAuto(std::int32_t index);
  // Sends the settings that are set; `skipped` (if given) receives the names of those the
  // scanner lacks. Fails only when an option the scanner offers refuses the value.
  TVlStatus Negotiate(const TVlScanSettings& settings, std::vector<std::string>* skipped = nullptr);

  // The resolution the scanner reports now (x, y); 0 when it has no such option.
  std::int32_t ResolutionX() const;
  std::int32_t ResolutionY() const;
  // True when the selected "source" is a document feeder (so a batch runs until it is empty).
  bool FeederSelected() const;

  // One page into `image` and the general group of `params` (size, depth, resolution). The
  // image is left alone unless the outcome is `scanned`.
  TVlScanOutcome ScanPage(TVlBitmap& image, TIOParamsVals& params, TVlScanProgress& progress);
  // Ends a scan or a batch (sane_cancel, then in the middle of a transfer sane_read until it
  // stops returning data); harmless when none is running.
  void EndScan();
  // Why the last call failed.
  const TVlStatus& LastFailure() const { return failure_; }

 private:
  TVlStatus ReloadOptions();
  TVlStatus Control(std::int32_t index, int action, void* value);
  TVlScanOutcome Fail(TVlStatus why);
  std::int32_t IndexOf(const std::string& name) const;
  // The option at `index` when it can be set now; otherwise why not.
  TVlStatus SettableOption(std::int32_t index, const TVlScanOption*& option) const;

  void* handle_ = nullptr;
  std::string name_;
  std::vector<TVlScanOption> options_;
  TVlStatus failure_;
  bool scanning_ = false;      // sane_start succeeded and sane_cancel is still owed
  bool transferring_ = false;  // a frame is being read: sane_read has not reported its end
};

// Scans one page, or with `batch` every sheet until the feeder is empty, handing each page
// to `page` as it comes (on the scanning thread). Ends the scan in every case. The result is
// `scanned` when at least one page came (a batch that ends on "no documents" included),
// otherwise why not.
TVlScanOutcome VlScanPages(TVlScanner& scanner, bool batch, TVlScanProgress& progress,
                           const std::function<void(TVlBitmap& image, TIOParamsVals& params)>& page);
