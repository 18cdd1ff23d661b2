/*
 * Turns a status into text: StatusCodeName maps each code to its enumerator's name, and
 * DescribeStatus appends ": reason" when the reason is non-null and non-empty.
 */
#include "imaging/status.h"

const char* StatusCodeName(TVlStatusCode code) {
  switch (code) {
    case TVlStatusCode::ok:
      return "ok";
    case TVlStatusCode::truncated:
      return "truncated";
    case TVlStatusCode::badData:
      return "badData";
    case TVlStatusCode::unsupported:
      return "unsupported";
    case TVlStatusCode::limitExceeded:
      return "limitExceeded";
    case TVlStatusCode::aborted:
      return "aborted";
    case TVlStatusCode::ioError:
      return "ioError";
  }
  // Reached only for a byte value outside the enumerators, which then reads "unknown".
  return "unknown";
}

// Example: a badData status whose reason is "LZW code beyond table" yields "badData: LZW code
// beyond table".
std::string DescribeStatus(const TVlStatus& s) {
  std::string out = StatusCodeName(s.code);
  if (s.reason && *s.reason) {
    out += ": ";
    out += s.reason;
  }
  return out;
}
