// The file tmsRecords reads when no input is named: the records' file that the shipped rsyslog
// snippets write.  On the central host (tmsTest-central.conf) that is the central file, which
// holds every workstation's records; elsewhere the host's own (30-tmsTest.conf).  The paths
// are macros so that the usage text can hold them.
#pragma once

#include <string>

#define TMS_RECORDS_FOLDER "/var/log/tmstest/"
#define TMS_RECORDS_CENTRAL_FILE TMS_RECORDS_FOLDER "central.log"
#define TMS_RECORDS_LOCAL_FILE TMS_RECORDS_FOLDER "local3.log"

// The central file where it exists, else the local one (whether or not that exists: opening
// it then says why it cannot be read).
std::string defaultRecordsFile();

// What to do about a failed open of path, said behind the error: the snippets make the records'
// files readable by group adm alone, so a user outside it is told to join it.  Empty for other
// errors and for files outside the records' folder.
const char* openFailureHint(const std::string& path, int error);
