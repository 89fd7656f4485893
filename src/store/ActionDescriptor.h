// ActionDescriptor: one entry of a record's action menu (a list row's swipe menu): the localised
// title and the tag that identifies the action. Plain value.
#pragma once

#include <string>

namespace kv::store {

struct ActionDescriptor {
  std::string title;
  int tag = 0;
  friend bool operator==(const ActionDescriptor&, const ActionDescriptor&) = default;
};

}  // namespace kv::store
