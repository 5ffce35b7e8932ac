// dorva-initdb: creates a new database file from the schema compiled into the program and,
// optionally, runs a data file of INSERT statements on it. An existing file is never touched.
//   dorva-initdb FILE [--data SQL_FILE]
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "db/schema_sql.h"
#include "platform/com/exception.h"
#include "platform/db/database.h"
#include "platform/db/script.h"

namespace {

constexpr const char* kUsage = "usage: dorva-initdb FILE [--data SQL_FILE]\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "dorva-initdb: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, data;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (file.empty() && !arg.empty() && arg[0] != '-') {
      file = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (file.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  struct stat info;
  if (stat(file.c_str(), &info) == 0) return Fail(file + " exists already; it is left as it is");
  std::string data_text;
  if (!data.empty()) {
    std::ifstream in(data, std::ios::binary);
    if (!in) return Fail("cannot read " + data);
    std::stringstream text;
    text << in.rdbuf();
    data_text = text.str();
  }
  bool created = false;
  try {
    db::CreateOptions options;
    if (const char* password = std::getenv(db::kPasswordVariable); password && *password)
      options.password = password;
    db::CreateDatabase(file, options);
    created = true;
    db::TDatabase database("initdb");
    database.Params = {{db::kServerNameLine, file},
                       {db::kUserNameLine, options.user_name},
                       {db::kNumBuffersLine, "1024"}};
    database.Open();
    db::RunScript(database, db::kSchemaSql);
    if (!data_text.empty()) db::RunScript(database, data_text);
    db::RecomputeIndexStatistics(database);
    database.Close();
  } catch (const com::Exception& e) {
    // A half-built database is removed, so that a second run starts from nothing again.
    if (created) std::remove(file.c_str());
    return Fail(file + ": " + e.Message());
  }
  return 0;
}
