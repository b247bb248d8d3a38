/*
 * Gathers records into one entry per workstation and label, held in a hash map that add and
 * restore both reach through entryOf. Last times only move forward, while counts go into a list of
 * nights kept in ascending order and bounded below by the window's first night. A window set
 * before records or kept entries come in holds older nights out; set later, it drops those already
 * counted.
 */
#include "silence/hearing.h"

#include <algorithm>

#include "time/night.h"

int64_t Hearing::nightOf(int64_t seconds) { return Night::dateOf(seconds) / Night::DaySeconds; }

int64_t Hearing::nightStart(int64_t night) { return Night::firstSecond(night * Night::DaySeconds); }

void Hearing::forgetCounts() {
  for (auto& item : entries) item.second.nights.clear();
}

void Hearing::setWindow(int64_t firstNight) {
  firstNight_ = firstNight;
  for (auto& item : entries) {
    std::vector<NightCount>& nights = item.second.nights;
    nights.erase(std::remove_if(nights.begin(), nights.end(),
                                [&](const NightCount& n) { return n.night < firstNight; }),
                 nights.end());
  }
}

// Finds or creates the entry, so asking for an unknown pair adds one with both times Never and no
// nights. The newline keeps pairs such as ab, c and a, bc apart.
Hearing::Entry& Hearing::entryOf(const char* workstation, size_t workstationLength,
                                 const char* label, size_t labelLength) {
  key.assign(workstation, workstationLength);
  key += '\n';
  key.append(label, labelLength);
  auto found = entries.find(key);
  if (found != entries.end()) return found->second;
  Entry& entry = entries[key];
  entry.workstation.assign(workstation, workstationLength);
  entry.label.assign(label, labelLength);
  return entry;
}

void Hearing::add(const RecordLine& record) {
  Entry& entry = entryOf(record.workstation.data, record.workstation.length, record.label.data,
                         record.label.length);
  // Never is the smallest int64_t, so the first record wins the maximum. This comes ahead of the
  // window check, so that a record too old to count still moves the last times.
  entry.lastHeard = std::max(entry.lastHeard, record.seconds);
  if (record.priority == QELMessage::Heartbeat) {
    entry.lastHeartbeat = std::max(entry.lastHeartbeat, record.seconds);
  }
  const int64_t night = nightOf(record.seconds);
  if (night < firstNight_) return;
  // The nights are few (the window's) and a record almost always belongs to the last one.
  std::vector<NightCount>& nights = entry.nights;
  auto at = nights.end();
  while (at != nights.begin() && (at - 1)->night > night) --at;
  // With nights 10 and 12 held and a record of night 11, at stops on 12; the insert puts 11 before
  // it and the + 1 leaves at behind the new count, just as when the night was found.
  if (at == nights.begin() || (at - 1)->night != night) at = nights.insert(at, {night, 0, 0}) + 1;
  NightCount& count = *(at - 1);
  ++count.records;
  if (record.priority <= QELMessage::Error) ++count.errors;
}

void Hearing::restore(Entry entry) {
  Entry& held = entryOf(entry.workstation.data(), entry.workstation.size(), entry.label.data(),
                        entry.label.size());
  held.lastHeard = std::max(held.lastHeard, entry.lastHeard);
  held.lastHeartbeat = std::max(held.lastHeartbeat, entry.lastHeartbeat);
  for (const NightCount& count : entry.nights) {
    if (count.night < firstNight_) continue;
    auto at = std::find_if(held.nights.begin(), held.nights.end(),
                           [&](const NightCount& n) { return n.night >= count.night; });
    if (at != held.nights.end() && at->night == count.night) {
      at->records += count.records;
      at->errors += count.errors;
    } else {
      held.nights.insert(at, count);
    }
  }
}

void Hearing::forgetHeardBefore(int64_t before) {
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->second.lastHeard < before) {
      // erase gives the next entry, as an iterator to an erased one can no longer be advanced.
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<const Hearing::Entry*> Hearing::all() const {
  std::vector<const Entry*> list;
  list.reserve(entries.size());
  for (const auto& item : entries) list.push_back(&item.second);
  return list;
}

unsigned long long Hearing::records(const Entry& entry) {
  unsigned long long sum = 0;
  for (const NightCount& count : entry.nights) sum += count.records;
  return sum;
}

unsigned long long Hearing::errors(const Entry& entry) {
  unsigned long long sum = 0;
  for (const NightCount& count : entry.nights) sum += count.errors;
  return sum;
}
