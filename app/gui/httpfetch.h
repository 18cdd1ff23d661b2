// TQtHttpFetcher: the HTTP GET behind "http://" image names (imaging/io/http.h), on Qt Network.
//
// Get() may be called on any thread: the GUI thread (a document the user opens) or one of the
// page store's loader threads (a page that loads on demand). Each call makes its own
// QNetworkAccessManager in the calling thread and runs a local event loop there until the reply
// ends. So the GUI thread never waits for another thread that waits for it: it keeps painting
// and serving its timers and sockets while user input waits; a loader thread needs no QThread
// of its own (Qt adopts it for the call).
//
// Limits, besides those the core checks on every progress call: the transfer stops when the
// announced length or the bytes received pass request.maxBytes ("download larger than the size
// cap"), when request.timeoutMs has passed since the request ("download took longer than the
// time limit", also for a server that never answers), and when the core's progress callback
// returns false (polled every 100 ms, so a stalled transfer still sees a cancel). Bytes are
// read in blocks of at most 64 KiB as they arrive. A reply with an HTTP status is handed back as
// it is (the core refuses statuses outside 200..299); a transfer that breaks off fails.
//
// Proxy: request.proxy "host[:port]" (port 8080 when none) with request.proxyUser and
// request.proxyPassword; otherwise the connection is direct, whatever the environment says.
#pragma once

#include <cstdint>

#include "imaging/io/http.h"

class TQtHttpFetcher final : public TVlHttpFetcher {
 public:
  static constexpr int kPollMs = 100;
  static constexpr std::int64_t kBlockBytes = 64 * 1024;

  TVlStatus Get(const TVlHttpRequest& request, TVlHttpResponse& response,
                const std::function<bool(std::int64_t received, std::int64_t total)>& progress) override;
};

// Installs a TQtHttpFetcher for the whole process (before any window, with the QApplication
// already made).
void InstallQtHttpFetcher();
