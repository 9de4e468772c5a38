// The answer to one page call, given exactly once: a second answer is dropped, and a call that
// is never answered (a handler that threw past its wrapper, a task that was dropped) is
// rejected when the last reference goes, instead of leaving the page's promise resolved with
// nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "util/json_text.h"

namespace mirevol {

class Responder {
 public:
  // Receives the envelope for the page: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
  using Sink = std::function<void(std::string envelope)>;

  Responder(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(const nlohmann::json& value);
  void reject(const std::string& text);
  bool answered() const { return answered_.load(); }
  const std::string& command() const { return command_; }

 private:
  bool claim() { return !answered_.exchange(true); }

  std::string command_;
  Sink sink_;
  std::atomic<bool> answered_{false};
};

using ResponderPtr = std::shared_ptr<Responder>;

inline ResponderPtr make_responder(std::string command, Responder::Sink sink) {
  return std::make_shared<Responder>(std::move(command), std::move(sink));
}

// Said when a bridge message nests deeper than the JSON bound; the page's own check
// (platform/bridge.js) says the same: "参数嵌套过深（超过 512 层）".
inline const std::string kBridgeTooDeepText = "参数嵌套过深（超过 " + std::to_string(kMaxJsonDepth) + " 层）";

}  // namespace mirevol
