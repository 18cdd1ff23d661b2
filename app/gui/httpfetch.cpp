/*
 * Performs one blocking-looking HTTP GET per call with its own network manager and a local event
 * loop. Lambdas share the body buffer, the stop status and the reply by reference. readyRead moves
 * blocks into the body and reports progress. metaDataChanged checks the announced length, one
 * timer enforces the time limit, and another polls progress. cut() records the first reason and
 * aborts the reply, which ends the loop through finished. Afterwards the remaining bytes are taken
 * and the response fields filled. A recorded stop wins; otherwise network errors fail only without
 * a status or with a 2xx status.
 */
#include "app/gui/httpfetch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace {

// "host[:port]" of a proxy; port 8080 when none or not a number.
QNetworkProxy ProxyOf(const TVlHttpRequest& r) {
  QString host = QString::fromStdString(r.proxy);
  quint16 port = 8080;
  // The split is at the last colon: "proxy:3128" gives host "proxy" and port 3128, and "proxy:abc"
  // gives host "proxy" and port 8080.
  const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
  if (colon >= 0) {
    bool ok = false;
    const uint p = host.mid(colon + 1).toUInt(&ok);
    if (ok && p >= 1 && p <= 65535)
      port = static_cast<quint16>(p);
    // The colon and whatever follows it are removed even when the port was rejected.
    host.truncate(colon);
  }
  return QNetworkProxy(QNetworkProxy::HttpProxy, host, port, QString::fromStdString(r.proxyUser),
                       QString::fromStdString(r.proxyPassword));
}

}  // namespace

TVlStatus TQtHttpFetcher::Get(const TVlHttpRequest& request, TVlHttpResponse& response,
                              const std::function<bool(std::int64_t, std::int64_t)>& progress) {
  // Qt networking needs an application object, so without one the call reports that HTTP is
  // unsupported.
  if (!QCoreApplication::instance())
    return TVlStatus::Unsupported("no HTTP support installed");
  // The address as the core split it (port 80 for a port it did not accept).
  const QUrl url(QString::fromStdString("http://" + request.host + ":" + std::to_string(request.port) + request.path));
  if (!url.isValid() || request.host.empty())
    return TVlStatus::BadData("not an http:// name");

  QNetworkAccessManager manager;
  // An explicit NoProxy keeps Qt from using a system or environment proxy.
  manager.setProxy(request.proxy.empty() ? QNetworkProxy(QNetworkProxy::NoProxy) : ProxyOf(request));
  QNetworkRequest get(url);
  get.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(request.userAgent));
  // The cache is neither read nor written, so each call goes to the network.
  get.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  get.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

  QEventLoop loop;
  QNetworkReply* reply = manager.get(get);
  // The read buffer is capped at one block, so Qt holds little more than kBlockBytes before take()
  // drains it.
  reply->setReadBufferSize(kBlockBytes);
  QByteArray body;
  TVlStatus stop = TVlStatus::Ok();
  // Only the first reason is kept; later cuts, such as one raised while the reply is aborting, do
  // not overwrite it.
  auto cut = [&](TVlStatus why) {
    if (stop.ok())
      stop = why;
    reply->abort();
  };
  auto announced = [&]() -> qint64 {
    const QVariant v = reply->header(QNetworkRequest::ContentLengthHeader);
    return v.isValid() ? v.toLongLong() : -1;
  };
  auto report = [&] {
    // The callback receives the bytes so far and the announced length, or −1 when none was sent.
    if (stop.ok() && progress && !progress(body.size(), announced()))
      cut(TVlStatus::Aborted("download cancelled"));
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
    // An unknown length (−1) passes this check; take() still enforces the cap on the bytes
    // actually received.
    if (announced() > request.maxBytes)
      cut(TVlStatus::LimitExceeded("download larger than the size cap"));
  });
  auto take = [&] {
    while (stop.ok() && reply->bytesAvailable() > 0) {
      const QByteArray block = reply->read(kBlockBytes);
      // A block that would push the body past the cap is rejected whole and never appended.
      if (body.size() + block.size() > request.maxBytes) {
        cut(TVlStatus::LimitExceeded("download larger than the size cap"));
        return;
      }
      body += block;
    }
  };
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
    take();
    report();
  });
  QTimer limit, poll;
  limit.setSingleShot(true);
  limit.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
  QObject::connect(&limit, &QTimer::timeout, &loop,
                   [&] { cut(TVlStatus::Aborted("download took longer than the time limit")); });
  QObject::connect(&poll, &QTimer::timeout, &loop, report);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // A zero or negative timeout becomes 1 ms instead.
  limit.start(std::max(1, request.timeoutMs));
  poll.start(kPollMs);
  // A reply already finished will not emit finished again, so the loop would only end by the time
  // limit; it is skipped.
  if (!reply->isFinished())
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  limit.stop();
  poll.stop();
  take();  // what arrived with the end of the reply

  response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString().toStdString();
  response.contentLength = announced();
  const QNetworkReply::NetworkError error = reply->error();
  // The reply is deleted here, after every value needed from it has been read, and before the
  // manager goes out of scope.
  delete reply;
  // A recorded stop is returned before the error test, because abort() also leaves a network error
  // on the reply.
  if (!stop.ok())
    return stop;
  // Without a status the server was not reached; with a success status and an error the
  // transfer broke off. Other statuses are the core's to judge.
  if (error != QNetworkReply::NoError && (response.status == 0 || (response.status >= 200 && response.status <= 299)))
    return TVlStatus::IoError("HTTP request failed");
  // The body is handed back only on success.
  response.body.assign(body.begin(), body.end());
  return TVlStatus::Ok();
}

void InstallQtHttpFetcher() {
  VlInstallHttpFetcher(std::make_shared<TQtHttpFetcher>());
}
