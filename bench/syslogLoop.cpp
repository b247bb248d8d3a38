// The ceiling of every forwarder that writes through syslog(3): a plain loop that reads the
// lines of a file and calls syslog(3) once per line, on facility local3 at level info, with no
// openlog (as tmsTest does).  The whole-process harness runs it beside the real forwarders.
//
//   tms_syslog_loop FILE
#include <syslog.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tms_syslog_loop FILE\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "r");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, in)) > 0) {
    if (line[length - 1] == '\n') line[length - 1] = '\0';
    syslog(LOG_LOCAL3 | LOG_INFO, "%s", line);
  }
  std::free(line);
  std::fclose(in);
  return 0;
}
