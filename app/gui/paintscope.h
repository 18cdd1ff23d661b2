// Marks the time the window spends painting. Work started from a paint (a thumbnail that has to
// be read first) reports progress like any other; the progress handler must not run the event
// loop then, or the loop would paint again into the painter that is still open.
#pragma once

class TPaintScope {
 public:
  TPaintScope() { ++depth_; }
  ~TPaintScope() { --depth_; }
  TPaintScope(const TPaintScope&) = delete;
  TPaintScope& operator=(const TPaintScope&) = delete;

  static bool Active() { return depth_ > 0; }
  static int Depth() { return depth_; }

 private:
  static inline int depth_ = 0;
};

// Sets a flag for its lifetime (a member that tells a routine it has been re-entered).
class TReentryFlag {
 public:
  explicit TReentryFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~TReentryFlag() { flag_ = false; }
  TReentryFlag(const TReentryFlag&) = delete;
  TReentryFlag& operator=(const TReentryFlag&) = delete;

 private:
  bool& flag_;
};
