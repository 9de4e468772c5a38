// The application's fixed description: identity, the one window, the embedded interface and the
// page's security settings. Built once at start (build_app_context) and held for the run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/embedded_files.h"

namespace mirevol {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string content;  // path within the app origin
  int width, height;          // inner size at creation, logical pixels
  int min_width, min_height;  // no maximum
  bool centred, resizable, decorations, visible, focused;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the application data folder; fixed forever
  std::string app_scheme;  // the embedded files are served at <scheme>://<host>/
  std::string app_host;
  WindowConfig main_window;
  nlohmann::json deep_link_settings;  // {"desktop": {"schemes": [...]}}
  // The build's MIREVOL_MARKET_PUBLIC_KEY: base64 of the raw Ed25519 key, or empty.
  std::string market_public_key;

  std::string app_origin() const { return app_scheme + "://" + app_host; }
  std::vector<std::string> deep_link_schemes() const;
};

// The running application's context: the configuration with what is built from it.
struct AppContext {
  AppConfig config;
  const EmbeddedTable* web = nullptr;
  std::vector<std::string> script_hashes;  // sorted; feeds the content-security policy
  std::string content_security_policy;
  std::string bridge_script;   // injected into the page at document start
  std::string window_icon_png;  // 32 x 32
};

AppConfig default_app_config();

// Throws std::runtime_error when an embedded asset is missing or damaged.
AppContext build_app_context();

// The version the dispatcher answers for core_version, whatever the application's version is.
inline constexpr std::string_view kCoreVersion = "1.0.0";

}  // namespace mirevol
