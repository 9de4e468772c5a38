/*
 * Checks decisions made from plain values, with no window or dialog involved: whether a page may
 * use a capture device, and which file a print goes to. A media request is judged on its page
 * address and requested devices against the app's origin. The print checks cover a target from an
 * environment value, honoured only under automation, and a default name built from a paper's
 * title. An empty result for the first kind means that no file target was chosen.
 */
#include "app/media_permission.h"

#include <gtest/gtest.h>

#include "app/app_config.h"
#include "app/print_target.h"

namespace mirevol {
namespace {

TEST(MediaPermission, OnlyTheMicrophoneOfTheAppsOwnPageIsGranted) {
  const std::string origin = default_app_config().app_origin();
  // The rows below spell this origin out. If it changed, the refused rows would still pass, but
  // for the wrong reason.
  ASSERT_EQ(origin, "mirevol-app://app");
  struct Row {
    const char* what;
    // The values after the page address are the microphone, the camera and the screen, in that
    // order.
    MediaRequest request;
    bool granted;
  };
  const Row rows[] = {
      {"the app page asks for the microphone", {"mirevol-app://app/index.html", true, false, false}, true},
      {"with a query and fragment", {"mirevol-app://app/index.html?x=1#q", true, false, false}, true},
      {"the camera too", {"mirevol-app://app/index.html", true, true, false}, false},
      {"the camera alone", {"mirevol-app://app/index.html", false, true, false}, false},
      {"the screen", {"mirevol-app://app/index.html", false, false, true}, false},
      {"nothing named", {"mirevol-app://app/index.html", false, false, false}, false},
      {"a web page", {"https://example.com/", true, false, false}, false},
      {"a host that starts like the app's", {"mirevol-app://app.evil/index.html", true, false, false}, false},
      {"a longer host", {"mirevol-app://appx/", true, false, false}, false},
      {"the bare origin", {"mirevol-app://app", true, false, false}, false},
      {"about:blank", {"about:blank", true, false, false}, false},
      {"no page", {"", true, false, false}, false},
  };
  for (const auto& r : rows) EXPECT_EQ(grant_media_request(r.request, origin), r.granted) << r.what;
  EXPECT_FALSE(grant_media_request({"mirevol-app://app/", true, false, false}, "")) << "no origin grants nothing";
}

TEST(PrintTarget, APdfFileOnlyUnderAutomationAndOnlyForAnAbsolutePdfPath) {
  EXPECT_EQ(print_to_file_target(true, "/tmp/out/paper.pdf"), std::filesystem::path("/tmp/out/paper.pdf"));
  // The path is normalised: "/tmp/out/.." collapses to "/tmp".
  EXPECT_EQ(print_to_file_target(true, "/tmp/out/../paper.pdf"), std::filesystem::path("/tmp/paper.pdf"));
  // The last argument replaces each %n in the file name, so several prints in one run can go to
  // separate files.
  EXPECT_EQ(print_to_file_target(true, "/tmp/out/paper-%n.pdf", 2), std::filesystem::path("/tmp/out/paper-2.pdf"));
  EXPECT_EQ(print_to_file_target(true, "/tmp/%n/%n-%n.pdf", 12), std::filesystem::path("/tmp/%n/12-12.pdf"))
      << "only the file name is numbered";
  const struct {
    bool automation;
    const char* env;
  } dialog[] = {{false, "/tmp/paper.pdf"}, {true, nullptr}, {true, ""}, {true, "paper.pdf"},
                {true, "/tmp/paper.txt"}, {true, "/tmp/"}, {true, "/tmp/.pdf"}};
  // Each row fails one condition. In "/tmp/.pdf" the whole name is a leading-dot name, which
  // std::filesystem treats as having no extension.
  for (const auto& d : dialog) {
    EXPECT_EQ(print_to_file_target(d.automation, d.env), std::nullopt) << (d.env ? d.env : "(unset)");
  }
}

TEST(PrintTarget, APaperPrintsToItsTitleInTheDocumentsFolder) {
  const std::filesystem::path docs("/home/u/Documents");
  // The two characters take 3 bytes each. Keeping the first would make 201 bytes, and the expected
  // name keeps neither, so no partial character is left at the cut.
  const std::string long_title = std::string(198, 'a') + "考卷";  // 204 bytes: cut before the last character
  const struct {
    std::string_view title;
    std::string want;
  } rows[] = {
      {"网络基础 · 模拟考卷", "网络基础 · 模拟考卷.pdf"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j.pdf"},
      {"..hidden", "hidden.pdf"},
      {"line\nbreak\ttab", "line-break-tab.pdf"},
      {"", "考卷.pdf"},
      {" . ", "考卷.pdf"},
      {std::string_view("x\0y", 3), "x-y.pdf"},
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd.pdf"},
      {long_title, std::string(198, 'a') + ".pdf"},
  };
  // A slash in a title becomes a dash, so a title can't add a folder. " . " has nothing left after
  // trimming and gets the default name. The NUL row needs its explicit length, as a plain literal
  // would end at "x".
  for (const auto& r : rows) {
    EXPECT_EQ(print_pdf_path(docs, r.title), docs / r.want) << r.title;
  }
}

}  // namespace
}  // namespace mirevol
