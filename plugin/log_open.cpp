// Opening the log's files and folders without following links (see log_open.h).
#include "log_open.h"

kova::UniqueFile OpenWithoutFollowing(const char* path, DWORD access, DWORD share,
                                      DWORD disposition, LogObject kind) noexcept {
  DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
  // A folder opens only with backup semantics.
  if (kind == LogObject::kFileOrFolder) flags |= FILE_FLAG_BACKUP_SEMANTICS;
  if (disposition != OPEN_EXISTING) flags |= FILE_ATTRIBUTE_NORMAL;
  return kova::UniqueFile(CreateFileA(path, access, share, /*lpSecurityAttributes=*/nullptr,
                                      disposition, flags, /*hTemplateFile=*/nullptr));
}
