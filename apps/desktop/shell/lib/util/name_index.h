// Lookup by exact name in a table of entries that have a `name`, built once from the table, so
// the table is the only list of names. The first of two entries with one name wins, as in a walk.
#pragma once

#include <map>
#include <span>
#include <string_view>

namespace mirevol {

template <class Entry>
class NameIndex {
 public:
  explicit NameIndex(std::span<const Entry> entries) {
    for (const auto& e : entries) by_name_.emplace(std::string_view(e.name), &e);
  }

  // Exact match of case and length; nothing for any other name.
  const Entry* find(std::string_view name) const {
    const auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::string_view, const Entry*> by_name_;
};

}  // namespace mirevol
