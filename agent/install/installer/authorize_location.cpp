/*
 * Null or empty locations pass unchecked; any other text is read as a URL and left to the trust
 * database.
 */
#include "agent/install/installer/authorize_location.h"

#include "agent/download/client/trust_check.h"
#include "common/netlib/url_record.h"

bool AuthorizeLocation(const char* location) {
  if (location == nullptr || *location == '\0') return true;
  URLRecordC url(location, nullptr);
  return CheckTrustDatabase(&url);
}
