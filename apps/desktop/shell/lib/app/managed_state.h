// Objects the shell keeps for the application's lifetime, fetched by type: each command handler
// asks for the ones it needs (agent/interact_hub.h, app/pending_import.h, store/saved_paths.h,
// store/import_files.h, commands/secret_facility.h).
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace mirevol {

class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> object) {
    objects_[std::type_index(typeid(T))] = std::move(object);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    const auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace mirevol
