// The DeepSeek key's keeper and the page's secret part over a fake credential store: the
// session-only fallback when no service answers, refusals that keep the store, key checks, the
// order of calls, and that no log line or error text ever carries the key.
#include "store/secret_keeper.h"

#include "commands/facility_table.h"
#include "commands/permissions.h"
#include "commands/secret_facility.h"
#include "shell_fixture.h"

namespace mirevol {
namespace {

// Drives SecretKeeper directly and then SecretFacility through the bridge, both over a FakeStore
// that shares one ServiceState with the test. A test sets failing or edits kept from outside,
// makes its calls, and then reads kept, calls, saves and log to see what reached the service and
// what was written down. The fake puts the key into its failure texts, so the searches for the key
// in logs and answers have something real to catch. The facility tests queue several calls and
// collect the answers together with settle().
constexpr char kKey[] = "sk-9f8e7d6c5b4a";

// An in-memory service whose next answers can be made to fail. Its failure texts quote the key
// it was handed, as a careless service might, to show that nothing passes them on.
struct ServiceState {
  // Empty means the service holds no key. load() returns that as a success, which keeps "no key"
  // apart from a failed lookup.
  std::optional<std::string> kept;
  // Stays in force for all later calls until a test resets it. The keeper answers Unavailable by
  // moving to memory and Refused by returning an error.
  std::optional<StoreFailure::Kind> failing;
  // Successful saves in order, overwritten ones included; kept alone would show just the last.
  std::vector<std::string> saves;
  // Counts failing calls as well, so an unchanged number proves that the keeper did not ask.
  int calls = 0;
};

class FakeStore final : public CredentialStore {
 public:
  // The keeper takes the store as a unique_ptr, so the shared state is the way a test still
  // reaches the service afterwards.
  explicit FakeStore(std::shared_ptr<ServiceState> state) : state_(std::move(state)) {}

  StoreResult<std::optional<std::string>> load() override {
    if (auto f = failure("lookup", state_->kept.value_or(""))) return *f;
    return state_->kept;
  }
  StoreResult<Stored> save(const std::string& key) override {
    // A failing save returns before kept and saves change, so the earlier key stays in place.
    if (auto f = failure("store", key)) return *f;
    state_->kept = key;
    state_->saves.push_back(key);
    return Stored{};
  }
  StoreResult<Stored> erase() override {
    if (auto f = failure("clear", state_->kept.value_or(""))) return *f;
    state_->kept.reset();
    return Stored{};
  }

 private:
  // Runs first in load, save and erase: it counts the call, then decides whether the operation may
  // go on. An empty result means go on.
  std::optional<StoreFailure> failure(const std::string& op, const std::string& key) {
    ++state_->calls;
    if (!state_->failing) return std::nullopt;
    return StoreFailure{*state_->failing, op + " failed for secret " + key + " on org.freedesktop.secrets"};
  }
  std::shared_ptr<ServiceState> state_;
};

class SecretKeeperTest : public ::testing::Test {
 protected:
  // Declared before keeper because members are built in this order: the keeper's initializer needs
  // service, and its logger writes to log. Destruction runs the other way, so the keeper goes
  // first.
  std::shared_ptr<ServiceState> service = std::make_shared<ServiceState>();
  std::vector<std::string> log;
  SecretKeeper::Log logger() {
    return [this](const std::string& line) { log.push_back(line); };
  }
  SecretKeeper keeper{std::make_unique<FakeStore>(service), logger()};

  // Passes on an empty log too; it shows that the key is absent, not that something was logged.
  void expect_key_nowhere_in_log(const std::string& key) {
    for (const auto& line : log) EXPECT_EQ(line.find(key), std::string::npos) << line;
  }
};

TEST_F(SecretKeeperTest, WorkingServiceKeepsTheKeyAndNothingInMemory) {
  // The star unwraps the Result; the optional inside is the key. So this expects a successful read
  // that found none.
  EXPECT_EQ(*keeper.get(), std::nullopt);
  ASSERT_TRUE(keeper.set(kKey));
  EXPECT_EQ(service->kept, kKey);
  EXPECT_EQ(*keeper.get(), kKey);
  EXPECT_TRUE(keeper.persistent());

  // A key that another session left in the service is read.
  service->kept = "sk-from-before";
  // kept was changed without the keeper's knowledge, so a copy cached by the earlier set() would
  // show here as kKey.
  EXPECT_EQ(*keeper.get(), "sk-from-before");

  ASSERT_TRUE(keeper.erase());
  EXPECT_EQ(service->kept, std::nullopt);
  ASSERT_TRUE(keeper.set(kKey));
  ASSERT_TRUE(keeper.set(""));
  EXPECT_EQ(service->kept, std::nullopt) << "an empty key removes the kept one";
  EXPECT_TRUE(log.empty());
}

TEST_F(SecretKeeperTest, NoServiceKeepsTheKeyForTheSessionAndStopsAsking) {
  service->failing = StoreFailure::Kind::Unavailable;
  ASSERT_TRUE(keeper.set(kKey));
  EXPECT_FALSE(keeper.persistent());
  EXPECT_EQ(*keeper.get(), kKey);
  // The one call is the failed save. persistent() and get() then answer from what the keeper
  // remembers.
  EXPECT_EQ(service->calls, 1) << "after the first miss the service is not asked again";

  // A service that starts later does not get the key: the page was told it lasts for the session.
  service->failing.reset();
  ASSERT_TRUE(keeper.set("sk-second"));
  EXPECT_EQ(*keeper.get(), "sk-second");
  EXPECT_EQ(service->kept, std::nullopt);
  ASSERT_TRUE(keeper.erase());
  EXPECT_EQ(*keeper.get(), std::nullopt);
  // The move to memory outlasts the key: after erase(), and with the service answering again, the
  // keeper still reports session only.
  EXPECT_FALSE(keeper.persistent());

  ASSERT_EQ(log.size(), 1u) << "the fallback is logged once";
  EXPECT_NE(log[0].find("for this session only"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("***"), std::string::npos) << "the service's text is kept, the key hidden: " << log[0];
  expect_key_nowhere_in_log(kKey);
}

TEST_F(SecretKeeperTest, StatusAsksTheServiceOnceWhenNothingElseHas) {
  // No get or set comes first, so persistent() has to ask the service itself; the second call
  // reuses that answer.
  service->failing = StoreFailure::Kind::Unavailable;
  EXPECT_FALSE(keeper.persistent());
  EXPECT_FALSE(keeper.persistent());
  EXPECT_EQ(service->calls, 1);

  auto other_service = std::make_shared<ServiceState>();
  SecretKeeper other(std::make_unique<FakeStore>(other_service), logger());
  EXPECT_TRUE(other.persistent());

  // A null store is allowed and behaves like a missing service: the key lives in memory.
  SecretKeeper without_store(nullptr, logger());
  EXPECT_FALSE(without_store.persistent());
  ASSERT_TRUE(without_store.set(kKey));
  EXPECT_EQ(*without_store.get(), kKey);
}

TEST_F(SecretKeeperTest, ServiceGoneMidSessionMovesTheKeyToMemory) {
  // The first save succeeds, so the keeper already counts the service as working when it
  // disappears. The fake still holds "sk-old", so reading kKey back shows that it came from
  // memory.
  ASSERT_TRUE(keeper.set("sk-old"));
  ASSERT_TRUE(keeper.persistent());
  service->failing = StoreFailure::Kind::Unavailable;
  ASSERT_TRUE(keeper.set(kKey));
  EXPECT_FALSE(keeper.persistent());
  EXPECT_EQ(*keeper.get(), kKey);
  expect_key_nowhere_in_log(kKey);
}

TEST_F(SecretKeeperTest, RefusalsFailWithoutTheKeyAndKeepTheService) {
  ASSERT_TRUE(keeper.set("sk-old"));
  service->failing = StoreFailure::Kind::Refused;

  auto saved = keeper.set(kKey);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), kSecretSaveFailedText);
  auto read = keeper.get();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kSecretReadFailedText);
  auto erased = keeper.erase();
  ASSERT_FALSE(erased);
  EXPECT_EQ(erased.error(), kSecretEraseFailedText);
  EXPECT_TRUE(keeper.persistent()) << "a locked service still runs; nothing went to memory";

  // One line for each refused call: save, read and erase.
  ASSERT_EQ(log.size(), 3u);
  expect_key_nowhere_in_log(kKey);
  // The save failure quotes kKey, while the lookup and clear failures quote the key still kept, so
  // both are searched for.
  expect_key_nowhere_in_log("sk-old");

  // A refusal does not stick: the next set() reaches the service again, unlike after Unavailable.
  service->failing.reset();
  ASSERT_TRUE(keeper.set(kKey));
  EXPECT_EQ(service->kept, kKey);
}

TEST_F(SecretKeeperTest, KeysThatAreNotPlainTextAreRefusedBeforeAnyServiceCall) {
  const std::string longest(kMaxSecretBytes, 'k');
  // Refused are a line break, a NUL, a DEL, broken UTF-8 (\xc3 needs a continuation byte and \x28
  // is not one) and one byte more than kMaxSecretBytes. Exactly kMaxSecretBytes and valid text
  // outside ASCII pass.
  const struct {
    std::string key;
    bool accepted;
  } cases[] = {
      {"sk-\n-injected", false}, {std::string("sk\0x", 4), false}, {"sk-\x7f", false},
      {"sk-\xc3\x28", false},    {longest + "k", false},           {longest, true},
      {"sk-密钥", true},
  };
  for (const auto& c : cases) {
    const int before = service->calls;
    auto r = keeper.set(c.key);
    EXPECT_EQ(bool(r), c.accepted) << c.key.size();
    if (!c.accepted) {
      EXPECT_EQ(r.error(), kSecretInvalidText);
      EXPECT_EQ(service->calls, before);
    }
  }
}

TEST(HideSecret, ReplacesEveryOccurrence) {
  // Matches do not overlap: "aaaa" holds "aa" twice, which gives two times three stars. In "a*b"
  // the replacement itself contains the hidden text, so the search must go on behind what it
  // inserted or it would not end.
  const struct {
    std::string text, hidden, expected;
  } cases[] = {
      {"no key here", "sk-1", "no key here"},
      {"sk-1 and sk-1", "sk-1", "*** and ***"},
      {"aaaa", "aa", "******"},
      {"a*b", "*", "a***b"},
      {"left alone", "", "left alone"},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_secret(c.text, c.hidden), c.expected) << c.text;
}

// The page's secret part, as the bridge calls it.
class SecretFacilityTest : public shelltest::ShellTest {
 protected:
  std::shared_ptr<ServiceState> service = std::make_shared<ServiceState>();
  std::vector<std::string> log;

  SecretFacilityTest() {
    shell.managed().manage(std::make_shared<SecretFacility>(std::make_unique<FakeStore>(service),
                                                            [this](const std::string& l) { log.push_back(l); }));
  }
  void call(const std::string& name, const json& args = json::object()) { send({{"cmd", name}, {"args", args}}); }
};

TEST_F(SecretFacilityTest, CallsAnswerInTheOrderTheyCame) {
  call("secret.set", {{"value", "sk-first"}});
  call("secret.set", {{"value", kKey}});
  call("secret.get");
  call("secret.status");
  call("secret.delete");
  call("secret.get");
  const auto got = settle();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(got[2], json({{"ok", true}, {"value", kKey}}));
  EXPECT_EQ(got[3], json({{"ok", true}, {"value", {{"persistent", true}}}}));
  EXPECT_EQ(got[4], json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(got[5], json({{"ok", true}, {"value", nullptr}}));
  // The last answer to get would look the same if the first save had been skipped; the list shows
  // that both ran, in order.
  EXPECT_EQ(service->saves, (std::vector<std::string>{"sk-first", kKey}));
}

TEST_F(SecretFacilityTest, SessionOnlyRoundTripTellsThePage) {
  service->failing = StoreFailure::Kind::Unavailable;
  call("secret.status");
  call("secret.set", {{"value", kKey}});
  call("secret.get");
  call("secret.delete");
  call("secret.get");
  const auto got = settle();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0]["value"], json({{"persistent", false}}));
  EXPECT_EQ(got[2]["value"], kKey);
  EXPECT_EQ(got[4]["value"], nullptr);
  for (const auto& line : log) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST_F(SecretFacilityTest, FailuresNeverCarryTheKey) {
  service->failing = StoreFailure::Kind::Refused;
  call("secret.set", {{"value", kKey}});
  call("secret.set", {{"value", 42}});
  // The key sits under a wrong argument name, so an error text that echoed its arguments would
  // leak it.
  call("secret.set", {{"key", kKey}});
  call("secret.set", json(nullptr));
  // This is a string, so it passes the argument check and is refused later, by the keeper's own
  // key check.
  call("secret.set", {{"value", std::string("sk-\n") + kKey}});
  call("secret.peek");
  const auto got = settle();
  // Calls 2, 3, 4 and 6 fail on their arguments or name and answer first; calls 1 and 5 follow
  // from the queue. The answers therefore come in the order 2, 3, 4, 6, 1, 5.
  ASSERT_EQ(got.size(), 6u);
  // Argument errors answer at once, ahead of the queued store calls.
  const std::vector<std::string> expected_texts = {kSecretValueMissingText, kSecretValueMissingText,
                                                   kSecretValueMissingText, not_found_text("secret.peek"),
                                                   kSecretSaveFailedText, kSecretInvalidText};
  std::vector<std::string> texts;
  for (const auto& e : got) {
    EXPECT_EQ(e["ok"], false);
    texts.push_back(e["error"].get<std::string>());
    EXPECT_EQ(e.dump().find(kKey), std::string::npos) << e.dump();
  }
  EXPECT_EQ(texts, expected_texts);
  for (const auto& line : log) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST(SecretPermissions, ThePageMayUseEveryPartOfTheSecretFacility) {
  for (const char* name : {"secret.get", "secret.set", "secret.delete", "secret.status"}) {
    // A command needs both an entry with its permission and a facility that serves its name, so
    // the two lookups are checked separately.
    const FacilityCommand* c = find_facility_command(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->permission, Permission::Granted) << name;
    EXPECT_NE(find_facility(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace mirevol
