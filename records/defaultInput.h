// The file tmsRecords reads when no input is named: the records' file that the shipped rsyslog
// snippets write.  On the central host (tmsTest-central.conf) that is the central file, which
// holds every workstation's records; elsewhere the host's own (30-tmsTest.conf).  The paths
// are macros so that the usage text can hold them.
#pragma once

#include <string>

#define TMS_RECORDS_CENTRAL_FILE "/var/log/tmstest/central.log"
#define TMS_RECORDS_LOCAL_FILE "/var/log/tmstest/local3.log"

// The central file where it exists, else the local one (whether or not that exists: opening
// it then says why it cannot be read).
std::string defaultRecordsFile();
