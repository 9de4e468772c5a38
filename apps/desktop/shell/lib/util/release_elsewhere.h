// Lets go of a large value on a thread of its own: handing hundreds of megabytes back to the
// system takes tens of milliseconds, which the event loop must not spend.
#pragma once

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace mirevol {

// Frees the value there if it was the last reference; with no thread to be had, here.
template <typename T>
void release_elsewhere(std::shared_ptr<T> value) {
  try {
    std::thread([value = std::move(value)]() mutable { value.reset(); }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace mirevol
