#include "records/defaultInput.h"

#include <sys/stat.h>

std::string defaultRecordsFile() {
  struct stat info;
  if (stat(TMS_RECORDS_CENTRAL_FILE, &info) == 0) return TMS_RECORDS_CENTRAL_FILE;
  return TMS_RECORDS_LOCAL_FILE;
}
