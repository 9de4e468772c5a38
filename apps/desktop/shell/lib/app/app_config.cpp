/*
 * Builds the fixed configuration and, from it and the files embedded in the program, the context
 * the application runs with. build_app_context fills the configuration first, because the check
 * for the start page and the origin in the security policy are read from it. A missing or damaged
 * asset throws, so no half-filled context is returned.
 */
#include "app/app_config.h"

#include <stdexcept>

#include "app/csp.h"

#ifndef MIREVOL_MARKET_PUBLIC_KEY
#define MIREVOL_MARKET_PUBLIC_KEY ""
#endif

namespace mirevol {

std::vector<std::string> AppConfig::deep_link_schemes() const {
  std::vector<std::string> out;
  // at() throws when a level is missing and get() when an entry is not a string, so the settings
  // must keep the shape default_app_config gives them.
  for (const auto& s : deep_link_settings.at("desktop").at("schemes")) out.push_back(s.get<std::string>());
  return out;
}

AppConfig default_app_config() {
  AppConfig c;
  c.product_name = "Mirevol";
  c.version = "1.0.8";
  c.identifier = "com.mirevol.app";
  c.app_scheme = "mirevol-app";
  c.app_host = "app";
  c.main_window = WindowConfig{
      .label = "main",
      .title = "Mirevol · AI 智能学习",
      .content = "/index.html",
      .width = 1180,
      .height = 860,
      .min_width = 390,
      .min_height = 560,
      .centred = true,
      .resizable = true,
      .decorations = true,
      .visible = true,
      .focused = true,
  };
  c.deep_link_settings = {{"desktop", {{"schemes", {"mirevol"}}}}};
  c.market_public_key = MIREVOL_MARKET_PUBLIC_KEY;
  return c;
}

namespace {

std::string shell_asset(std::string_view path) {
  const EmbeddedFile* file = find_embedded(embedded_shell_assets(), path);
  if (!file) throw std::runtime_error("missing shell asset " + std::string(path));
  auto bytes = decompress(*file);
  if (!bytes) throw std::runtime_error("damaged shell asset " + std::string(path));
  return std::move(*bytes);
}

}  // namespace

AppContext build_app_context() {
  AppContext ctx;
  ctx.config = default_app_config();
  // The context only points at the table and does not own it; the hashes below are copied into its
  // own strings.
  ctx.web = &embedded_web_table();
  if (!find_embedded(*ctx.web, ctx.config.main_window.content)) {
    throw std::runtime_error("the embedded interface has no " + ctx.config.main_window.content);
  }
  for (auto h : ctx.web->script_hashes) ctx.script_hashes.emplace_back(h);
  ctx.content_security_policy = content_security_policy(ctx.config.app_origin(), ctx.web->script_hashes,
                                                        ctx.web->inline_script_hashes);
  ctx.bridge_script = shell_asset("/platform/bridge.js");
  ctx.window_icon_png = shell_asset("/icons/32x32.png");
  return ctx;
}

}  // namespace mirevol
