// Who was heard, and when: one entry per workstation and label, with the time of its last
// record, of its last Heartbeat record, and its records and Error-or-worse records per night
// (noon UTC to noon UTC, as the modules' files are) within a window of nights.  The records may
// come in any order and from any number of files: the last times are maxima and the counts
// sums, so the result depends only on which records were added, never on their order.
// Owns its entries; single thread.  A known workstation and label costs no allocation.
//
//   Hearing hearing;
//   hearing.setWindow(firstNight);
//   hearing.add(record);  // for every record, oldest first or not
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "records/recordLine.h"

class Hearing {
 public:
  static const int64_t Never = INT64_MIN;  // a last time for what was never heard

  struct NightCount {
    int64_t night;  // its number: nightOf() of its instants
    unsigned long long records;
    unsigned long long errors;  // Error and worse
  };

  struct Entry {
    std::string workstation;
    std::string label;
    int64_t lastHeard = Never;       // the latest record time, seconds since the epoch
    int64_t lastHeartbeat = Never;   // the latest Heartbeat record time
    std::vector<NightCount> nights;  // within the window, oldest first
  };

  // The night an instant belongs to: nights start at noon UTC, night 0 at 1970-01-01T12:00Z.
  static int64_t nightOf(int64_t seconds);
  static int64_t nightStart(int64_t night);

  // Records of nights before firstNight are no longer counted (their last times are kept);
  // counts of those nights already held are dropped.
  void setWindow(int64_t firstNight);

  void add(const RecordLine& record);
  // Drops every entry's counts of records and keeps its last times: the counts are then built
  // anew from records read again, which would otherwise be counted twice.
  void forgetCounts();
  // An entry as the state file gives it back.
  void restore(Entry entry);
  // Forgets the entries not heard since `before`: a workstation gone for good does not stay
  // forever.
  void forgetHeardBefore(int64_t before);

  size_t size() const { return entries.size(); }
  // Every entry, in no particular order.
  std::vector<const Entry*> all() const;

  // The sums of an entry's nights within the window.
  static unsigned long long records(const Entry& entry);
  static unsigned long long errors(const Entry& entry);

 private:
  Entry& entryOf(const char* workstation, size_t workstationLength, const char* label,
                 size_t labelLength);

  // The key of an entry: workstation, a newline (which no field of a line can hold), label.
  std::unordered_map<std::string, Entry> entries;
  std::string key;  // reused, so that a known entry costs no allocation
  int64_t firstNight_ = INT64_MIN;
};
