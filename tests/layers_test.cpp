// The layers of the folder notes, checked on the sources: every #include "…" of every source file
// names a file of a folder that the including folder may use (the table below, one row per
// folder, read from its README.md), and a header that calls itself internal to its folder is
// included from that folder only. A new folder needs its row before its first include passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Any folder at all, for the tests and the benchmarks, which stand outside the layers.
const std::string kAny = "*";

// Folder → the folders its files may include besides their own. A file belongs to the longest
// folder of the table that holds it (platform/ui/testing belongs to platform/ui).
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"platform/base", {}},
    {"platform/com", {}},
    {"platform/settings", {"platform/com"}},
    {"platform/regional", {"platform/com", "platform/settings"}},
    {"platform/db", {"platform/com", "platform/settings"}},
    {"platform/provider", {"platform/com", "platform/db", "platform/regional"}},
    {"platform/registry", {"platform/com", "platform/settings"}},
    {"platform/remoting", {"platform/com", "platform/settings"}},
    {"platform/comremoting",
     {"platform/com", "platform/remoting", "platform/registry", "platform/regional",
      "platform/settings"}},
    {"platform/ui", {"platform/com", "platform/settings"}},
    {"datamodule",
     {"platform/com", "platform/db", "platform/provider", "platform/regional",
      "platform/settings"}},
    {"remote/ids", {"platform/com"}},
    {"remote",
     {"remote/ids", "datamodule", "platform/com", "platform/db", "platform/provider",
      "platform/regional", "platform/registry", "platform/settings", "platform/ui"}},
    {"app",
     {"remote", "remote/ids", "datamodule", "platform/com", "platform/comremoting", "platform/db",
      "platform/provider", "platform/regional", "platform/registry", "platform/remoting",
      "platform/settings", "platform/ui"}},
    {"client",
     {"remote/ids", "platform/com", "platform/provider", "platform/registry", "platform/remoting",
      "platform/settings"}},
    {"tools",
     {"db", "platform/com", "platform/db", "platform/provider", "platform/regional",
      "platform/registry", "platform/settings"}},
    {"db", {}},
    {"tests", {kAny}},
    {"bench", {kAny}},
};

// The invariant check and the thread-safety annotations, which every folder may include.
const std::string kBase = "platform/base";

// A unit test beside the code it tests may also use the test support library.
const std::string kTestSupport = "tests/support";

// Headers whose own first comment calls them internal to their folder.
const std::map<std::string, std::string> kInternalHeaders = {
    {"platform/db/column_types.h", "platform/db"},
    {"platform/db/connection.h", "platform/db"},
    {"platform/db/engine.h", "platform/db"},
    {"platform/db/statements.h", "platform/db"},
};

// The row of the table that `path` (a file or folder, relative to the root) belongs to; empty
// when no row holds it.
std::string RowOf(const std::string& path) {
  std::string best;
  for (const auto& [folder, allowed] : kMayInclude) {
    const bool holds = path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                       path[folder.size()] == '/';
    if (holds && folder.size() > best.size()) best = folder;
  }
  return best;
}

bool IsTestFile(const std::string& path) {
  const std::string name = fs::path(path).stem().string();
  return name.size() > 5 && name.compare(name.size() - 5, 5, "_test") == 0;
}

struct Include {
  std::string file;  // relative to the root
  int line = 0;
  std::string target;
};

std::vector<Include> ProjectIncludes(const fs::path& root) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> includes;
  for (const char* top :
       {"app", "bench", "client", "datamodule", "db", "platform", "remote", "tests", "tools"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string text;
      for (int line = 1; std::getline(in, text); ++line) {
        std::smatch match;
        if (std::regex_search(text, match, kInclude)) includes.push_back({file, line, match[1]});
      }
    }
  }
  return includes;
}

// Why `include` breaks the layers, or empty when the folder notes allow it.
std::string Violation(const Include& include) {
  const std::string from = RowOf(include.file);
  if (from.empty()) return "its folder has no row in the table of layers";
  const std::string to = RowOf(include.target);
  if (to.empty()) return "the included file lies in no folder of the table";
  if (const auto internal = kInternalHeaders.find(include.target);
      internal != kInternalHeaders.end() && from != internal->second) {
    return include.target + " is internal to " + internal->second;
  }
  const std::set<std::string>& allowed = kMayInclude.at(from);
  if (to == from || to == kBase || allowed.count(kAny) || allowed.count(to)) return {};
  if (include.target.rfind(kTestSupport + "/", 0) == 0 && IsTestFile(include.file)) return {};
  std::string may;
  for (const std::string& folder : allowed) may += (may.empty() ? "" : ", ") + folder;
  return from + " may include only " + (may.empty() ? "its own headers" : may);
}

TEST(Layers, EveryIncludeFollowsTheFolderNotes) {
  const std::vector<Include> includes = ProjectIncludes(DORVA_SOURCE_DIR);
  ASSERT_GT(includes.size(), 100u) << "the sources were not found under " << DORVA_SOURCE_DIR;
  for (const Include& include : includes) {
    const std::string why = Violation(include);
    EXPECT_TRUE(why.empty()) << include.file << ":" << include.line << " includes "
                             << include.target << ": " << why;
  }
}

// The rule itself, on edges the notes name.
TEST(Layers, TheTableRefusesWhatTheNotesForbid) {
  const struct {
    const char* file;
    const char* target;
    bool allowed;
  } cases[] = {
      {"platform/remoting/server.cpp", "platform/com/guid.h", true},
      {"platform/db/statements.cpp", "platform/base/check.h", true},
      {"platform/base/check.h", "platform/com/guid.h", false},
      {"platform/remoting/server.cpp", "platform/registry/store.h", false},
      {"platform/comremoting/com_handler.cpp", "platform/registry/store.h", true},
      {"client/activation.cpp", "remote/ids/pro_dorva_ids.h", true},
      {"client/activation.cpp", "remote/pro_dorva_TLB.h", false},
      {"app/pro_dorva.cpp", "platform/db/database.h", true},
      {"app/pro_dorva.cpp", "platform/db/connection.h", false},
      {"platform/db/database.cpp", "platform/db/connection.h", true},
      {"datamodule/rd_md.cpp", "platform/registry/store.h", false},
      {"datamodule/rd_md_test.cpp", "tests/support/fbtest.h", true},
      {"datamodule/rd_md.cpp", "tests/support/fbtest.h", false},
      {"platform/com/variant.cpp", "platform/settings/settings.h", false},
      {"platform/ui/testing/xvfb.cpp", "platform/ui/testing/xvfb.h", true},
      {"tools/dorva-reg.cpp", "remote/registration.h", false},
      {"tests/e2e/remoting_test.cpp", "remote/pro_dorva_TLB.h", true},
      {"newfolder/a.cpp", "platform/com/guid.h", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Violation({c.file, 1, c.target}).empty(), c.allowed) << c.file << " → " << c.target;
  }
}

}  // namespace
