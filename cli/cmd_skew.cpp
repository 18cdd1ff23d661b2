// vellumo-cli skew [--range R] [--step S] FILE...: the skew angle of every page, as --deskew of
// convert finds it (within +-R degrees, default 5, in steps of S, default 0.5).
//
// Output: "FILE<TAB>PAGE<TAB>ANGLE" per page (pages from 1), ANGLE in degrees with two decimals,
// positive counter-clockwise: the turn that straightens the page. A file or page that cannot be
// read is reported on stderr (the other pages are still measured) and makes the exit status 1;
// bad options exit with 2.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cli/command.h"
#include "cli/convert_ops.h"
#include "cli/page_output.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlmio.h"
#include "proc/skew.h"

namespace {

constexpr const char* kUsage =
    "  skew [--range R] [--step S] FILE...\n"
    "                                  FILE<TAB>PAGE<TAB>ANGLE per page: the turn in degrees\n"
    "                                  (counter-clockwise) that convert --deskew=R,S applies";

struct TSkewArgs {
  std::string range = "5", step = "0.5";
  std::vector<std::string> files;
};

int RunSkew(const TSkewArgs& args) {
  const std::vector<std::string>& files = args.files;
  double range, step;
  if (!ParseDecimal(args.range, range) || range <= 0 || range > 45) {
    CliError("skew: --range needs a number of degrees above 0 up to 45");
    return 2;
  }
  if (!ParseDecimal(args.step, step) || step <= 0) {
    CliError("skew: --step needs a number of degrees above 0");
    return 2;
  }
  if (files.empty()) {
    CliError("skew: no file given (usage: vellumo-cli skew [--range R] [--step S] FILE...)");
    return 2;
  }
  if (step > range || VlSkewCandidates(std::int32_t(std::nearbyint(range * 2)), step).empty()) {
    CliError("skew: --step must be above 0 and at most the range");
    return 2;
  }
  int status = 0;
  for (const std::string& file : files) {
    TVlPageStore store;
    store.SetLoaderPoolSize(0);
    TVlMIO& mio = store.MIO();
    try {
      mio.LoadAllFromFile(file);
    } catch (const TVlFileError&) {
      CliError(file + ": cannot be opened");
      status = 1;
      continue;
    }
    // A TIFF page that cannot be read leaves a placeholder and the others are measured.
    const auto& failures = mio.PageFailures();
    if ((mio.aborting && failures.empty()) || store.PageCount() == 0) {
      CliError(file + ": " + (mio.aborting && !mio.LastFailure().ok() ? mio.LastFailure().reason : "holds no page"));
      status = 1;
      continue;
    }
    TVlBitmap page;
    for (std::int32_t i = 0; i < store.PageCount(); ++i) {
      const auto bad = std::find_if(failures.begin(), failures.end(), [i](const auto& f) { return f.index == i; });
      if (bad != failures.end()) {
        CliError(file + ": page " + std::to_string(bad->page + 1) + ": " + Describe(bad->status, "cannot be read"));
        status = 1;
        continue;
      }
      if ((!store.PageHasImage(i) && !store.LoadPage(i)) || store.PageLoadFailed(i) || !store.CopyPageImage(i, page)) {
        const std::string why = store.PageLoadFailed(i) ? store.PageLoadError(i) : "cannot be read";
        CliError(file + (store.PageCount() > 1 ? ": page " + std::to_string(i + 1) : std::string()) + ": " + why);
        status = 1;
        continue;
      }
      std::printf("%s\t%d\t%.2f\n", file.c_str(), i + 1, VlPageSkewAngle(page, range, step));
      std::fflush(stdout);
    }
  }
  return status;
}

TCliRun DefineSkew(CLI::App& app) {
  auto args = std::make_shared<TSkewArgs>();
  app.add_option("--range", args->range, "search within +-R degrees (above 0, up to 45; default 5)")->type_name("R");
  app.add_option("--step", args->step, "in steps of S degrees (above 0, up to R; default 0.5)")->type_name("S");
  app.add_option("FILE", args->files, "image files of any type this program reads")->type_name("");
  return [args] { return RunSkew(*args); };
}

}  // namespace

VL_CLI_COMMAND("skew", kUsage, DefineSkew);
