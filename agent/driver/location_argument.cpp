/*
 * Turns a command-line location into a "file" URL with an absolute path. A relative path is joined
 * to the current directory of the drive it names. The drive is switched only for the lookup and
 * switched back afterwards.
 */
#include "agent/driver/location_argument.h"

#include <memory>
#include <string>

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/kit/file_helpers.h"
#include "common/netlib/url_record.h"
#include "platform/fs.h"

URLRecordC* ResolveLocationArgument(URLRecordC* record, const char* text) {
  std::string rest = text != nullptr ? text : "";
  std::string path;
  if (IsAbsolutePath(rest.c_str())) {
    path = rest;
  } else {
    const int remembered = plat::crt::_getdrive();
    int wanted = remembered;
    const char first = rest.empty() ? '\0' : rest[0];
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
      // Clearing bit 0x20 uppercases the letter, and subtracting 64 gives the _getdrive number:
      // 'd' becomes 'D' (68), and 68 - 64 = 4, so A: is 1 and C: is 3.
      wanted = (first & ~0x20) - 64;
      if (wanted != remembered && plat::crt::_chdrive(wanted) != 0) wanted = -1;
      rest.erase(0, 2);
    }
    // If no current directory is available, path stays empty.
    if (std::unique_ptr<FileNameC> current = GetFileService()->GetCurrentDirectory(0)) {
      const FileNameC joined = FileNameC::FromParentAndChild(
          current.get(), StringC::FromText(rest.c_str(), kEncSystem8));
      path = Sys8StringBufC(joined.GetResolvedText()).Text();
    }
    if (wanted != remembered && wanted != -1) (void)plat::crt::_chdrive(remembered);
  }
  URLRecordC resolved;
  resolved.SetFromFilePath(path.c_str());
  record->CopyFrom(resolved);
  return record;
}
