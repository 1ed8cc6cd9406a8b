// The credential store behind the local sign-out guard: records in the in-memory store, marker
// files in a scratch folder, and the store's and the file system's faults.
#include "auth/credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_secret_store.hpp"
#include "file_modes.hpp"
#include "platform/json.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vemra::auth::credentials::Credentials;
using vemra::auth::credentials::InvalidationGuard;
using vemra::auth::credentials::JsonCodec;
namespace texts = vemra::auth::credentials;

// Serves both as the store's service name and as the marker folder under the storage root, so
// marker() resolves to root()/kService/kAccount.
const std::string kService = "io.vemra.desktop.abc123";
// Names the item in the store and also the marker file inside the service folder.
const std::string kAccount = "pending-login";

// A record whose JSON length the tests control: {"text":"…"} is 11 bytes plus the text.
struct Note {
  std::string text;
  bool operator==(const Note&) const = default;
};

// Encoding is compact and decoding strict, so tests can compare stored bytes exactly and can plant
// text that fails to decode.
const JsonCodec<Note> kNoteCodec{
    .encode = [](const Note& n) -> std::optional<std::string> {
      // The only text the encoder refuses; AnUnencodableRecordTouchesNothing uses it to reach
      // kCannotPrepare.
      if (n.text == "unencodable") return std::nullopt;
      platform::json::Json j;
      j["text"] = n.text;
      // Compact output has no spaces, which SizeLimitIs2560Bytes relies on to land on exactly 2560
      // and 2561 bytes.
      return platform::json::dump_compact(j);
    },
    .decode = [](std::string_view json) -> platform::Result<Note> {
      // A parse failure, or a missing or non-string "text" member, comes back as an error, which
      // read reports as kUnreadable in GarbageReadsAsAnErrorUntilReplaced.
      auto parsed = platform::json::parse_strict(json);
      if (!parsed) return parsed.error();
      auto text = platform::json::get_string(*parsed, "text");
      if (!text) return text.error();
      return Note{*text};
    },
};

// Returns the permission bits of st_mode, including setuid, setgid and sticky; a path that cannot
// be stat'ed gives 0, which never equals the 0700 or 0600 the tests expect.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class CredentialsTest : public ::testing::Test {
 protected:
  fs::path root() const { return scratch / "credential-guards"; }
  fs::path marker() const { return root() / kService / kAccount; }
  // Each call builds a new Credentials whose provider copies the store pointer at that moment, so
  // after StoreFaults swaps in a fresh fake the next helper call uses it; only the fake and the
  // files under root() carry over between calls.
  Credentials credentials(std::string service = kService) const {
    return Credentials(std::move(service), [store = store] { return platform::Result<std::shared_ptr<platform::SecretStore>>(store); },
                       root());
  }
  platform::Result<std::optional<Note>> read() const { return credentials().read(kAccount, kNoteCodec); }
  platform::Result<void> write(const std::string& text) const {
    return credentials().write(kAccount, Note{text}, kNoteCodec);
  }
  platform::Result<void> remove() const { return credentials().remove(kAccount); }
  // Reads the fake directly, bypassing Credentials and its marker check, to show what the store
  // really holds.
  std::optional<std::string> stored() const { return store->item(kService, kAccount); }

  vemra::testing::ScratchDir scratch;
  // Each test starts with an empty fake; its operations() count is how tests prove a path never
  // reached the store.
  std::shared_ptr<fake::FakeSecretStore> store = std::make_shared<fake::FakeSecretStore>();
};

// An absent item and a marked item both read as success with no value.
void expect_nothing(const platform::Result<std::optional<Note>>& got) {
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_FALSE(got.value().has_value());
}

void expect_error(const platform::Result<void>& got, std::string_view text) {
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), text);
}

TEST(StorageRoot, TheFirstOfferStays) {
  vemra::auth::credentials::SetOncePath path;
  EXPECT_TRUE(path.get().empty());
  // Only the first offer returns true; later offers return false and leave the value as it was.
  EXPECT_TRUE(path.offer("/first"));
  EXPECT_FALSE(path.offer("/second"));
  EXPECT_EQ(path.get(), fs::path("/first"));

  // The process-wide one behaves the same, whatever was offered before in this process.
  const fs::path before = texts::storage_root.get();
  (void)texts::storage_root.offer("/offered-a");
  EXPECT_FALSE(texts::storage_root.offer("/offered-b"));
  // The expected root is the earlier value, or "/offered-a" when nothing had been offered yet.
  EXPECT_EQ(texts::storage_root.get(), before.empty() ? fs::path("/offered-a") : before);
}

TEST(StorageRoot, OneOfManyConcurrentOffersWins) {
  vemra::auth::credentials::SetOncePath path;
  std::atomic<int> winners{0};
  std::atomic<int> winner_index{-1};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (path.offer("/root-" + std::to_string(i))) {
        ++winners;
        // Only the thread whose offer returned true writes this, so after the joins it names the
        // path that stuck.
        winner_index = i;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Exactly one of the eight offers may report success, and the stored path must be the one it
  // offered.
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(path.get(), fs::path("/root-" + std::to_string(winner_index.load())));
}

TEST_F(CredentialsTest, WithoutAStorageRootNothingIsTouched) {
  // An empty storage root leaves nothing to guard with, so every operation refuses with
  // kGuardUnavailable and neither the store nor the scratch folder is touched.
  const Credentials unavailable(kService, [s = store] { return platform::Result<std::shared_ptr<platform::SecretStore>>(s); },
                                fs::path{});
  auto r = unavailable.read(kAccount, kNoteCodec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), texts::kGuardUnavailable);
  expect_error(unavailable.write(kAccount, Note{"x"}, kNoteCodec), texts::kGuardUnavailable);
  expect_error(unavailable.remove(kAccount), texts::kGuardUnavailable);
  EXPECT_EQ(store->operations(), 0);
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST_F(CredentialsTest, WriteReadDeleteRoundTrip) {
  ASSERT_TRUE(write("hello").ok());
  EXPECT_EQ(stored(), R"({"text":"hello"})");
  // A successful write leaves no marker, so a later read goes to the store.
  EXPECT_FALSE(fs::exists(marker()));
  auto got = read();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), Note{"hello"});

  ASSERT_TRUE(remove().ok());
  EXPECT_EQ(stored(), std::nullopt);
  // Removing deletes the item and leaves an empty marker file behind.
  ASSERT_TRUE(fs::exists(marker()));
  EXPECT_EQ(fs::file_size(marker()), 0u);
  const int before = store->operations();
  expect_nothing(read());
  EXPECT_EQ(store->operations(), before) << "a marked item is not looked up";

  // Deleting what is not there succeeds and leaves the marker.
  ASSERT_TRUE(remove().ok());
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(CredentialsTest, MarkersAreOwnerOnly) {
  // Under a mask of 022, folders and files made with default modes would be group- and
  // world-readable, so the owner-only modes checked below must be asked for explicitly.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(remove().ok());
  ::umask(old_mask);
  EXPECT_EQ(mode_of(root()), 0700u);
  EXPECT_EQ(mode_of(root() / kService), 0700u);
  EXPECT_EQ(mode_of(marker()), 0600u);
}

TEST_F(CredentialsTest, SizeLimitIs2560Bytes) {
  // 2549 characters of text encode to exactly 2560 bytes, which is still accepted; one more
  // character gives 2561 bytes and kTooLarge.
  ASSERT_TRUE(write(std::string(2560 - 11, 'a')).ok());
  EXPECT_EQ(stored()->size(), 2560u);

  expect_error(write(std::string(2561 - 11, 'b')), texts::kTooLarge);
  EXPECT_EQ(stored()->size(), 2560u) << "the older item stays in the store";
  // Even though the store keeps the older item, the refused write leaves the item reading as
  // absent.
  expect_nothing(read());
}

TEST_F(CredentialsTest, AnUnencodableRecordTouchesNothing) {
  // Encoding fails before any folder is made or the store is called.
  expect_error(write("unencodable"), texts::kCannotPrepare);
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(store->operations(), 0);
}

TEST_F(CredentialsTest, GarbageReadsAsAnErrorUntilReplaced) {
  store->put(kService, kAccount, "not json");
  auto got = read();
  ASSERT_FALSE(got.ok());
  // Stored text that fails to decode is reported as kUnreadable rather than as a missing item, and
  // the bad item stays in place until a write replaces it.
  EXPECT_EQ(got.message(), texts::kUnreadable);
  EXPECT_EQ(stored(), "not json");
  ASSERT_TRUE(write("fresh").ok());
  EXPECT_EQ(read().value(), Note{"fresh"});
}

TEST_F(CredentialsTest, RemovingTheMarkerFolderByHandMakesTheItemReadable) {
  ASSERT_TRUE(write("kept").ok());
  store->fail_removes("refused");
  expect_error(remove(), texts::kRemoveFailed);
  // The failed remove still left its marker, so the item reads as absent although the store kept
  // it.
  expect_nothing(read());
  // Deleting the whole marker tree by hand lifts the block, and the kept item is readable again.
  fs::remove_all(root());
  EXPECT_EQ(read().value(), Note{"kept"});
}

// The store's faults. A locked store is an error, never "missing"; after a failed write or delete
// the item reads as absent, whatever the store still holds.
TEST_F(CredentialsTest, StoreFaults) {
  enum class Op { Read, Write, Remove };
  struct Case {
    std::string name;
    std::function<void(fake::FakeSecretStore&)> fault;
    Op op;
    std::string_view error;
    bool marker_after;
  };
  // Each case gives a fault, the operation, its exact error and whether a marker exists
  // afterwards; read faults leave none because the preceding write cleared it, while write and
  // remove set the marker before the store fails.
  const std::vector<Case> cases = {
      {"locked store, read", [](auto& s) { s.set_locked(true); }, Op::Read, texts::kAccessRefused, false},
      {"locked store, write", [](auto& s) { s.set_locked(true); }, Op::Write, texts::kSaveFailed, true},
      {"locked store, remove", [](auto& s) { s.set_locked(true); }, Op::Remove, texts::kRemoveFailed, true},
      {"read failure", [](auto& s) { s.fail_reads("denied"); }, Op::Read, texts::kAccessRefused, false},
      {"write failure", [](auto& s) { s.fail_writes("disk full"); }, Op::Write, texts::kSaveFailed, true},
      {"remove failure", [](auto& s) { s.fail_removes("denied"); }, Op::Remove, texts::kRemoveFailed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Markers and the fake are reset for every case so no case inherits another's state.
    fs::remove_all(root());
    store = std::make_shared<fake::FakeSecretStore>();
    ASSERT_TRUE(write("old").ok());
    c.fault(*store);

    platform::Result<void> result;
    if (c.op == Op::Read) {
      auto got = read();
      // Folds the read result into Result<void> so one expect_error covers all three operations.
      result = got ? platform::Result<void>() : platform::Result<void>(got.error());
    } else if (c.op == Op::Write) {
      result = write("new");
    } else {
      result = remove();
    }
    expect_error(result, c.error);
    EXPECT_EQ(fs::exists(marker()), c.marker_after);
    EXPECT_EQ(stored(), "{\"text\":\"old\"}") << "the store kept the older item";

    store->set_locked(false);
    // Read-side faults are lifted so the follow-up read shows that the marker alone makes the item
    // absent.
    store->fail_reads(std::nullopt);
    if (c.marker_after) expect_nothing(read());
  }
}

TEST_F(CredentialsTest, AnUnreachableStoreIsUnavailable) {
  const Credentials no_store(kService, [] { return platform::Result<std::shared_ptr<platform::SecretStore>>(platform::fail("no D-Bus")); },
                             root());
  // No marker exists yet, so this read has to reach the store and fails because none can be
  // obtained.
  auto got = no_store.read(kAccount, kNoteCodec);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), texts::kStoreUnavailable);
  expect_error(no_store.write(kAccount, Note{"x"}, kNoteCodec), texts::kStoreUnavailable);
  expect_error(no_store.remove(kAccount), texts::kStoreUnavailable);
  // The marker step ran before the store was asked, so a later read stops at the marker.
  EXPECT_TRUE(fs::exists(marker()));
  expect_nothing(no_store.read(kAccount, kNoteCodec));
}

// Marker faults stop a write or delete before the store is touched.
TEST_F(CredentialsTest, AFileWhereTheMarkerFolderBelongs) {
  fs::create_directories(root());
  // A plain file occupies the service folder's path, so the marker cannot be made and both calls
  // stop before the store.
  vemra::testing::write_bytes(root() / kService, "in the way");
  expect_error(write("x"), texts::kProtectFailed);
  expect_error(remove(), texts::kProtectFailed);
  EXPECT_EQ(store->operations(), 0);
}

TEST_F(CredentialsTest, NamesThatAreNotPlainFileNamesAreRefused) {
  // Empty names, dot names and names with a slash would not stay one level under the storage root;
  // each is refused before anything is made.
  for (const std::string service : {"", ".", "..", "a/b", "../escape"}) {
    SCOPED_TRACE(service);
    expect_error(credentials(service).write(kAccount, Note{"x"}, kNoteCodec), texts::kProtectFailed);
    expect_error(credentials(service).remove(kAccount), texts::kProtectFailed);
    // A refused name also makes read fail; its message is not checked here.
    EXPECT_FALSE(credentials(service).read(kAccount, kNoteCodec).ok());
  }
  for (const std::string account : {"", "..", "a/b"}) {
    SCOPED_TRACE(account);
    expect_error(credentials().remove(account), texts::kProtectFailed);
  }
  EXPECT_EQ(store->operations(), 0);
  // "../escape" would otherwise resolve beside the storage root, to scratch/escape.
  EXPECT_FALSE(fs::exists(scratch.path() / "escape"));
}

TEST_F(CredentialsTest, UnwritableOrUnsearchableMarkerFolders) {
  if (vemra::testing::rerun_held_to_file_modes()) return;
  ASSERT_TRUE(write("old").ok());
  const fs::path folder = root() / kService;

  // Unwritable, marker absent: the marker cannot be created.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // The folder can be read and searched but not written and no marker exists, so the marker cannot
  // be created and neither call reaches the store.
  expect_error(write("new"), texts::kProtectFailed);
  expect_error(remove(), texts::kProtectFailed);
  EXPECT_EQ(stored(), R"({"text":"old"})");

  // Unwritable, marker present: the write goes through but the marker cannot be cleared.
  fs::permissions(folder, fs::perms::owner_all);
  // An empty marker is made while the folder is still writable, then the folder is locked again.
  vemra::testing::write_bytes(marker(), "");
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // The new item reaches the store first, then removing the marker fails with kClearFailed.
  expect_error(write("new"), texts::kClearFailed);
  EXPECT_EQ(stored(), R"({"text":"new"})");
  // The leftover marker keeps even the newly written item reading as absent.
  expect_nothing(read());

  // Unsearchable: whether the marker exists cannot be found out.
  fs::permissions(folder, fs::perms::none);
  auto got = read();
  // Permissions are restored before the assertion so a failure still leaves a folder the scratch
  // cleanup can remove.
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_FALSE(got.ok());
  // Without search permission the marker's existence cannot be checked, which read reports as
  // kCheckFailed.
  EXPECT_EQ(got.message(), texts::kCheckFailed);
}

TEST_F(CredentialsTest, GuardOperationsOnTheirOwn) {
  const fs::path folder = scratch / "a" / "b";
  // A marker folder that does not exist reads as not blocked instead of failing.
  EXPECT_EQ(InvalidationGuard::blocked(folder, kAccount).value(), false);
  ASSERT_TRUE(InvalidationGuard::clear(folder, kAccount).ok()) << "clearing a missing marker succeeds";
  // The parent "a" already exists and holds a file, so block has to create only "b" inside it.
  vemra::testing::write_bytes(scratch / "a" / "not-empty", "x");
  ASSERT_TRUE(InvalidationGuard::block(folder, kAccount).ok());
  EXPECT_EQ(InvalidationGuard::blocked(folder, kAccount).value(), true);
  // Blocking again truncates an existing marker.
  vemra::testing::write_bytes(folder / kAccount, "leftover");
  ASSERT_TRUE(InvalidationGuard::block(folder, kAccount).ok());
  EXPECT_EQ(fs::file_size(folder / kAccount), 0u);
  ASSERT_TRUE(InvalidationGuard::clear(folder, kAccount).ok());
  EXPECT_EQ(InvalidationGuard::blocked(folder, kAccount).value(), false);
  // Clearing deletes only the marker file.
  EXPECT_TRUE(fs::is_directory(folder)) << "folders stay";
}

}  // namespace
