/*
 * Converts the page's loosely typed dialog options into the request structs that the platform
 * layer shows. The three readers share text_option, flag_option and read_filters, which check each
 * value's type before converting it, so odd input becomes a default instead of an exception.
 */
#include "commands/dialogs.h"

namespace mirevol {

using nlohmann::json;

namespace {

std::string text_option(const json& options, const char* key) {
  if (!options.is_object()) return {};
  const auto it = options.find(key);
  return (it != options.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; the number 1 and the text "true" both read as false.
bool flag_option(const json& options, const char* key) {
  if (!options.is_object()) return false;
  const auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// Entries that are not objects, and extensions that are not text, are passed over.
std::vector<FileFilter> read_filters(const json& options) {
  std::vector<FileFilter> filters;
  // The presence test must come first, because operator[] on a const object requires the key to
  // exist.
  if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) return filters;
  for (const auto& f : options["filters"]) {
    if (!f.is_object()) continue;
    FileFilter filter{text_option(f, "name"), {}};
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& ext : f["extensions"]) {
        if (!ext.is_string()) continue;
        const std::string e = ext.get<std::string>();
        // "pdf" becomes "*.pdf", while "*" stays as it is and does not become "*.*".
        filter.patterns.push_back(e == "*" ? std::string("*") : "*." + e);
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

OpenDialog read_open_dialog(const json& options) {
  return OpenDialog{text_option(options, "title"), flag_option(options, "multiple"),
                    flag_option(options, "directory"), text_option(options, "defaultPath"), read_filters(options)};
}

SaveDialog read_save_dialog(const json& options) {
  return SaveDialog{text_option(options, "title"), text_option(options, "defaultPath"), read_filters(options)};
}

MessageDialog read_message_dialog(std::string message, const json& options) {
  const std::string kind = text_option(options, "kind");
  // An unknown or missing kind falls through to Info; the comparison is case-sensitive, so "Error"
  // does too.
  return MessageDialog{std::move(message), text_option(options, "title"),
                       kind == "error"     ? MessageKind::Error
                       : kind == "warning" ? MessageKind::Warning
                                           : MessageKind::Info};
}

}  // namespace mirevol
