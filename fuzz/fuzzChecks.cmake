# The target functions and their checks, shared by the fuzz programs (fuzz/CMakeLists.txt) and by
# the replay of the corpus and the regression inputs in the ordinary test run (tests/faults).
set(TMS_FUZZ_CHECK_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzzSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/logLineReference.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logLineTarget.cpp ${CMAKE_CURRENT_LIST_DIR}/sourcePollTarget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/timeStampTarget.cpp ${CMAKE_CURRENT_LIST_DIR}/receiverTarget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stringTarget.cpp)
set(TMS_FUZZ_CHECK_LIBS sources syslogfwd messages timestamp support qelstd)
