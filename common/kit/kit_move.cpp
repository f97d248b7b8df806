#include "common/kit/kit_move.h"

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/kit/kit_path_text.h"

using kit_internal::IsEmptyText;
using kit_internal::PathOfText;

int krk_MoveC::Move(const char* source, const char* target) {
  if (IsEmptyText(source) || IsEmptyText(target)) return -1;
  const FileNameC from = PathOfText(source);
  const FileNameC to = PathOfText(target);
  // The file service's rename replaces a regular target in one step; deleting it first would
  // lose it whenever the rename then failed.
  return GetFileService()->Rename(&from, &to) == 0 ? 0 : -1;
}

int krk_MoveC::Remove(const char* path) {
  if (IsEmptyText(path)) return -1;
  const FileNameC file = PathOfText(path);
  return GetFileService()->Delete(&file, false, false) ? 0 : -1;
}
