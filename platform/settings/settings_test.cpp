/*
 * Checks the settings parser and its typed getters on text held in memory, so no file is read.
 * Each test calls Settings::Parse with a made-up file name, which then shows up in error messages
 * and serves as the base for relative paths. Two of the tests share one sample text.
 */
#include "platform/settings/settings.h"

#include <gtest/gtest.h>

namespace settings {
namespace {

constexpr const char* kText =
    "; demo\n"
    "[kasmora]\n"
    "SERVER NAME = /data/a.fdb\n"
    "USER NAME = sysdba\n"
    "\n"
    "[Regional]\n"
    "ShortDateFormat = yyyy-mm-dd\n"
    "Port = 80x\n"
    "Headless = maybe\n";

TEST(SettingsTest, KeysAndSectionsIgnoreCaseAndKeepOrder) {
  Settings s = Settings::Parse(kText, "demo.ini");
  EXPECT_EQ(s.GetString("KASMORA", "server name", ""), "/data/a.fdb");
  auto lines = s.Section("kasmora");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].key, "SERVER NAME");
  EXPECT_EQ(lines[1].key, "USER NAME");
  EXPECT_EQ(lines[1].line, 4);
  EXPECT_EQ(s.GetString("regional", "missing", "dflt"), "dflt");
  EXPECT_FALSE(s.Get("nosection", "x").has_value());
}

TEST(SettingsTest, BadValuesNameFileLineAndKey) {
  Settings s = Settings::Parse(kText, "demo.ini");
  try {
    s.GetInt("regional", "port", 0);
    FAIL();
  } catch (const SettingsError& e) {
    // The lower-case section is the caller's spelling, while Port is the file's.
    EXPECT_STREQ(e.what(),
                 "Settings file demo.ini, line 8, key [regional] Port: '80x' is not an integer");
  }
  EXPECT_THROW(s.GetBool("regional", "headless", false), SettingsError);
  EXPECT_EQ(s.GetInt("regional", "absent", 42), 42);
}

TEST(SettingsTest, MalformedFileIsAnErrorNamingTheLine) {
  try {
    Settings::Parse("[a]\nok = 1\nthis line has no equals sign\n", "bad.ini");
    FAIL();
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(), "Settings file bad.ini, line 3: malformed line");
  }
}

TEST(SettingsTest, RelativePathsAreTakenFromTheFileFolder) {
  Settings s = Settings::Parse("[registry]\nstore = reg.db\nabs = /x/y\n", "/etc/dorva/p.ini");
  EXPECT_EQ(s.GetPath("registry", "store", ""), "/etc/dorva/reg.db");
  EXPECT_EQ(s.GetPath("registry", "abs", ""), "/x/y");
}

}  // namespace
}  // namespace settings
