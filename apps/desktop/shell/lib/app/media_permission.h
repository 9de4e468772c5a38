// Which microphone requests the web view grants: the notes' voice recordings need the
// microphone, and only the embedded page may have it.
#pragma once

#include <string_view>

namespace mirevol {

struct MediaRequest {
  std::string_view page_uri;  // the address the web view shows (requests carry no origin)
  bool audio = false;
  bool video = false;         // camera
  bool display = false;       // screen capture
};

// True for a microphone-only request while the view shows a page of `app_origin`
// ("scheme://host"); every other request is refused.
bool grant_media_request(const MediaRequest& request, std::string_view app_origin);

}  // namespace mirevol
