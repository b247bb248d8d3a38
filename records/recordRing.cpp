/*
 * Fills the slots from the front, then overwrites the oldest in a circle.
 */
#include "records/recordRing.h"

void RecordRing::add(const RecordLine& record) {
  if (capacity == 0) return;
  if (used < capacity) {
    if (used == slots.size()) slots.emplace_back();
    slots[used++].assign(record.raw.data, record.raw.length);
    return;
  }
  slots[oldest].assign(record.raw.data, record.raw.length);
  if (++oldest == used) oldest = 0;
}

void RecordRing::get(size_t i, RecordLine& record) const {
  // Needs at least one record. With 3 used and oldest 1, i = 0, 1, 2 reads slots 1, 2, 0.
  const std::string& text = slots[(oldest + i) % used];
  record.read(text.data(), text.size());
}

void RecordRing::clear() {
  used = 0;
  oldest = 0;
}
