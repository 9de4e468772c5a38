// The fixture of the tests that call the shell as the page does: a fake shell on a fresh
// temporary data folder, fake dialogs, and the bridge's road into both.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "commands/page_router.h"
#include "fake_shell.h"

namespace mirevol {

using nlohmann::json;
using shelltest::Answers;
using shelltest::FakeShell;
using shelltest::TempDir;

namespace shelltest {

// One answer against a table row's expectation: the value's JSON text when `ok`, else the
// error text.
inline void expect_answer(const json& envelope, bool ok, const std::string& answer, const std::string& what) {
  EXPECT_EQ(envelope["ok"].get<bool>(), ok) << what << ": " << envelope.dump();
  if (ok) {
    EXPECT_EQ(envelope["value"].dump(), answer) << what;
  } else {
    EXPECT_EQ(envelope["error"].get<std::string>(), answer) << what;
  }
}

class ShellTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeShell shell{dir.path()};
  FakeHost host;
  FakeDialogs& dialogs = host.fake_dialogs;
  Answers answers;

  // One bridge message ({"cmd", "args" or "bytes"}) through the page router; its answer is
  // collected, now or once settle() has run the tasks.
  void send(const json& message, bool from_app_page = true) {
    auto call = read_page_call(message);
    ASSERT_TRUE(call.ok()) << message.dump();
    route_page_call(shell, host, std::move(*call), "main", from_app_page,
                    make_responder(message.value("cmd", ""), answers.sink()));
  }

  // Runs the queued tasks and hands over the answers given since the last settle.
  std::vector<json> settle() {
    shell.join_tasks();
    return std::exchange(answers.envelopes, {});
  }

  // One message, its dialogs closed with dialogs.choice, and its one answer.
  json route(const json& message, bool from_app_page = true) {
    send(message, from_app_page);
    dialogs.close_all();
    const auto got = settle();
    EXPECT_EQ(got.size(), 1u) << message.dump();
    return got.empty() ? json() : got[0];
  }
};

}  // namespace shelltest
}  // namespace mirevol
