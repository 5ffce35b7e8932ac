/*
 * Exercises the registry store through its public calls, against files in a fresh temporary folder
 * for each fixture test. Changes are checked by their results and also by the bytes left on disk,
 * because a refused change has to leave the file as it was. Two tests fork processes, one to kill
 * a writer at an arbitrary moment and one to let two writers compete for the lock. The last test
 * needs no store and checks how its path is taken from the settings.
 */
#include "platform/registry/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace registry {
namespace {

using ::testing::HasSubstr;

constexpr const char* kClassKey = "CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}";

// Each test owns a fresh folder holding its store.
class StoreTest : public ::testing::Test {
 protected:
  // Must stay above path_: members are initialised in the order of declaration, and the
  // initialiser of path_ calls folder_.File.
  testsupport::TempFolder folder_;
  const std::string path_ = folder_.File("registry.db");
};

// The cause that a failed entry write carries inside it.
std::string NestedCause(const com::EOleRegistrationError& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const StoreError& cause) {
    return cause.Message();
  } catch (...) {
    return "<not a StoreError>";
  }
  // Reached when the error holds no nested exception, since rethrow_if_nested then returns
  // normally. Neither marker text contains an expected cause, so the substring check fails for
  // both.
  return "<no cause>";
}

TEST_F(StoreTest, FailedWritesRaiseTheRegistrationErrorAndChangeNothing) {
  struct Case {
    const char* name;
    std::string store;  // empty: use the test's own store
    std::string key;
    std::string file_text;  // written before the write; empty: a store with one protected key
    std::string cause;
  } cases[] = {
      {"protected key", "", std::string(kClassKey) + "\\LocalServer32", "", "is protected"},
      {"corrupt store", "", "AppID", "pro_dorva-registry 1\nkey broken\n", "line 2"},
      {"invalid key name", "", "CLSID\\\\x", "", "Invalid registry key name"},
      {"missing folder", "/missing-folder/registry.db", "AppID", "", "missing-folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row with a store path points into a subfolder that was never created; path_ itself stays
    // the file compared below.
    Store store(c.store.empty() ? path_ : folder_.Path() + c.store);
    // Protecting kClassKey creates it, and the first row then writes to its subkey LocalServer32,
    // so that row shows that protection reaches down to subkeys.
    if (c.file_text.empty()) {
      Store(path_).Protect(kClassKey);
    } else {
      testsupport::WriteFile(path_, c.file_text);
    }
    const std::string before = testsupport::ReadFile(path_);
    try {
      store.WriteEntry(c.key, "", "/usr/bin/pro_dorva");
      ADD_FAILURE() << "write succeeded";
    } catch (const com::EOleRegistrationError& e) {
      EXPECT_EQ(e.Message(), "Error creating system registry entry");
      EXPECT_STREQ(e.ClassName(), "EOleRegistrationError");
      EXPECT_THAT(NestedCause(e), HasSubstr(c.cause));
    }
    EXPECT_EQ(testsupport::ReadFile(path_), before);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));
    // The next row calls Protect on the same path, which would raise StoreError on the corrupt
    // text left by the second row.
    std::filesystem::remove(path_);
  }
}

TEST_F(StoreTest, ReadDefaultReadsIntoA256ByteBuffer) {
  Store store(path_);
  // With its terminating zero, a text of 255 characters fills the 256 bytes exactly, while 256
  // characters need 257 and read as empty.
  const std::string fits(255, 'x');
  const std::string too_long(256, 'y');
  store.WriteEntry("Fits", "", fits);
  store.WriteEntry("TooLong", "", too_long);
  store.WriteEntry("NamedOnly", "AppID", "{C}");
  store.WriteEntry("Parent\\Child", "", "child");
  store.WriteEntry("Empty", "", "");
  struct Case {
    const char* key;
    std::string expected;
  } cases[] = {
      {"Fits", fits},
      {"fits", fits},
      {"TooLong", ""},
      {"NamedOnly", ""},
      {"Parent", ""},
      {"Missing", ""},
      {"PARENT\\child", "child"},
      {"Empty", ""},
      {"Parent\\\\", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(store.ReadDefault(c.key), c.expected);
  }
  // The full value is still there: only the read is limited.
  EXPECT_EQ(store.Load().Find("TooLong")->FindValue("")->text, too_long);

  testsupport::WriteFile(path_, "not a store\n");
  EXPECT_EQ(store.ReadDefault("Fits"), "");
}

TEST_F(StoreTest, DeletesReportNothing) {
  Store store(path_);
  store.WriteEntry(std::string(kClassKey) + "\\ProgID", "", "pro_dorva.dorva");
  store.WriteEntry(kClassKey, "Sockets", "1");
  store.WriteEntry("AppID\\{C}", "", "dorva Object");
  store.Protect("AppID\\{C}");

  store.DeleteKey(kClassKey);  // still has ProgID
  store.DeleteKey("AppID\\{C}");
  store.DeleteValue("AppID\\{C}", "");
  store.DeleteKey("Missing\\Key");
  store.DeleteValue("Missing", "Sockets");
  // The value was written as Sockets; the emptiness check below holds only if value names match
  // without regard to case.
  store.DeleteValue(kClassKey, "sockets");
  Hive hive = store.Load();
  ASSERT_NE(hive.Find(kClassKey), nullptr);
  EXPECT_TRUE(hive.Find(kClassKey)->values.empty());
  EXPECT_EQ(store.ReadDefault("AppID\\{C}"), "dorva Object");

  // The subkey goes first: with it in place the delete of its parent does nothing, as the first
  // DeleteKey above showed.
  store.DeleteKey(std::string(kClassKey) + "\\ProgID");
  store.DeleteKey(kClassKey);
  EXPECT_EQ(store.Load().Find(kClassKey), nullptr);

  // Key A appears twice here. Both deletes must return without an exception and leave the bytes as
  // they are, not write back a tree with one A.
  const std::string corrupt = "pro_dorva-registry 1\nkey \"A\"\nkey \"A\"\n";
  testsupport::WriteFile(path_, corrupt);
  store.DeleteKey("A");
  store.DeleteValue("A", "");
  EXPECT_EQ(testsupport::ReadFile(path_), corrupt);
}

TEST_F(StoreTest, ChangesAreDurableAndRewritingLeavesTheSameFile) {
  {
    Store store(path_);
    EXPECT_TRUE(store.Load().Keys().empty());  // no file yet
    store.WriteEntry(kClassKey, "", "dorva Object");
    store.WriteEntry(kClassKey, "AppID", "{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}");
  }
  // A change puts a new file in place of the old one, so the mode has to be carried over: 0600 set
  // here must still be there after the Web value is written.
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  const std::string first = testsupport::ReadFile(path_);
  Store again(path_);
  EXPECT_EQ(again.ReadDefault("clsid\\{8de4b621-7e76-4f82-9ddf-44c24d6d850d}"), "dorva Object");
  again.WriteEntry(kClassKey, "", "dorva Object");
  again.WriteEntry(kClassKey, "AppID", "{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}");
  EXPECT_EQ(testsupport::ReadFile(path_), first);
  again.WriteEntry(kClassKey, "Web", "1");
  struct stat info;
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));
  EXPECT_EQ(Hive::Parse(testsupport::ReadFile(path_), path_), again.Load());
}

TEST_F(StoreTest, ProtectAndUnprotect) {
  Store store(path_);
  EXPECT_FALSE(store.Unprotect(kClassKey));
  store.Protect(kClassKey);
  EXPECT_THROW(store.WriteEntry(std::string(kClassKey) + "\\Version", "", "1.0"),
               com::EOleRegistrationError);
  EXPECT_TRUE(store.Unprotect(kClassKey));
  store.WriteEntry(std::string(kClassKey) + "\\Version", "", "1.0");
  EXPECT_EQ(store.ReadDefault(std::string(kClassKey) + "\\Version"), "1.0");
  EXPECT_THROW(store.Protect("\\bad"), StoreError);
}

// Writes the value i to key "Writer\N" (N = i mod 8) for ever, telling the parent after each write.
[[noreturn]] void WriteForEver(const std::string& path, int report_fd) {
  Store store(path);
  for (int i = 0;; ++i) {
    store.WriteEntry("Writer\\" + std::to_string(i % 8), "", std::to_string(i));
    char done = 1;
    // _exit ends the forked child without atexit handlers or static destructors, which belong to
    // the parent's test run.
    if (::write(report_fd, &done, 1) != 1) ::_exit(3);
  }
}

TEST_F(StoreTest, AWriterKilledMidwayLeavesAWholeStore) {
  for (int writes_before_kill : {1, 3, 7, 12}) {
    SCOPED_TRACE(writes_before_kill);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      WriteForEver(path_, report[1]);
    }
    ::close(report[1]);
    for (int seen = 0; seen < writes_before_kill;) {
      char done;
      // The parent has closed its write end, so a child that dies early gives end of file and a
      // failed assertion instead of an endless wait.
      ASSERT_EQ(::read(report[0], &done, 1), 1);
      ++seen;
    }
    // The child has gone on writing since its last report, so the kill may strike at any step of a
    // later change.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(report[0]);

    // The store parses and holds at least the writes the child reported, whole.
    Store store(path_);
    Hive hive = store.Load();
    for (int i = 0; i < std::min(writes_before_kill, 8); ++i) {
      EXPECT_NE(hive.Find("Writer\\" + std::to_string(i)), nullptr) << i;
    }
    // The dead writer's lock went with it.
    store.WriteEntry("After", "", "kill");
    EXPECT_EQ(store.ReadDefault("After"), "kill");
  }
}

TEST_F(StoreTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWritesEach = 30;
  pid_t children[2];
  for (int writer = 0; writer < 2; ++writer) {
    children[writer] = ::fork();
    ASSERT_GE(children[writer], 0);
    if (children[writer] == 0) {
      Store store(path_);
      int failures = 0;
      for (int i = 0; i < kWritesEach; ++i) {
        // Names such as 0_7 and 1_7 keep the writers' entries apart, so one missing at the end
        // means that one process overwrote the other's change.
        const std::string n = std::to_string(writer) + "_" + std::to_string(i);
        try {
          store.WriteEntry("Shared\\Key" + n, "", n);
          store.WriteEntry("Shared", "Value" + n, n);
        } catch (...) {
          // A gtest failure in the child would not reach the parent's results, so failures travel
          // in the exit code.
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Hive hive = Store(path_).Load();
  const Key* shared = hive.Find("Shared");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->values.size(), 2u * kWritesEach);
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kWritesEach; ++i) {
      const std::string n = std::to_string(writer) + "_" + std::to_string(i);
      EXPECT_NE(hive.Find("Shared\\Key" + n), nullptr) << n;
      EXPECT_NE(shared->FindValue("Value" + n), nullptr) << n;
    }
  }
}

TEST(StorePathTest, ComesFromTheSettingsFolderOrTheDefault) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"[registry]\nStore = reg/store.db\n", "/etc/pro_dorva/reg/store.db"},
      {"[Registry]\nstore = /srv/reg.db\n", "/srv/reg.db"},
      {"[other]\nx = 1\n", kDefaultStorePath},
  };
  for (const auto& c : cases) {
    // The second argument supplies the folder for relative paths: reg/store.db becomes
    // /etc/pro_dorva/reg/store.db, while /srv/reg.db is kept. The second row also shows that
    // section and key names ignore case.
    auto settings = settings::Settings::Parse(c.text, "/etc/pro_dorva/pro_dorva.ini");
    EXPECT_EQ(StorePath(settings), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace registry
