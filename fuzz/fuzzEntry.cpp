// The libFuzzer entry points of one fuzz program; TMS_FUZZ_TARGET names the target function
// (see fuzzTargets.h) that this program drives.
#include "fuzz/fuzzSupport.h"
#include "fuzz/fuzzTargets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceReports();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::TMS_FUZZ_TARGET(data, size);
}
