/*
 * Keeps one last-error code per thread; each thread starts at ERROR_SUCCESS.
 */
#include "platform/error.h"

namespace plat {
namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }

}  // namespace plat
