/*
 * Holds the SANE function table and an initialised flag as file-level state guarded by one mutex.
 * VlSaneApi hands out the table. VlSaneInit calls the table's init until one call succeeds, then
 * returns true without calling again. TVlScopedSaneApi swaps in another table, clears the flag,
 * and restores both when destroyed.
 */
#include "devices/sane_api.h"

#include <mutex>

namespace {

// Built on first use from the library's own entry points. Tests assign to it through
// TVlScopedSaneApi.
TVlSaneApi& Table() {
  static TVlSaneApi api{sane_init,           sane_get_devices,    sane_open,  sane_close, sane_get_option_descriptor,
                        sane_control_option, sane_get_parameters, sane_start, sane_read,  sane_cancel};
  return api;
}

std::mutex& InitLock() {
  static std::mutex m;
  return m;
}
// Read and written only while InitLock is held.
bool initialised = false;

}  // namespace

const TVlSaneApi& VlSaneApi() {
  return Table();
}

bool VlSaneInit() {
  std::lock_guard<std::mutex> lock(InitLock());
  if (!initialised) {
    SANE_Int version = 0;
    initialised = Table().init(&version, nullptr) == SANE_STATUS_GOOD;
  }
  return initialised;
}

const char* VlSaneStatusText(SANE_Status status) {
  return sane_strstatus(status);
}

TVlScopedSaneApi::TVlScopedSaneApi(const TVlSaneApi& api) : saved_(Table()) {
  std::lock_guard<std::mutex> lock(InitLock());
  savedInit_ = initialised;
  // Clearing the flag makes the next VlSaneInit call the replacement table's init.
  initialised = false;
  Table() = api;
}

TVlScopedSaneApi::~TVlScopedSaneApi() {
  std::lock_guard<std::mutex> lock(InitLock());
  Table() = saved_;
  initialised = savedInit_;
}
