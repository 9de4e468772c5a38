// Import links: which ones are accepted, what an accepted one changes, and the new-link listener.
#include "app/deep_link.h"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "fake_shell.h"

namespace mirevol {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shelltest::FakeShell;
using shelltest::TempDir;

// The caller does the escaping. A path passed as it stands works only while it holds no character
// with a meaning in a query, such as %, +, & or #.
std::string link_to(const std::string& encoded_path) { return "mirevol://import?path=" + encoded_path; }

TEST(ImportLinkPath, WhichLinksNameAPath) {
  struct Row {
    const char* link;
    std::optional<std::string> path;
  };
  // Decoding follows form rules: a plus becomes a space, and %E4%B8%AD becomes the three bytes of
  // one character. %FF is not valid UTF-8 and turns into the replacement character, bytes EF BF
  // BD. "mirevol:import" has no double slash and so no host to compare.
  const std::vector<Row> rows = {
      {"mirevol://import?path=/Users/a/lib%20one", "/Users/a/lib one"},
      {"mirevol://import?path=/a+b", "/a b"},
      {"MIREVOL://import?path=/x", "/x"},                 // schemes ignore case
      {"mirevol://import?file=/y&path=/x&path=/z", "/x"},  // the first path counts
      {"mirevol://import/?path=/x#frag", "/x"},
      {"mirevol://import?path=%E4%B8%AD", "\xE4\xB8\xAD"},
      {"mirevol://import?path=/100%", "/100%"},  // a broken escape stays as written
      {"mirevol://import?path=%FF", "\xEF\xBF\xBD"},
      {"  mirevol://import?path=/x  ", "/x"},
      {"mirevol://Import?path=/x", std::nullopt},  // the host is compared exactly
      {"mirevol://import?file=/x", std::nullopt},
      {"mirevol://import", std::nullopt},
      {"mirevol://other?path=/x", std::nullopt},
      {"https://import?path=/x", std::nullopt},
      {"mirevol:import?path=/x", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      {"mirevol://imp ort?path=/x", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(import_link_path(r.link), r.path) << r.link;
}

class DeepLinkTest : public ::testing::Test {
 protected:
  // The order of these members matters: the shell is built from the folder's path, and the slot is
  // fetched from the shell.
  TempDir dir;
  FakeShell shell{dir.path()};
  // The same object the handler stores into, so the tests see exactly what a link left behind.
  std::shared_ptr<PendingImport> pending = shell.managed().get<PendingImport>();

  // Links are accepted only for paths that exist, so a test that expects success has to create its
  // target first.
  fs::path make_folder(const std::string& name) {
    fs::create_directories(dir.path() / name);
    return dir.path() / name;
  }
};

TEST_F(DeepLinkTest, AnAcceptedLinkStoresThePathAnnouncesItAndBringsTheWindowForward) {
  const fs::path lib = make_folder("lib one");
  handle_deep_link(shell, link_to(dir.path().string() + "/lib%20one"));
  // The order is pinned as well: the page is told first, then the window is restored, then
  // focused.
  EXPECT_EQ(shell.requests, (std::vector<std::string>{"emit mirevol://import", "unminimize main", "focus main"}));
  ASSERT_EQ(shell.events.size(), 1u);
  // The page gets the decoded path, with a real space where the link had %20.
  EXPECT_EQ(shell.events[0].second, json({{"path", lib.string()}}));
  EXPECT_EQ(pending->take(), lib.string());
  EXPECT_EQ(pending->take(), std::nullopt) << "taking leaves the slot empty";
}

TEST_F(DeepLinkTest, RejectedLinksChangeNothing) {
  make_folder("lib");
  const std::string base = dir.path().string();
  // With a base of /t, the fifth link decodes to "/t/lib", a NUL and "/x". A file check through a
  // C string would stop at the NUL and find the existing /t/lib. The explicit std::string is
  // needed because a braced list in a range-for must have elements of one type.
  for (const std::string& link : {"mirevol://Import?path=" + base + "/lib", "mirevol://import?file=" + base + "/lib",
                                  link_to(base + "/missing"), std::string("mirevol://import?path="),
                                  // The existing folder before the NUL is not what the link names.
                                  link_to(base + "/lib%00%2Fx"), link_to(base + "/lib%00")}) {
    handle_deep_link(shell, link);
    EXPECT_TRUE(shell.requests.empty()) << link;
    // Taking from the slot also empties it, so a path wrongly stored by one link is not blamed on
    // the next.
    EXPECT_EQ(pending->take(), std::nullopt) << link;
  }
}

TEST_F(DeepLinkTest, AFileIsAcceptedToo) {
  std::ofstream(dir.path() / "library.json") << "{}";
  handle_deep_link(shell, link_to((dir.path() / "library.json").string()));
  EXPECT_EQ(pending->take(), (dir.path() / "library.json").string());
}

TEST_F(DeepLinkTest, WithoutTheWindowTheLinkIsStillKept) {
  // With no window the unminimize and focus requests are absent, but the event and the stored path
  // remain, so a page that starts later can still collect the import.
  shell.window_exists = false;
  const fs::path lib = make_folder("lib");
  handle_deep_link(shell, link_to(lib.string()));
  EXPECT_EQ(shell.requests, std::vector<std::string>{"emit mirevol://import"});
  EXPECT_EQ(pending->take(), lib.string());
}

TEST_F(DeepLinkTest, TwoLinksInOneEventAreHandledInOrderAndTheLastOneIsKept) {
  const fs::path a = make_folder("a"), b = make_folder("b");
  // Each link announces its own event, but the slot holds a single path, so b replaces a.
  open_url_listener(shell, json::array({link_to(a.string()), link_to(b.string())}));
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[0].second["path"], a.string());
  EXPECT_EQ(shell.events[1].second["path"], b.string());
  EXPECT_EQ(pending->take(), b.string());
}

TEST_F(DeepLinkTest, APayloadThatIsNotAListOfUrlsIsIgnoredWhole) {
  const fs::path a = make_folder("a");
  // The whole list is checked before any link is handled: the second and third payloads begin with
  // a valid link, yet not even that one is announced. A bare string is not taken as a list of one.
  for (const json& payload : {json(link_to(a.string())), json::array({link_to(a.string()), 5}),
                              json::array({link_to(a.string()), "no url"}), json::object()}) {
    open_url_listener(shell, payload);
    EXPECT_TRUE(shell.events.empty()) << payload.dump();
  }
  EXPECT_EQ(pending->take(), std::nullopt);
}

TEST_F(DeepLinkTest, TakePendingImportCommandEmptiesTheSlot) {
  const fs::path a = make_folder("a");
  handle_deep_link(shell, link_to(a.string()));
  shelltest::Answers answers;
  // The command takes the path rather than reading it, so the second call answers null. Each call
  // gets its own responder, and both write to the same list of answers.
  for (int i = 0; i < 2; ++i) {
    command_dispatcher(shell, CommandCall{"take_pending_import", json::object(), "main",
                                          make_responder("take_pending_import", answers.sink())});
  }
  ASSERT_EQ(answers.envelopes.size(), 2u);
  EXPECT_EQ(answers.envelopes[0]["value"], a.string());
  EXPECT_EQ(answers.envelopes[1]["value"], nullptr);
}

}  // namespace
}  // namespace mirevol
