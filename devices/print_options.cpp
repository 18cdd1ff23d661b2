// Parsing the print command's options; see print_options.h.
#include "devices/print_options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

#include "proc/resample.h"

namespace {

// Rejects empty text, text without a number, trailing characters ("1.5in"), NaN, and values strtod
// flags with ERANGE such as "1e999"; out is written only on success.
bool ParseDouble(const std::string& text, double& out) {
  if (text.empty())
    return false;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s, &end);
  if (errno != 0 || end == s || *end != '\0' || !(v == v))
    return false;
  out = v;
  return true;
}

// Digits only, so signed text ("-1", "+2") is rejected; the 12-digit cap keeps values at most
// 999,999,999,999, well inside int64, which is why strtoll needs no error check.
bool ParseInt(const std::string& text, std::int64_t& out) {
  if (text.empty() || text.size() > 12)
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  out = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// getline drops a final empty field, so it is put back: "1,2," gives "1", "2", "" and the empty
// item then fails to parse; an empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) parts.push_back(item);
  if (!text.empty() && text.back() == sep)
    parts.push_back({});
  return parts;
}

// The part count must match exactly; out is cleared only after that check and may hold a prefix of
// values when a later part fails, so callers read it only on true.
bool ParseDoubles(const std::string& text, std::size_t count, std::vector<double>& out) {
  const auto parts = Split(text, ',');
  if (parts.size() != count)
    return false;
  out.clear();
  for (const auto& p : parts) {
    double v;
    if (!ParseDouble(p, v))
      return false;
    out.push_back(v);
  }
  return true;
}

}  // namespace

bool VlParsePrintPosition(const std::string& name, int& horizontal, int& vertical) {
  static const struct {
    const char* name;
    int h, v;
  } kPositions[] = {{"tl", 0, 0}, {"t", 1, 0},  {"tr", 2, 0}, {"l", 0, 1}, {"c", 1, 1},
                    {"r", 2, 1},  {"bl", 0, 2}, {"b", 1, 2},  {"br", 2, 2}};
  // Names match case-sensitively; an unknown name leaves both outputs untouched.
  for (const auto& p : kPositions)
    if (name == p.name) {
      horizontal = p.h;
      vertical = p.v;
      return true;
    }
  return false;
}

// Items expand in the order written and duplicates are kept: with count 6, "3-5,1,1" gives 2, 3,
// 4, 0, 0. A reversed range ("5-3"), a leading dash or a second dash ("1-2-3", whose right part is
// not all digits) fails, and pages may then already hold earlier items.
bool VlParsePageList(const std::string& list, std::int32_t count, std::vector<std::int32_t>& pages) {
  pages.clear();
  if (list.empty()) {
    for (std::int32_t i = 0; i < count; ++i) pages.push_back(i);
    return true;
  }
  for (const std::string& item : Split(list, ',')) {
    const auto dash = item.find('-');
    std::int64_t first, last;
    if (dash == std::string::npos) {
      if (!ParseInt(item, first))
        return false;
      last = first;
    } else if (!ParseInt(item.substr(0, dash), first) || !ParseInt(item.substr(dash + 1), last)) {
      return false;
    }
    // With a count of 0 or less every number fails here, since first must be at least 1 and last
    // at most count.
    if (first < 1 || last < first || last > count)
      return false;
    for (std::int64_t p = first; p <= last; ++p) pages.push_back(std::int32_t(p - 1));
  }
  return true;
}

namespace {

// Checks the values of the options that were given and fills the record's layout and paper.
bool ApplyPrintValues(const CLI::App& app, const std::map<std::string, std::string>& v, TPrintCommandOptions& o,
                      std::string& error) {
  // count reports whether the option appeared on the command line, so layout fields whose options
  // were not given keep their TPrintLayout defaults.
  auto given = [&](const char* name) { return app.count(name) > 0; };
  std::vector<double> numbers;
  if (given("--size-mode")) {
    static const char* const kModes[] = {"normal", "fit", "stretch", "specified"};
    const std::string& mode = v.at("--size-mode");
    int found = -1;
    // A mode matches by its name or by its digit, as "fit" or "1".
    for (int m = 0; m < 4; ++m)
      if (mode == kModes[m] || mode == std::to_string(m))
        found = m;
    if (found < 0) {
      error = "unknown size mode '" + mode + "'";
      return false;
    }
    o.layout.sizeMode = found;
  }
  if (given("--size")) {
    if (!ParseDoubles(v.at("--size"), 2, numbers)) {
      error = "--size takes W,H in inches";
      return false;
    }
    o.layout.specifiedWidth = numbers[0];
    o.layout.specifiedHeight = numbers[1];
  }
  if (given("--position") && !VlParsePrintPosition(v.at("--position"), o.layout.horizontal, o.layout.vertical)) {
    error = "unknown position '" + v.at("--position") + "' (tl t tr l c r bl b br)";
    return false;
  }
  if (given("--margins")) {
    if (!ParseDoubles(v.at("--margins"), 4, numbers)) {
      error = "--margins takes T,L,R,B in inches";
      return false;
    }
    o.layout.top = numbers[0];
    o.layout.left = numbers[1];
    o.layout.right = numbers[2];
    o.layout.bottom = numbers[3];
  }
  // Parsing stops at the first bad value, and options checked before it have already been written
  // into o.
  if (given("--gamma") && !ParseDouble(v.at("--gamma"), o.layout.gamma)) {
    error = "--gamma takes a number";
    return false;
  }
  // o.paper is bound directly by CLI11, so the text is read from the record. Names match
  // case-sensitively, and anything else must be WxH split at the first 'x' with both sides in (0,
  // 200): "8.5x11" gives 8.5 by 11.
  if (given("--paper")) {
    static const struct {
      const char* name;
      double w, h;
    } kPapers[] = {{"a4", 8.2677, 11.6929}, {"letter", 8.5, 11}, {"legal", 8.5, 14}, {"a3", 11.6929, 16.5354}};
    const std::string& paper = o.paper;
    bool known = false;
    for (const auto& p : kPapers)
      if (paper == p.name) {
        o.paperWidth = p.w;
        o.paperHeight = p.h;
        known = true;
      }
    if (!known) {
      const auto x = paper.find('x');
      double w, h;
      if (x == std::string::npos || !ParseDouble(paper.substr(0, x), w) || !ParseDouble(paper.substr(x + 1), h) ||
          !(w > 0 && h > 0 && w < 200 && h < 200)) {
        error = "unknown paper '" + paper + "' (a4, letter, legal, a3 or WxH in inches)";
        return false;
      }
      o.paperWidth = w;
      o.paperHeight = h;
    }
  }
  if (given("--dpi")) {
    std::int64_t dpi;
    // ParseInt rejects signs, so "-300" fails before the range test.
    if (!ParseInt(v.at("--dpi"), dpi) || dpi < 1 || dpi > 9600) {
      error = "--dpi takes a resolution from 1 to 9600";
      return false;
    }
    o.dpi = std::int32_t(dpi);
  }
  if (given("--filter")) {
    const std::string& filter = v.at("--filter");
    // "none" is checked before the name lookup and maps to rfNone, which makes VlPrintImage skip
    // resampling.
    if (filter == "none") {
      o.filter = rfNone;
    } else if (!VlResampleFilterByName(filter, o.filter)) {
      error = "unknown filter '" + filter + "'";
      return false;
    }
  }
  return true;
}

}  // namespace

bool VlParsePrintOptions(const std::vector<std::string>& args, TPrintCommandOptions& o, std::string& error) {
  CLI::App app("print");
  app.set_help_flag();  // --help is an unknown option here, as every other
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);  // the last value given counts
  std::map<std::string, std::string> values;
  app.add_option("--printer", o.printer);
  app.add_option("--to-pdf", o.pdfFile);
  app.add_option("--pages", o.pages);
  app.add_option("--paper", o.paper);
  // std::map nodes do not move on insertion, so each option's reference into values stays valid
  // while later names are added; an entry stays empty unless its option is given.
  for (const char* name : {"--size-mode", "--size", "--position", "--margins", "--gamma", "--dpi", "--filter"})
    app.add_option(name, values[name]);
  app.add_option("files", o.files);
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // the order CLI11 consumes
  try {
    // Unknown options, missing option values and similar parse errors come back as the exception's
    // message.
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    error = e.what();
    return false;
  }
  if (!ApplyPrintValues(app, values, o, error))
    return false;
  // --pages is kept as text and not checked here, since VlParsePageList needs the total page
  // count.
  if (o.files.empty()) {
    error = "no file given";
    return false;
  }
  return true;
}
