/*
 * Checks once, over HTTP, whether a newer version of the program exists. Start stops any earlier
 * request, builds a GET with a redirect policy, timeout and user agent, and keeps the reply in a
 * guarded pointer; a download-progress handler aborts replies larger than kMaxBytes. OnFinished
 * classifies the reply into one of four outcomes with ParseVersion and IsNewer and emits Finished.
 * Stop and a later Start detach the old reply, so only the newest request can report.
 */
#include "app/gui/updatecheck.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <cstdlib>

#include "app/shell/version.h"

TUpdateChecker::TUpdateChecker(QObject* parent) : QObject(parent) {}

TUpdateChecker::~TUpdateChecker() {
  Stop();
}

bool TUpdateChecker::Disabled() {
  const char* off = std::getenv("VELLUMO_NO_UPDATE_CHECK");
  // Any non-empty value but "0" disables checking: "1" or "yes" switch it off, while "0" or an
  // empty value leave it on.
  return off && *off && std::string(off) != "0";
}

bool TUpdateChecker::Start(bool report) {
  Stop();
  if (Disabled())
    return false;
  report_ = report;
  const char* custom = std::getenv("VELLUMO_UPDATE_URL");
  // A non-empty VELLUMO_UPDATE_URL replaces the built-in address.
  QNetworkRequest request(QUrl(QString::fromUtf8(custom && *custom ? custom : kUpdateInfoUrl)));
  request.setTransferTimeout(kTimeoutMs);
  // Redirects are followed except from HTTPS to HTTP.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QStringLiteral("Vellumo/%1").arg(QString::fromUtf8(kVersionText)));
  QNetworkReply* reply = manager_.get(request);
  reply_ = reply;
  oversize_ = false;
  connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
    // oversize_ marks the abort so OnFinished reports noInfo instead of noConnection.
    if (received > kMaxBytes) {
      oversize_ = true;  // an information file is a few bytes; anything bigger is not one
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this, &TUpdateChecker::OnFinished);
  return true;
}

void TUpdateChecker::Stop() {
  if (QNetworkReply* r = reply_.data()) {
    reply_ = nullptr;
    // Disconnected before the abort so this reply's finished signal never reaches OnFinished.
    r->disconnect(this);
    r->abort();
    r->deleteLater();
  }
}

QString TUpdateChecker::ParseVersion(const QByteArray& content) {
  // Only the first line of at most 4096 bytes is read, trimmed: "1.2.3\nnotes" gives "1.2.3".
  const QString first = QString::fromUtf8(content.left(kMaxBytes)).section(QLatin1Char('\n'), 0, 0).trimmed();
  // One to four dot-separated parts of 1 to 6 digits each; "v1.2" or "1..2" match nothing and give
  // "".
  static const QRegularExpression kVersion(QStringLiteral("^\\d{1,6}(\\.\\d{1,6}){0,3}$"));
  return kVersion.match(first).hasMatch() ? first : QString();
}

bool TUpdateChecker::IsNewer(const QString& candidate, const QString& current) {
  const QStringList a = candidate.split(QLatin1Char('.')), b = current.split(QLatin1Char('.'));
  // Missing parts count as 0, so "1.0" equals "1" and gives false; "0.10" beats "0.9" because 10 >
  // 9.
  for (int i = 0; i < std::max(a.size(), b.size()); ++i) {
    bool okA = true, okB = true;
    const qlonglong x = i < a.size() ? a[i].toLongLong(&okA) : 0;
    const qlonglong y = i < b.size() ? b[i].toLongLong(&okB) : 0;
    if (!okA || !okB)
      return false;
    if (x != y)
      return x > y;
  }
  return false;
}

void TUpdateChecker::OnFinished() {
  QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
  // A reply other than the current one is stale and ignored.
  if (!reply || reply != reply_.data())
    return;
  reply_ = nullptr;
  reply->deleteLater();
  const QNetworkReply::NetworkError err = reply->error();
  TOutcome outcome;
  QString version;
  // Without an HTTP response the status is 0, so only the error code decides.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // version also keeps the parsed text when the outcome is upToDate.
  if (err == QNetworkReply::NoError && status >= 200 && status < 300) {
    version = ParseVersion(reply->read(kMaxBytes));
    if (version.isEmpty())
      outcome = TOutcome::noInfo;
    else
      outcome = IsNewer(version, QString::fromUtf8(kVersionText)) ? TOutcome::newer : TOutcome::upToDate;
  } else if (oversize_ || status >= 300 || err == QNetworkReply::ContentNotFoundError ||
             err == QNetworkReply::ContentAccessDenied || err == QNetworkReply::ContentGoneError) {
    // The server answered, but not with the file (or with far more than a version text).
    outcome = TOutcome::noInfo;
  } else {
    // Anything else, such as a failed connection, counts as the server not reached.
    outcome = TOutcome::noConnection;
  }
  emit Finished(outcome, report_, version);
}
