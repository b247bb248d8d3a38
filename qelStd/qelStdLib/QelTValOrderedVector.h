// A list of values kept in the order they were appended.  Where T is a pointer, the vector
// never deletes what its elements point to: whoever filled it does.
#pragma once

#include <vector>

#include "qelStd/qelStdLib/QelStdLib.h"

template <typename T>
class QelTValOrderedVector {
 public:
  QelTValOrderedVector() = default;

  void append(const T& value) { values.push_back(value); }
  // Forgets every value but keeps the room they took, so that a list filled again and again
  // (once per poll, say) stops allocating once it has grown to its largest size.
  void clear() { values.clear(); }
  unsigned size() const { return static_cast<unsigned>(values.size()); }

  // Tests the index with QelStd::checkIndex first (QEL_NPOS is an ordinary, failing index).
  T& operator[](unsigned index) {
    QelStd::checkIndex(index, size(), false);
    return values[index];
  }

 private:
  std::vector<T> values;
};
