/*
 * Probes the disk for the default path, and matches errno and path prefix for the hint.
 */
#include "records/defaultInput.h"

#include <errno.h>
#include <sys/stat.h>

std::string defaultRecordsFile() {
  struct stat info;
  if (stat(TMS_RECORDS_CENTRAL_FILE, &info) == 0) return TMS_RECORDS_CENTRAL_FILE;
  return TMS_RECORDS_LOCAL_FILE;
}

const char* openFailureHint(const std::string& path, int error) {
  if (error != EACCES) return "";
  // sizeof counts the terminating NUL; less 1, the folder's characters alone are compared.
  if (path.compare(0, sizeof TMS_RECORDS_FOLDER - 1, TMS_RECORDS_FOLDER) != 0) return "";
  return " (the records are readable by group adm: ask to be added to it, or use sudo)";
}
