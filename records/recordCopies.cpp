/*
 * Keeps, for each record hash, how often each input gave it and how often it was shown; a record
 * is a copy while its input's count does not exceed the shown count. Slots and rows of counters
 * are parallel tables, so a rebuild moves both. Rebuilding happens only when a new hash needs
 * room.
 */
#include "records/recordCopies.h"

#include <algorithm>

namespace {

// A power of two, kept so by doubling, because find() masks instead of dividing.
const size_t FirstCapacity = 1024;

// FNV-1a over the record's text; 0 stays the mark of a free slot.
uint64_t fnv1a(const char* data, size_t length) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash == 0 ? 1 : hash;
}

}  // namespace

RecordCopies::RecordCopies(size_t inputs)
    : inputs_(inputs), slots_(FirstCapacity), given_(FirstCapacity * inputs, 0) {}

uint64_t RecordCopies::hashOf(const RecordLine& record) {
  return fnv1a(record.raw.data, record.raw.length);
}

// The probe ends because isCopy() keeps at least half the slots free.
size_t RecordCopies::find(uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  size_t at = static_cast<size_t>(hash) & mask;
  while (slots_[at].hash != 0 && slots_[at].hash != hash) at = (at + 1) & mask;
  return at;
}

bool RecordCopies::isCopy(const RecordLine& record, size_t input) {
  if (record.seconds > latest_) latest_ = record.seconds;
  const uint64_t hash = hashOf(record);
  size_t at = find(hash);
  if (slots_[at].hash == 0) {
    if ((used_ + 1) * 2 > slots_.size()) {
      makeRoom();
      // The rebuild moved the slots, so the earlier index is stale.
      at = find(hash);
    }
    slots_[at].hash = hash;
    slots_[at].seconds = record.seconds;
    slots_[at].shown = 0;
    std::fill_n(given_.begin() + static_cast<ptrdiff_t>(at * inputs_), inputs_, 0);
    ++used_;
  }
  Slot& slot = slots_[at];
  uint32_t& given = given_[at * inputs_ + input];
  ++given;
  // With two inputs: A gives it (1 > 0, shown), B gives it (1 <= 1, copy), B again (2 > 1, shown).
  if (given <= slot.shown) return true;
  slot.shown = given;
  return false;
}

// Records older than the window go first; the table doubles only while the records within it
// fill more than a quarter of it, and stops growing at MostRecords, where the window narrows.
void RecordCopies::makeRoom() {
  int64_t window = WindowSeconds;
  size_t capacity = slots_.size();
  for (;;) {
    rebuild(capacity, window);
    if (used_ * 4 <= slots_.size()) return;
    // At window 0 only records of the latest second remain; halving drops no more, so the table
    // grows past the limit.
    if (slots_.size() < MostRecords * 2 || window == 0) {
      capacity = slots_.size() * 2;
    } else {
      window /= 2;
    }
  }
}

void RecordCopies::rebuild(size_t capacity, int64_t window) {
  std::vector<Slot> old(capacity);
  std::vector<uint32_t> oldGiven(capacity * inputs_, 0);
  old.swap(slots_);
  oldGiven.swap(given_);
  used_ = 0;
  for (size_t i = 0; i < old.size(); ++i) {
    if (old[i].hash == 0 || old[i].seconds < latest_ - window) continue;
    // Placed anew, since the mask may differ and dropped entries would leave gaps that stop a
    // probe early.
    const size_t at = find(old[i].hash);
    slots_[at] = old[i];
    std::copy_n(oldGiven.begin() + static_cast<ptrdiff_t>(i * inputs_), inputs_,
                given_.begin() + static_cast<ptrdiff_t>(at * inputs_));
    ++used_;
  }
}
