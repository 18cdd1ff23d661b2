// Points the scanner library at its test backend (a virtual scanner shipped with the library)
// for the rest of the process, and reads what scanimage writes for the same options.
//
// SANE reads its configuration folder once, at the first initialisation: call
// UseSaneTestBackend() before anything scans. It writes a dll.conf that lists only "test" and
// a test.conf for its devices (two of them, "test:0" and "test:1") into a fresh folder.
//
// The test backend stops its reader thread with an asynchronous cancellation, at the end of
// every transfer and at once when one is cancelled or fails. A thread stopped that way while
// it holds a lock of the memory allocator (starting up or freeing its buffer) leaves the lock
// held for good: the cancelled thread itself, or the next thread that needs that lock (a later
// scan's reader or worker), then waits forever. Two measures keep the tests from hanging:
//   - the test programs export their own pthread_cancel (below; linked with
//     --export-dynamic-symbol=pthread_cancel), which lets the backend's reader end by itself
//     instead: the backend closes the reading end of its pipe before it stops the reader, so
//     the reader's next write fails and the thread returns;
//   - every scenario that cancels a transfer or ends it in an error runs in a child process of
//     its own (RunScanInChild), so that even a stuck reader costs one test, reported after a
//     time limit, and never a later scan in the same program.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Calls from the scanner library's test backend succeed without cancelling: its reader
// returns on its own once its pipe is closed (see above). Every other caller gets the real
// cancellation. Weak, so that every test file may include this header.
extern "C" __attribute__((weak)) int pthread_cancel(pthread_t thread) {
  using TCancel = int (*)(pthread_t);
  static const TCancel real = reinterpret_cast<TCancel>(::dlsym(RTLD_NEXT, "pthread_cancel"));
  Dl_info caller{};
  if (::dladdr(__builtin_return_address(0), &caller) != 0 && caller.dli_fname &&
      std::strstr(caller.dli_fname, "libsane-test") != nullptr)
    return 0;
  return real ? real(thread) : ESRCH;
}

// Runs `scenario` (which checks its own results with EXPECT/ASSERT) in a child process and
// waits for it at most `seconds`. The child leaves with _exit straight after the scenario: no
// destructors, no atexit handlers, no further scans. Failures inside the child are printed
// there and fail the test here; a child that does not finish in time is killed and fails it.
inline void RunScanInChild(const std::string& what, const std::function<void()>& scenario, int seconds = 60) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << what << ": cannot start a child process: " << std::strerror(errno);
    return;
  }
  if (pid == 0) {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result->total_part_count();
    int code = 0;
    try {
      scenario();
    } catch (...) {
      std::fprintf(stderr, "%s: an exception left the scenario\n", what.c_str());
      code = 2;
    }
    for (int i = before; i < result->total_part_count(); ++i)
      if (result->GetTestPartResult(i).failed())
        code = code ? code : 1;
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid)
      break;
    if (done < 0 && errno != EINTR) {
      ADD_FAILURE() << what << ": lost the child process: " << std::strerror(errno);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << what << ": did not finish within " << seconds
                    << " s and was killed (the scan hung in its own process)";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status))
    ADD_FAILURE() << what << ": the child process died of signal " << WTERMSIG(status);
  else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    ADD_FAILURE() << what << ": failed in its own process (its failures are printed above)";
}

// False when the test backend is not installed (tests then skip).
inline bool UseSaneTestBackend() {
  static const bool ready = [] {
    bool found = false;
    for (const char* dir :
         {"/usr/lib/x86_64-linux-gnu/sane", "/usr/lib/aarch64-linux-gnu/sane", "/usr/lib/sane", "/usr/local/lib/sane"})
      found = found || std::filesystem::exists(std::filesystem::path(dir) / "libsane-test.so.1");
    if (!found)
      return false;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vl_sane_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "dll.conf") << "test\n";
    std::ofstream(folder / "test.conf") << "number_of_devices 2\n"
                                           "mode Gray\n"
                                           "depth 8\n"
                                           "resolution_min 1.0\n"
                                           "resolution_max 1200.0\n"
                                           "resolution_quant 1.0\n"
                                           "resolution 50.0\n"
                                           "test-picture \"Color pattern\"\n"
                                           "geometry_min 0.0\n"
                                           "geometry_max 200.0\n"
                                           "geometry_quant 1.0\n"
                                           "tl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n";
    ::setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("vl_sane_" + std::to_string(::getpid())),
                                  ec);
    });
    return true;
  }();
  return ready;
}

// True when scanimage can be run.
inline bool HaveScanimage() {
  return std::system("scanimage --version >/dev/null 2>&1") == 0;
}

// A PNM image as scanimage writes it: P4 (1 = black), P5 or P6 with 8- or 16-bit samples
// (16-bit big-endian).
struct TPnm {
  char kind = 0;  // '4', '5', '6'
  int width = 0, height = 0, maxval = 1;
  std::vector<unsigned char> data;
  // Sample c of pixel (x, y) as 8 bits (the high byte of 16-bit samples); P4: 0 black, 255 white.
  int At(int x, int y, int c = 0) const {
    if (kind == '4') {
      const int stride = (width + 7) / 8;
      return (data[std::size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    const int channels = kind == '6' ? 3 : 1, bytes = maxval > 255 ? 2 : 1;
    return data[((std::size_t(y) * width + x) * channels + c) * bytes];
  }
};

// Runs scanimage with `options` on test:0 and reads its PNM output; false on failure.
inline bool Scanimage(const std::string& options, TPnm& out) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vl_scanimage_" + std::to_string(::getpid()) + ".pnm");
  const std::string cmd = "scanimage -d test:0 --format=pnm " + options + " > '" + file.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0)
    return false;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  in >> magic;
  auto number = [&in](int& v) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string line;
      std::getline(in, line);
      in >> std::ws;
    }
    in >> v;
  };
  if (magic.size() != 2 || magic[0] != 'P')
    return false;
  out.kind = magic[1];
  number(out.width);
  number(out.height);
  if (out.kind != '4')
    number(out.maxval);
  in.get();
  out.data.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(file);
  return out.width > 0 && out.height > 0;
}
