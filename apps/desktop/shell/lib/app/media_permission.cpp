#include "app/media_permission.h"

namespace mirevol {

bool grant_media_request(const MediaRequest& r, std::string_view app_origin) {
  if (!r.audio || r.video || r.display || app_origin.empty()) return false;
  // "mirevol-app://app/…" exactly: a prefix match without the slash would also take
  // "mirevol-app://app.evil/" or "mirevol-app://appx/".
  const std::string_view uri = r.page_uri;
  return uri.size() > app_origin.size() && uri.starts_with(app_origin) && uri[app_origin.size()] == '/';
}

}  // namespace mirevol
