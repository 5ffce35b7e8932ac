// The regional settings: the date order rule, loading from the settings file, refusal of bad
// values, the reload on SIGHUP and the consistency of one reading while another thread reloads.
#include "platform/regional/regional.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/temp_folder.h"

namespace regional {
namespace {

// The tests feed settings text to Load and check the copy that Current returns. The reload tests
// go through a real file and a real signal instead: write the file, raise SIGHUP, then call
// ReloadIfRequested, which does the reading. The last test runs Load and Current on two threads at
// once. Because the settings are global, the fixture puts the defaults back around each test.
settings::Settings Ini(const std::string& text) {
  return settings::Settings::Parse(text, "regional.ini");
}

class RegionalTest : public ::testing::Test {
 protected:
  void SetUp() override { Load(settings::Settings()); }
  void TearDown() override { Load(settings::Settings()); }
};

// Letters outside d, m, y and e are skipped: in "gg ee/MM/dd" the e decides, in "hh: dd" the d.
// The function reads no settings, so no fixture is needed.
TEST(DateOrderOfTest, FirstOfTheLettersDecides) {
  struct Case {
    const char* format;
    DateOrder order;
  };
  const Case cases[] = {
      {"yyyy-mm-dd", DateOrder::kYearMonthDay},  {"YYYY/MM/DD", DateOrder::kYearMonthDay},
      {"gg ee/MM/dd", DateOrder::kYearMonthDay}, {"dd.MM.yyyy", DateOrder::kDayMonthYear},
      {"D-m-y", DateOrder::kDayMonthYear},       {"M/d/yy", DateOrder::kMonthDayYear},
      {"mm-dd-yyyy", DateOrder::kMonthDayYear},  {"", DateOrder::kMonthDayYear},
      {"--//..", DateOrder::kMonthDayYear},      {"hh: dd", DateOrder::kDayMonthYear},
  };
  for (const Case& c : cases) EXPECT_EQ(DateOrderOf(c.format), c.order) << c.format;
}

// Section and key names match in any case, and keys of another section are ignored. Each Load
// starts from a fresh Snapshot, so no row sees values of the row before it.
TEST_F(RegionalTest, LoadTakesTheRegionalSection) {
  struct Case {
    const char* text;
    Snapshot expected;
  };
  const Case cases[] = {
      {"[other]\nDateSeparator=/\n", {"yyyy-mm-dd", '-', '.', "UTF-8", DateOrder::kYearMonthDay}},
      {"[Regional]\nshortdateformat=dd/MM/yyyy\nDATESEPARATOR=/\nDecimalSeparator=,\n"
       "CodePage=CP949\n",
       {"dd/MM/yyyy", '/', ',', "CP949", DateOrder::kDayMonthYear}},
      {"[regional]\nShortDateFormat=M.d.yy\nShortDateFormat=yy.M.d\n",
       {"yy.M.d", '-', '.', "UTF-8", DateOrder::kYearMonthDay}},  // the last line counts
  };
  for (const Case& c : cases) {
    Load(Ini(c.text));
    const Snapshot s = Current();
    EXPECT_EQ(s.short_date_format, c.expected.short_date_format) << c.text;
    EXPECT_EQ(s.date_separator, c.expected.date_separator) << c.text;
    EXPECT_EQ(s.decimal_separator, c.expected.decimal_separator) << c.text;
    EXPECT_EQ(s.code_page, c.expected.code_page) << c.text;
    EXPECT_EQ(s.order, c.expected.order) << c.text;
  }
}

TEST_F(RegionalTest, BadValuesAreRefusedAndLeaveTheSettingsAlone) {
  struct Case {
    const char* text;
    const char* names;  // the part of the message that locates the value
  };
  const Case cases[] = {
      {"[regional]\nDateSeparator=--\n", "line 2, key [regional] DateSeparator: '--'"},
      {"[regional]\n\nDecimalSeparator=\n", "line 3, key [regional] DecimalSeparator: ''"},
      {"[regional]\nCodePage=NO-SUCH-PAGE\n", "line 2, key [regional] CodePage: 'NO-SUCH-PAGE'"},
      {"[regional]\nCodePage=\n", "line 2, key [regional] CodePage: ''"},
  };
  // Both values differ from the defaults, so the checks below can tell "left unchanged" from
  // "reset to the defaults".
  Load(Ini("[regional]\nDateSeparator=.\nShortDateFormat=mm.dd.yyyy\n"));
  for (const Case& c : cases) {
    try {
      // The added format is valid and Load handles it before the separators and the code page. If
      // Load changed the current settings field by field, the order would already be
      // day-month-year when the bad value raises.
      Load(Ini(std::string(c.text) + "ShortDateFormat=dd-mm-yyyy\n"));
      ADD_FAILURE() << c.text << " was taken";
    } catch (const settings::SettingsError& e) {
      EXPECT_NE(e.Message().find("regional.ini"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.names), std::string::npos) << e.Message();
    }
    EXPECT_EQ(Current().date_separator, '.');
    EXPECT_EQ(Current().order, DateOrder::kMonthDayYear);
  }
}

class ReloadTest : public RegionalTest {
 protected:
  void Write(const std::string& text) { testsupport::WriteFile(path_, text); }

  // Must stay above path_: members are initialised in the order of declaration, and path_ is built
  // from this folder.
  testsupport::TempFolder folder_;
  const std::string path_ = folder_.File("pro_dorva.ini");
};

TEST_F(ReloadTest, SighupReadsTheFileAgainOnTheNextCall) {
  Write("[regional]\nDecimalSeparator=,\n");
  InstallReloadOnSighup(path_);
  // Installing the handler reads nothing, so the comma in the file is not yet in effect.
  EXPECT_FALSE(ReloadIfRequested());
  EXPECT_EQ(Current().decimal_separator, '.');

  // raise returns only after the handler has run, so the request is already set on the next line.
  ASSERT_EQ(raise(SIGHUP), 0);
  // The handler only asks; nothing changes until the main thread reloads.
  EXPECT_EQ(Current().decimal_separator, '.');
  EXPECT_TRUE(ReloadIfRequested());
  EXPECT_EQ(Current().decimal_separator, ',');
  // The previous call cleared the request as it took it, so one signal gives one reload.
  EXPECT_FALSE(ReloadIfRequested());

  Write("[regional]\nDecimalSeparator=.\nShortDateFormat=d/m/y\n");
  ASSERT_EQ(raise(SIGHUP), 0);
  // The request is a flag and not a counter, so two signals before a reload lead to a single one.
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_TRUE(ReloadIfRequested());
  EXPECT_FALSE(ReloadIfRequested());
  EXPECT_EQ(Current().decimal_separator, '.');
  EXPECT_EQ(Current().order, DateOrder::kDayMonthYear);
}

TEST_F(ReloadTest, ABrokenFileKeepsThePreviousSettings) {
  Write("[regional]\nDateSeparator=/\n");
  InstallReloadOnSighup(path_);
  ASSERT_EQ(raise(SIGHUP), 0);
  // Makes '/' current, which is not the default, so the checks below show that the old value
  // survived.
  ASSERT_TRUE(ReloadIfRequested());

  // The first text parses but holds a bad separator; the second has a section header that is never
  // closed. Both must fail before the current settings are replaced.
  for (const char* broken : {"[regional]\nDateSeparator=//\n", "[regional\nDateSeparator=.\n"}) {
    Write(broken);
    // ReloadIfRequested clears the request before it reads the file, so a failed reload uses it up
    // and each round needs a new signal.
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_THROW(ReloadIfRequested(), settings::SettingsError) << broken;
    EXPECT_EQ(Current().date_separator, '/') << broken;
  }
  std::filesystem::remove(path_);
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_THROW(ReloadIfRequested(), settings::SettingsError);
  EXPECT_EQ(Current().date_separator, '/');
}

TEST_F(RegionalTest, ReadersNeverSeeHalfOfAReload) {
  // The two settings differ in format, order and both separators, so a mixture of them matches
  // neither side of the reader's check.
  const settings::Settings year_first = Ini("[regional]\nShortDateFormat=yyyy-mm-dd\n");
  const settings::Settings day_first =
      Ini("[regional]\nShortDateFormat=dd/mm/yyyy\nDateSeparator=/\nDecimalSeparator=,\n");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Even rounds load the year-first settings, which equal the defaults from SetUp, so a reader
    // that starts before the first Load also sees a consistent copy.
    for (int i = 0; i < 2000; ++i) Load(i % 2 ? day_first : year_first);
    done = true;
  });
  std::thread reader([&] {
    while (!done) {
      const Snapshot s = Current();
      const bool consistent = (s.order == DateOrder::kYearMonthDay && s.date_separator == '-' &&
                               s.decimal_separator == '.' && s.short_date_format == "yyyy-mm-dd") ||
                              (s.order == DateOrder::kDayMonthYear && s.date_separator == '/' &&
                               s.decimal_separator == ',' && s.short_date_format == "dd/mm/yyyy");
      if (!consistent) {
        ADD_FAILURE() << "mixed reading: " << s.short_date_format << " " << s.date_separator;
        break;
      }
    }
  });
  // The writer sets `done` as its last step, which ends the reader's loop. Both threads use locals
  // by reference, so both must be joined before the test returns.
  writer.join();
  reader.join();
}

}  // namespace
}  // namespace regional
