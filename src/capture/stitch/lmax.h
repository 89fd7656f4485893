// lmax: one local maximum of the correlation (offsets as fractions of the correlation image
// side, and the NCC value); lmaxarray: the three strongest, sorted by value, largest first.
// Value types used by the peak search on the engine thread.
#pragma once

namespace kv::capture {

struct lmax {
  float x = 0;
  float y = 0;
  float value = 0;
};

struct lmaxarray {
  static constexpr int kCapacity = 3;
  lmax items[kCapacity];
  int count = 0;

  // Places the entry before the first one whose value is not greater, shifting the rest down;
  // what falls beyond three is dropped.
  void insert(const lmax& entry) {
    int pos = 0;
    while (pos < count && items[pos].value > entry.value) ++pos;
    if (pos >= kCapacity) return;
    for (int i = (count < kCapacity ? count : kCapacity - 1); i > pos; --i) items[i] = items[i - 1];
    items[pos] = entry;
    if (count < kCapacity) ++count;
  }
};

}  // namespace kv::capture
