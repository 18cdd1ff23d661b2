// TVlPageList: the page store's model of the document: its pages in order, the current page
// and the multi-selection, with the rules that keep the selection on its pages when pages move.
// No events, no images and no lock: the store (imaging/io/pagestore.h) calls it under its lock
// and tells its listeners.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/io/page_record.h"

class TVlPageList {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(records_.size()); }
  // Null out of range.
  TVlPageRecord* At(std::int32_t index) const;
  // -1 when no page has the id.
  std::int32_t IndexOf(std::uint64_t id) const;
  const std::vector<std::unique_ptr<TVlPageRecord>>& Records() const { return records_; }

  // A new record with a fresh id at `index` (clamped to 0 .. Count()); returns the index used.
  std::int32_t Insert(std::int32_t index, TVlColor background);
  // Takes the record out (the selection's indexes are the caller's business).
  std::unique_ptr<TVlPageRecord> Erase(std::int32_t index);
  // Moves the record at `from` to `to` (both in range) and returns the multi-selection mapped
  // so that every entry names the same page as before.
  std::vector<std::int32_t> Move(std::int32_t from, std::int32_t to);

  // The current page (-1 none) and the multi-selection in the order pages were selected.
  std::int32_t selected = -1;
  std::vector<std::int32_t> selection;
  bool multiSelectionMode = false;
  bool enableMultiSelect = false;
  bool userInput = false;
  bool IsSelected(std::int32_t index) const;

 private:
  std::vector<std::unique_ptr<TVlPageRecord>> records_;
  std::uint64_t nextId_ = 1;
};
