/*
 * Runs the whole command in-process through RunDorvaReg and checks its exit status, output and
 * error text. The fixture fills a store file in a temporary folder through registry::Store, and
 * Reg points the command at that file, so both sides meet only in the file. Tests that need a bare
 * command line, or the store named by the settings, call RunWith directly. Together they cover the
 * accepted forms, the listing format, protection, a corrupt store and the lookup through
 * PRO_DORVA_CONFIG.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "platform/registry/store.h"
#include "tests/support/temp_folder.h"
#include "tools/dorva-reg_command.h"

namespace dorva_reg {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kClassKey = "CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunWith(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = RunDorvaReg(args, out, err);
  return {status, out.str(), err.str()};
}

// Gives each test a fresh store with three written keys. Four entries are written, two of them to
// the class key: its default value and "Sockets".
class DorvaRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry::Store store(path_);
    store.WriteEntry(kClassKey, "", "dorva Object");
    store.WriteEntry(kClassKey, "Sockets", "1");
    store.WriteEntry(std::string(kClassKey) + "\\ProgID", "", "pro_dorva.dorva");
    store.WriteEntry("pro_dorva.dorva", "", "dorva Object");
  }
  Outcome Reg(std::vector<std::string> args) {
    // The option has to go in front, since the parser does not recognise it after the verb.
    args.insert(args.begin(), {"--store", path_});
    return RunWith(args);
  }

  testsupport::TempFolder folder_;
  // Initialised from folder_, so it must stay declared after it: members are built in declaration
  // order.
  const std::string path_ = folder_.File("registry.db");
};

TEST_F(DorvaRegTest, WrongCommandLinesShowTheUsage) {
  // The less obvious cases: "--store" alone lacks its file, "--store" with a file lacks a verb,
  // and "--store=" names an empty file. In the last case the option follows the verb, so "list"
  // gets two operands where one is the most it takes.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"list", "a", "b"},
      {"get"},
      {"get", "k", "v", "x"},
      {"protect"},
      {"unprotect", "a", "b"},
      {"remove", "k"},
      {"--store"},
      {"--store", path_},
      {"--store=", "list"},
      {"list", "--store", path_},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome run = RunWith(args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_THAT(run.err, StartsWith("usage: dorva-reg"));
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(RunWith({"--help"}).status, kExitOk);
}

TEST_F(DorvaRegTest, ListAndGetShowTheStore) {
  Outcome all = Reg({"list"});
  EXPECT_EQ(all.status, kExitOk);
  // "CLSID" was not written by SetUp, yet it is listed as the parent of the class key, with no
  // values below it.
  EXPECT_EQ(all.out,
            "key \"CLSID\"\n"
            "key \"CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}\"\n"
            "  default \"dorva Object\"\n"
            "  value \"Sockets\" \"1\"\n"
            "key \"CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}\\ProgID\"\n"
            "  default \"pro_dorva.dorva\"\n"
            "key \"pro_dorva.dorva\"\n"
            "  default \"dorva Object\"\n");
  // The lower-case path must find the key, and the output must show the case in which it was
  // written.
  Outcome under = Reg({"list", "clsid\\{8de4b621-7e76-4f82-9ddf-44c24d6d850d}\\progid"});
  EXPECT_EQ(under.out,
            "key \"CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}\\ProgID\"\n"
            "  default \"pro_dorva.dorva\"\n");

  // Here err is a part of the expected error line, and an empty err means that nothing may be
  // written there. "CLSID" exists without a default value, so its message differs from that for
  // the absent "AppID". The last key has two backslashes in a row, and its refusal comes from the
  // store, not from the command's own checks.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"get", kClassKey}, kExitOk, "dorva Object\n", ""},
      {{"get", kClassKey, "SOCKETS"}, kExitOk, "1\n", ""},
      {{"get", kClassKey, "Web"}, kExitError, "", "has no value 'Web'"},
      {{"get", "CLSID"}, kExitError, "", "has no default value"},
      {{"get", "AppID"}, kExitError, "", "no key 'AppID'"},
      {{"list", "AppID"}, kExitError, "", "no key 'AppID'"},
      {{"unprotect", "AppID"}, kExitError, "", "no key 'AppID'"},
      {{"protect", "bad\\\\key"}, kExitError, "", "Invalid registry key name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome run = Reg(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_THAT(run.err, StartsWith("dorva-reg: "));
      EXPECT_THAT(run.err, HasSubstr(c.err));
      // The first line end must also be the last character, which proves that there is exactly one
      // line.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);  // one line
    }
  }
}

TEST_F(DorvaRegTest, ProtectRefusesTheRegistrationEntryUntilUnprotected) {
  const std::string local_server = std::string(kClassKey) + "\\LocalServer32";
  // Made before the command changes the file and used throughout, so the test also shows that an
  // open Store notices protection set and lifted through another one.
  registry::Store store(path_);
  EXPECT_EQ(Reg({"protect", kClassKey}).status, kExitOk);
  EXPECT_THAT(Reg({"list", kClassKey}).out, HasSubstr("\"\n  protected\n"));
  // The key written is a child of the protected one, so protection must reach below the key it was
  // set on.
  EXPECT_THROW(store.WriteEntry(local_server, "", "/usr/bin/pro_dorva"),
               com::EOleRegistrationError);
  EXPECT_EQ(Reg({"unprotect", kClassKey}).status, kExitOk);
  // The same write as the refused one; an exception here would fail the test.
  store.WriteEntry(local_server, "", "/usr/bin/pro_dorva");
  EXPECT_EQ(Reg({"get", local_server}).out, "/usr/bin/pro_dorva\n");

  // Protecting a key that does not exist yet refuses its first write.
  EXPECT_EQ(Reg({"protect", "AppID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}"}).status, kExitOk);
  EXPECT_THROW(store.WriteEntry("AppID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}", "", "x"),
               com::EOleRegistrationError);
}

TEST_F(DorvaRegTest, ACorruptStoreIsOneLineNamingTheFileAndLine) {
  testsupport::WriteFile(path_, "pro_dorva-registry 1\nkey \"A\"\n  colour \"red\"\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, std::vector<std::string>{"get", "A"}}) {
    Outcome run = Reg(args);
    EXPECT_EQ(run.status, kExitError);
    EXPECT_EQ(run.err,
              "dorva-reg: Registry store " + path_ + ", line 3: unknown line beginning 'colour'\n");
  }
}

TEST_F(DorvaRegTest, WithoutStoreOptionTheSettingsNameTheStore) {
  const std::string settings_file = folder_.File("pro_dorva.ini");
  // The store name is relative; the get below succeeds only if it leads to the fixture's
  // registry.db, beside the settings file.
  testsupport::WriteFile(settings_file, "[registry]\nStore = registry.db\n");
  ASSERT_EQ(::setenv("PRO_DORVA_CONFIG", settings_file.c_str(), 1), 0);
  Outcome run = RunWith({"get", "pro_dorva.dorva"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.out, "dorva Object\n");

  // A settings file that is named but absent must be an error, not a silent fall back to the
  // defaults.
  ASSERT_EQ(::setenv("PRO_DORVA_CONFIG", folder_.File("missing.ini").c_str(), 1), 0);
  run = RunWith({"list"});
  EXPECT_EQ(run.status, kExitError);
  EXPECT_THAT(run.err, StartsWith("dorva-reg: "));
  ::unsetenv("PRO_DORVA_CONFIG");
}

}  // namespace
}  // namespace dorva_reg
