// The SANE entry points the scanning layer calls, reached through one table.
//
// The table holds the library's own functions; tests put a scripted backend in its place
// (TVlScopedSaneApi) to reach what no real scanner does on demand: a failing initialisation,
// frames whose sizes contradict each other. VlSaneInit calls sane_init once per process and
// keeps the library initialised for later scans; a failed attempt is tried again next time.
#pragma once

#include <sane/sane.h>

struct TVlSaneApi {
  SANE_Status (*init)(SANE_Int* version, SANE_Auth_Callback authorize);
  SANE_Status (*get_devices)(const SANE_Device*** list, SANE_Bool localOnly);
  SANE_Status (*open)(SANE_String_Const name, SANE_Handle* handle);
  void (*close)(SANE_Handle handle);
  const SANE_Option_Descriptor* (*get_option_descriptor)(SANE_Handle handle, SANE_Int option);
  SANE_Status (*control_option)(SANE_Handle handle, SANE_Int option, SANE_Action action, void* value, SANE_Int* info);
  SANE_Status (*get_parameters)(SANE_Handle handle, SANE_Parameters* params);
  SANE_Status (*start)(SANE_Handle handle);
  SANE_Status (*read)(SANE_Handle handle, SANE_Byte* data, SANE_Int maxLength, SANE_Int* length);
  void (*cancel)(SANE_Handle handle);
};

// The table in use (the library's functions unless a test replaced them).
const TVlSaneApi& VlSaneApi();

// sane_init through the table, once per process; true when the library is initialised.
bool VlSaneInit();

// A short English text for a SANE status (the library's own wording).
const char* VlSaneStatusText(SANE_Status status);

// Puts `api` in place of the library for the lifetime of the object and forgets whether the
// library was initialised (tests only; no scan may run meanwhile on another thread).
class TVlScopedSaneApi {
 public:
  explicit TVlScopedSaneApi(const TVlSaneApi& api);
  ~TVlScopedSaneApi();
  TVlScopedSaneApi(const TVlScopedSaneApi&) = delete;
  TVlScopedSaneApi& operator=(const TVlScopedSaneApi&) = delete;

 private:
  TVlSaneApi saved_;
  bool savedInit_;
};
