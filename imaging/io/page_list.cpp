/*
 * Keeps the document's pages as owned records in a fixed order and looks them up by index or by
 * id. Each new record takes a fresh id from a counter that only grows, so ids stay stable while
 * indexes shift. Move reorders one record and remaps the multi-selection so that each entry still
 * names the page it named before.
 */
#include "imaging/io/page_list.h"

#include <algorithm>

TVlPageRecord* TVlPageList::At(std::int32_t index) const {
  if (index < 0 || index >= Count())
    return nullptr;
  return records_[static_cast<std::size_t>(index)].get();
}

std::int32_t TVlPageList::IndexOf(std::uint64_t id) const {
  for (std::size_t i = 0; i < records_.size(); ++i)
    if (records_[i]->id == id)
      return static_cast<std::int32_t>(i);
  return -1;
}

std::int32_t TVlPageList::Insert(std::int32_t index, TVlColor background) {
  // An index out of range goes to the nearer end: -3 inserts at 0, and 99 in a 4-page list inserts
  // at 4.
  index = std::clamp(index, 0, Count());
  auto p = std::make_unique<TVlPageRecord>();
  p->id = nextId_++;
  p->background = background;
  p->captions[0].position = vlcpTop;
  p->captions[1].position = vlcpInfo;
  p->captions[2].position = vlcpBottom;
  records_.insert(records_.begin() + index, std::move(p));
  return index;
}

std::unique_ptr<TVlPageRecord> TVlPageList::Erase(std::int32_t index) {
  if (!At(index))
    return nullptr;
  auto p = std::move(records_[static_cast<std::size_t>(index)]);
  records_.erase(records_.begin() + index);
  return p;
}

std::vector<std::int32_t> TVlPageList::Move(std::int32_t from, std::int32_t to) {
  std::vector<std::int32_t> mapped;
  mapped.reserve(selection.size());
  for (std::int32_t b : selection) {
    if (b == from) {
      mapped.push_back(to);
      continue;
    }
    // Worked example: moving page 1 to position 3 with a selection of {0,2,3}. 0 stays 0. 2
    // becomes 1 once the record is taken out, and 1 is below 3, so it stays 1. 3 becomes 2, which
    // is still below 3, so it stays 2. The moved page becomes 3, which matches the new order
    // [0,2,3,1].
    const std::int32_t c = from < b ? b - 1 : b;
    mapped.push_back(c >= to ? c + 1 : c);
  }
  auto rec = std::move(records_[static_cast<std::size_t>(from)]);
  records_.erase(records_.begin() + from);
  records_.insert(records_.begin() + to, std::move(rec));
  return mapped;
}

bool TVlPageList::IsSelected(std::int32_t index) const {
  return std::find(selection.begin(), selection.end(), index) != selection.end();
}
