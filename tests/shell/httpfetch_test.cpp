// The Qt Network fetcher behind "http://" names, against a small local HTTP server that lives on
// the GUI thread: called there (the server only answers if the call keeps the thread's events
// running), from plain worker threads, and from the page store's background loader; with the
// size cap, the time limit and the server's refusals.
#include "app/gui/httpfetch.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "imaging/formats/png.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlmio.h"

namespace {

QByteArray PngBytes(std::int32_t w, std::int32_t h) {
  TVlBitmap img(w, h, vl24RGB);
  img.FillImage(VlColor(10, 120, 240));
  TIOParamsVals p;
  TVlMemoryStream out;
  ProgressRecord pr;
  EXPECT_TRUE(WritePNG(out, img, p, pr, nullptr).ok());
  return QByteArray(reinterpret_cast<const char*>(out.Data()), static_cast<qsizetype>(out.Size()));
}

// A response announcing `length` bytes (the body's size by default; none: the body runs until
// the connection closes).
QByteArray Http(int status, const QByteArray& type, const QByteArray& body, std::optional<qint64> length = {}) {
  const bool announce = !length || *length >= 0;
  return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found") +
         "\r\nContent-Type: " + type +
         (announce ? "\r\nContent-Length: " + QByteArray::number(length ? *length : body.size()) : QByteArray()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Answers each path with a fixed response; a path mapped to "" gets no answer at all, an
// unknown path a 404.
class TImageServer : public QTcpServer {
 public:
  std::map<QByteArray, QByteArray> responses;
  std::atomic<int> requests{0};
  TImageServer() {
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = nextPendingConnection()) {
        auto received = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::readyRead, s, [this, s, received] {
          *received += s->readAll();
          if (!received->contains("\r\n\r\n"))
            return;
          ++requests;
          const QByteArray path = received->split(' ').value(1);
          const auto it = responses.find(path);
          if (it != responses.end() && it->second.isEmpty())
            return;  // silent: the client's time limit has to end it
          s->write(it != responses.end() ? it->second : Http(404, "text/plain", "no such file"));
          s->disconnectFromHost();
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(serverPort()) + path; }
};

class QtHttpFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    server.responses["/scan.png"] = Http(200, "image/png", png);
    server.responses["/big.png"] = Http(200, "image/png", QByteArray(200 * 1024, 'x'));
    server.responses["/unannounced.png"] = Http(200, "image/png", QByteArray(200 * 1024, 'x'), -1);
    server.responses["/liar.png"] = Http(200, "image/png", png, 50LL << 20);  // announces 50 MiB
    server.responses["/silent.png"] = "";
    InstallQtHttpFetcher();
  }
  void TearDown() override { VlInstallHttpFetcher(nullptr); }
  TVlStatus Fetch(const std::string& url, TVlHttpResponse& response, std::int64_t maxBytes = 1 << 20,
                  std::int32_t timeoutMs = 10000) {
    TVlHttpRequest r;
    r.url = url;
    r.maxBytes = maxBytes;
    r.timeoutMs = timeoutMs;
    return VlHttpGet(r, response, nullptr, {});
  }
  TImageServer server;
  QByteArray png = PngBytes(21, 9);
};

}  // namespace

TEST_F(QtHttpFetcherTest, OnTheGuiThread) {
  TVlHttpResponse r;
  const TVlStatus ok = Fetch(server.Url("/scan.png"), r);
  ASSERT_TRUE(ok.ok()) << DescribeStatus(ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "image/png");
  EXPECT_EQ(r.contentLength, png.size());
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(r.body.data()), static_cast<qsizetype>(r.body.size())), png);

  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const std::string nobody = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/x.png";
  closed.close();
  struct Case {
    std::string url;
    std::int64_t maxBytes;
    std::int32_t timeoutMs;
    TVlStatusCode code;
    const char* reason;
  } cases[] = {
      {server.Url("/big.png"), 64 * 1024, 10000, TVlStatusCode::limitExceeded, "download larger than the size cap"},
      {server.Url("/unannounced.png"), 64 * 1024, 10000, TVlStatusCode::limitExceeded,
       "download larger than the size cap"},
      {server.Url("/liar.png"), 1 << 20, 10000, TVlStatusCode::limitExceeded, "download larger than the size cap"},
      {server.Url("/silent.png"), 1 << 20, 300, TVlStatusCode::aborted, "download took longer than the time limit"},
      {server.Url("/missing.png"), 1 << 20, 10000, TVlStatusCode::ioError, "HTTP request refused by the server"},
      {nobody, 1 << 20, 10000, TVlStatusCode::ioError, "HTTP request failed"},
  };
  for (const auto& c : cases) {
    const TVlStatus s = Fetch(c.url, r, c.maxBytes, c.timeoutMs);
    EXPECT_EQ(s.code, c.code) << c.url << ": " << DescribeStatus(s);
    EXPECT_STREQ(s.reason, c.reason) << c.url;
  }
  // Without a length, a body one byte above the cap is refused; one at the cap is not.
  server.responses["/exact.png"] = Http(200, "image/png", png, -1);
  EXPECT_EQ(Fetch(server.Url("/exact.png"), r, png.size() - 1).code, TVlStatusCode::limitExceeded);
  EXPECT_TRUE(Fetch(server.Url("/exact.png"), r, png.size()).ok());

  // The whole-document load of the program runs on this thread.
  TVlPageStore store;
  store.MIO().LoadAllFromFile(server.Url("/scan.png"));
  ASSERT_FALSE(store.MIO().aborting) << DescribeStatus(store.MIO().LastFailure());
  ASSERT_EQ(store.PageCount(), 1);
  EXPECT_EQ(store.PageImageWidth(0), 21);
  EXPECT_EQ(store.PageParams(0)->fileType, vlftPNG);
}

TEST_F(QtHttpFetcherTest, OnWorkerThreads) {
  std::atomic<int> ok{0}, done{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      TVlHttpResponse r;
      TVlHttpRequest q;
      q.url = server.Url("/scan.png");
      if (VlHttpGet(q, r, nullptr, {}).ok() && r.body.size() == static_cast<std::size_t>(png.size()))
        ++ok;
      ++done;
    });
  // The server answers on this thread.
  EXPECT_TRUE(QTest::qWaitFor([&] { return done == 3; }, 20000));
  for (auto& w : workers) w.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(server.requests.load(), 3);

  // A page that loads on demand from an address, read by the store's background loader.
  TVlPageStore store;
  std::atomic<int> ready{0};
  store.OnThumbnailReady = [&](std::int32_t) { ++ready; };
  store.SetPageFileName(store.AppendPage(), server.Url("/scan.png"));
  store.DeselectAll();
  TVlBitmap thumb;
  ASSERT_EQ(store.PageThumbnail(0, thumb), TVlThumbState::pending);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ready == 1; }, 20000));
  store.WaitBackgroundLoads();
  EXPECT_EQ(store.PageThumbnail(0, thumb), TVlThumbState::ready) << store.PageLoadError(0);
  EXPECT_EQ(store.PageImageWidth(0), 21);
}
