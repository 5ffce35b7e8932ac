/*
 * Checks the registration of type libraries by the keys and values that end up in a store file in
 * a temporary folder. Library supplies a valid record that the tests alter, and Entries turns a
 * store into an ordered list for comparison. The tests cover the exact layout and its repetition,
 * removal beside other versions and locales, and the result codes of failed calls.
 */
#include "platform/registry/typelib_reg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace registry {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

constexpr com::GUID kLibId = {
    0x89F90985, 0x7531, 0x4A22, {0x87, 0xA6, 0x32, 0x76, 0x29, 0xE2, 0x2A, 0x3F}};
// The text form of kLibId; the two must change together, since expected paths are built from this
// one.
constexpr const char* kLibKey = "TypeLib\\{89F90985-7531-4A22-87A6-327629E22A3F}";

TypeLibAttributes Library(std::uint16_t major, std::uint16_t minor, std::uint32_t lcid) {
  TypeLibAttributes library;
  library.libid = kLibId;
  library.major_version = major;
  library.minor_version = minor;
  library.lcid = lcid;
  library.name = "pro_dorva";
  library.help_string = "pro_dorva Library";
  library.path = "/opt/pro dorva/bin/pro_dorva";
  library.help_dir = "/opt/pro dorva/bin/";
  return library;
}

// Every key of the store with its default value ("-" when it has none).
std::vector<std::pair<std::string, std::string>> Entries(const Store& store) {
  std::vector<std::pair<std::string, std::string>> entries;
  // Holds the keys that the pointers below refer to, so it has to outlive the loop.
  const Hive hive = store.Load();
  for (const Key* key : hive.Keys()) {
    const NamedValue* value = key->FindValue("");
    entries.emplace_back(key->path, value == nullptr ? "-" : value->text);
  }
  return entries;
}

class TypeLibRegTest : public ::testing::Test {
 protected:
  // Declared before store_, whose initialiser asks it for the file's path.
  testsupport::TempFolder folder_;
  Store store_{folder_.File("registry.db")};
};

TEST_F(TypeLibRegTest, RegisterWritesTheLibraryKeysAndTwiceLeavesTheSameStore) {
  ASSERT_EQ(RegisterTypeLib(store_, Library(1, 0, 0)), com::S_OK);
  const std::string v = std::string(kLibKey) + "\\1.0";
  EXPECT_THAT(
      Entries(store_),
      ElementsAre(Pair("TypeLib", "-"), Pair(kLibKey, "-"), Pair(v, "pro_dorva Library"),
                  Pair(v + "\\0", "-"), Pair(v + "\\0\\win32", "/opt/pro dorva/bin/pro_dorva"),
                  Pair(v + "\\FLAGS", "0"), Pair(v + "\\HELPDIR", "/opt/pro dorva/bin/")));
  const std::string first = testsupport::ReadFile(store_.Path());
  ASSERT_EQ(RegisterTypeLib(store_, Library(1, 0, 0)), com::S_OK);
  EXPECT_EQ(testsupport::ReadFile(store_.Path()), first);

  // Versions and locales are hexadecimal; a library without a help string shows its name.
  TypeLibAttributes other = Library(10, 11, 0x409);
  other.help_string.clear();
  other.syskind = SYS_WIN64;
  ASSERT_EQ(RegisterTypeLib(store_, other), com::S_OK);
  // Major 10 and minor 11 give a.b, and locale 0x409 gives 409 in the next check.
  EXPECT_EQ(store_.ReadDefault(std::string(kLibKey) + "\\a.b"), "pro_dorva");
  EXPECT_EQ(store_.ReadDefault(std::string(kLibKey) + "\\a.b\\409\\win64"),
            "/opt/pro dorva/bin/pro_dorva");
}

TEST_F(TypeLibRegTest, UnregisterRemovesOnlyWhatNothingElseNeeds) {
  struct Case {
    const char* name;
    std::vector<TypeLibAttributes> others;  // registered besides version 1.0, locale 0
    std::vector<std::string> left;          // keys left under the library key afterwards
  } cases[] = {
      {"alone", {}, {}},
      {"another version",
       {Library(2, 0, 0)},
       {"2.0", "2.0\\0", "2.0\\0\\win32", "2.0\\FLAGS", "2.0\\HELPDIR"}},
      {"another locale",
       {Library(1, 0, 0x412)},
       {"1.0", "1.0\\412", "1.0\\412\\win32", "1.0\\FLAGS", "1.0\\HELPDIR"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each row, since the fixture's store would carry keys from one row
    // into the next.
    testsupport::TempFolder folder;
    Store store(folder.File("registry.db"));
    ASSERT_EQ(RegisterTypeLib(store, Library(1, 0, 0)), com::S_OK);
    for (const auto& other : c.others) ASSERT_EQ(RegisterTypeLib(store, other), com::S_OK);
    EXPECT_EQ(UnRegisterTypeLib(store, kLibId, 1, 0, 0, SYS_WIN32), com::S_OK);

    // The TypeLib root outlives even the last library: removal stops at the library key, which is
    // expected only while something is left under it.
    std::vector<std::string> expected = {"TypeLib"};
    if (!c.left.empty()) expected.push_back(kLibKey);
    for (const auto& rest : c.left) expected.push_back(std::string(kLibKey) + "\\" + rest);
    std::vector<std::string> paths;
    const Hive hive = store.Load();
    for (const Key* key : hive.Keys()) paths.push_back(key->path);
    EXPECT_EQ(paths, expected);
  }
}

TEST_F(TypeLibRegTest, FailuresAreReported) {
  // No store file exists yet; it loads as an empty tree, in which the version is not found.
  EXPECT_EQ(UnRegisterTypeLib(store_, kLibId, 1, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);

  TypeLibAttributes no_path = Library(1, 0, 0);
  no_path.path.clear();
  EXPECT_EQ(RegisterTypeLib(store_, no_path), com::E_INVALIDARG);

  // Protecting the locale key creates it. The version, FLAGS and HELPDIR entries are then written,
  // and the win32 entry below the protected key is refused.
  store_.Protect(std::string(kLibKey) + "\\1.0\\0");
  EXPECT_EQ(RegisterTypeLib(store_, Library(1, 0, 0)), TYPE_E_REGISTRYACCESS);
  // The entries before the refused one stay, as with any registration.
  EXPECT_EQ(store_.ReadDefault(std::string(kLibKey) + "\\1.0\\HELPDIR"), "/opt/pro dorva/bin/");

  testsupport::WriteFile(store_.Path(), "garbage\n");
  EXPECT_EQ(RegisterTypeLib(store_, Library(1, 0, 0)), TYPE_E_REGISTRYACCESS);
  // Here the code comes from the StoreError that Load raises on the unreadable text, whereas
  // registering gets it through the registration error.
  EXPECT_EQ(UnRegisterTypeLib(store_, kLibId, 1, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);
}

}  // namespace
}  // namespace registry
