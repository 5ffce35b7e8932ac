// The connection settings of a module and the lazily opened connection.
#include "platform/db/database.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/com/exception.h"
#include "platform/db/connection.h"
#include "platform/db/session.h"
#include "platform/db/sql_params.h"
#include "platform/settings/settings.h"

namespace db {
namespace {

constexpr const char* kDriverLine = "DRIVER";
constexpr const char* kFirebirdDriver = "FIREBIRD";
constexpr const char* kPasswordFileLine = "PASSWORD FILE";
constexpr const char* kPasswordLine = "PASSWORD";
// The lines that the connection reads.
constexpr const char* kOpenModeLine = "OPEN MODE";
constexpr const char* kMaxRowsLine = "MAX ROWS";
constexpr const char* kWaitOnLocksLine = "WAIT ON LOCKS";
constexpr const char* kRoleNameLine = "ROLE NAME";

constexpr const char* kPasswordFileText = ": the password file ";
constexpr const char* kCannotBeReadText = " cannot be read";
constexpr const char* kNoTransactionText = ": no transaction is active";

// The module's connection lines in their order, with their defaults. PASSWORD has no default
// and is never one of these lines: it comes from a file or the environment.
const std::pair<const char*, const char*> kConnectionDefaults[] = {
    {kServerNameLine, "/var/lib/pro_dorva/kasmora.fdb"},
    {kUserNameLine, "sysdba"},
    {kOpenModeLine, "READ/WRITE"},
    {"SCHEMA CACHE SIZE", "8"},
    {"LANGDRIVER", ""},
    {"SQLQRYMODE", ""},
    {"SQLPASSTHRU MODE", "SHARED AUTOCOMMIT"},
    {"SCHEMA CACHE TIME", "-1"},
    {kMaxRowsLine, "-1"},
    {"BATCH COUNT", "200"},
    {"ENABLE SCHEMA CACHE", "FALSE"},
    {"SCHEMA CACHE DIR", ""},
    {"ENABLE BCD", "FALSE"},
    {"BLOBS TO CACHE", "64"},
    {"BLOB SIZE", "32"},
    {kWaitOnLocksLine, "FALSE"},
    {"COMMIT RETAIN", "FALSE"},
    {kRoleNameLine, ""},
};

// The page buffers a connection asks for: the ledger recomputation runs several times faster
// with 20,000 pages cached than with the engine's default 2,048.
constexpr const char* kDefaultNumBuffers = "20000";

// A statement longer than the limit, with its length and the limit in place of the %zu.
constexpr const char* kStatementTooLong =
    "The statement text of %zu bytes is longer than the %zu bytes the server accepts";
constexpr std::size_t kLeastMaxStatementBytes = 1024;
// Beyond this the engine's time for the deepest texts grows past minutes, and a thread's stack
// past what was measured.
constexpr std::size_t kMostMaxStatementBytes = 128 * 1024;
// The engine's deepest texts are chains of one short operator: a chain of "||1" costs it about
// 1.2 KiB of stack per link, some 430 bytes per byte of text (9.5 MiB for 24 KiB, 28 MiB for
// 64 KiB, where a thread's default 8 MiB ends the process), a chain of "+1" 185 bytes and one of
// " and 1=1" 40. A thread gets 640 bytes per byte of the limit and a base for the calls around
// the engine's.
constexpr std::size_t kEngineStackBaseBytes = 4 * 1024 * 1024;
constexpr std::size_t kEngineStackBytesPerTextByte = 640;

bool IsTrue(const std::string& value) { return SameName(value, "TRUE"); }

const std::string* FindLine(const std::vector<std::pair<std::string, std::string>>& lines,
                            const std::string& name) {
  for (const auto& [key, value] : lines)
    if (SameName(key, name)) return &value;
  return nullptr;
}

int ParseCount(const std::string& component, const std::string& name, const std::string& value) {
  char* end = nullptr;
  long n = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || n < -1 || n > 100000000)
    throw com::EDatabaseError(component + ": " + name + " is not a valid number: " + value);
  return static_cast<int>(n);
}

}  // namespace

std::size_t MaxStatementBytes(const settings::Settings& settings) {
  const long long value = settings.GetInt("server", "MaxStatementBytes",
                                          static_cast<long long>(kDefaultMaxStatementBytes));
  if (value < static_cast<long long>(kLeastMaxStatementBytes) ||
      value > static_cast<long long>(kMostMaxStatementBytes)) {
    throw settings::SettingsError("[server] MaxStatementBytes in '" + settings.Path() +
                                  "' must lie between " + std::to_string(kLeastMaxStatementBytes) +
                                  " and " + std::to_string(kMostMaxStatementBytes));
  }
  return static_cast<std::size_t>(value);
}

std::size_t EngineStackBytes(std::size_t max_statement_bytes) {
  return kEngineStackBaseBytes + max_statement_bytes * kEngineStackBytesPerTextByte;
}

TDatabase::TDatabase(std::string component_name) : name_(std::move(component_name)) {
  for (const auto& [key, value] : kConnectionDefaults) Params.emplace_back(key, value);
  driver_ = kFirebirdDriver;
  for (const auto& [key, value] : kConnectionDefaults) alias_lines_.emplace_back(key, value);
  alias_lines_.emplace_back(kNumBuffersLine, kDefaultNumBuffers);
}

TDatabase::~TDatabase() {
  Close();
  if (session_) session_->Detach(this);
}

void TDatabase::SetSession(TSession* session) {
  if (session_ == session) return;
  Close();
  if (session_) session_->Detach(this);
  session_ = session;
  if (session_) session_->Attach(this);
}

void TDatabase::ConfigureFrom(const settings::Settings& settings) {
  // The alias: its driver and the lines it knows. Without a section of its own the alias is the
  // Firebird driver with its default lines.
  if (settings.HasSection(AliasName)) {
    alias_lines_.clear();
    driver_ = kFirebirdDriver;
    for (const settings::Entry& entry : settings.Section(AliasName)) {
      if (SameName(entry.key, kDriverLine)) {
        driver_ = entry.value;
      } else {
        alias_lines_.emplace_back(entry.key, entry.value);
      }
    }
  }
  // The module's lines: the table's lines in their order, each replaced by the section's line
  // of the same name, then the section's further lines in file order.
  std::vector<settings::Entry> module = settings.Section(name_);
  for (auto& [key, value] : Params) {
    for (const settings::Entry& entry : module)
      if (SameName(entry.key, key)) value = entry.value;
  }
  max_statement_bytes_ = MaxStatementBytes(settings);
  password_file_.clear();
  password_in_settings_ = false;
  for (const settings::Entry& entry : module) {
    if (SameName(entry.key, kPasswordFileLine)) {
      password_file_ = settings.GetPath(name_, kPasswordFileLine, "");
    } else if (SameName(entry.key, kPasswordLine)) {
      password_in_settings_ = true;
    } else if (!FindLine(Params, entry.key)) {
      Params.emplace_back(entry.key, entry.value);
    }
  }
}

std::string TDatabase::EffectiveParam(const std::string& name) const {
  const std::string* alias_value = FindLine(alias_lines_, name);
  if (!alias_value) return {};
  const std::string* module_value = FindLine(Params, name);
  return module_value ? *module_value : *alias_value;
}

bool TDatabase::ReadPassword(std::string* password) const {
  if (password_in_settings_) {
    throw com::EDatabaseError(name_ +
                              ": a PASSWORD line is not read from the settings file; name a "
                              "PASSWORD FILE or set " +
                              kPasswordVariable);
  }
  if (!password_file_.empty()) {
    struct stat info;
    if (stat(password_file_.c_str(), &info) != 0)
      throw com::EDatabaseError(name_ + kPasswordFileText + password_file_ + kCannotBeReadText);
    if (info.st_mode & (S_IRWXG | S_IRWXO))
      throw com::EDatabaseError(name_ + kPasswordFileText + password_file_ +
                                " may be read by others; it must be readable by its owner only");
    std::ifstream in(password_file_, std::ios::binary);
    if (!in || !std::getline(in, *password))
      throw com::EDatabaseError(name_ + kPasswordFileText + password_file_ + kCannotBeReadText);
    if (!password->empty() && password->back() == '\r') password->pop_back();
    return true;
  }
  if (const char* value = std::getenv(kPasswordVariable); value && *value) {
    *password = value;
    return true;
  }
  return false;
}

void TDatabase::Open() {
  if (connection_) return;
  if (session_ && !session_->Active()) session_->Start();
  if (!SameName(driver_, kFirebirdDriver))
    throw com::EDatabaseError(name_ + ": unknown driver " + driver_ + " for alias " + AliasName);
  ConnectParams params;
  params.server_name = EffectiveParam(kServerNameLine);
  if (params.server_name.empty())
    throw com::EDatabaseError(name_ + ": the alias " + AliasName + " gives no " + kServerNameLine);
  params.user_name = EffectiveParam(kUserNameLine);
  params.role_name = EffectiveParam(kRoleNameLine);
  params.wait_on_locks = IsTrue(EffectiveParam(kWaitOnLocksLine));
  params.read_only = SameName(EffectiveParam(kOpenModeLine), "READ ONLY");
  if (std::string rows = EffectiveParam(kMaxRowsLine); !rows.empty())
    params.max_rows = ParseCount(name_, kMaxRowsLine, rows);
  if (std::string buffers = EffectiveParam(kNumBuffersLine); !buffers.empty())
    params.num_buffers = ParseCount(name_, kNumBuffersLine, buffers);
  params.has_password = ReadPassword(&params.password);
  try {
    connection_ = std::make_unique<Connection>(params);
    connection_->KeepWriter(retained_commits_);
  } catch (...) {
    params.password.assign(params.password.size(), '\0');
    throw;
  }
  params.password.assign(params.password.size(), '\0');
}

void TDatabase::Close() { connection_.reset(); }

bool TDatabase::Connected() const { return connection_ != nullptr; }

void TDatabase::StartTransaction() {
  Open();
  connection_->StartTransaction();
}

void TDatabase::Commit() {
  if (!connection_) throw com::EDatabaseError(name_ + kNoTransactionText);
  connection_->Commit();
}

void TDatabase::Rollback() {
  if (!connection_) throw com::EDatabaseError(name_ + kNoTransactionText);
  connection_->Rollback();
}

bool TDatabase::InTransaction() const { return connection_ && connection_->InTransaction(); }

void TDatabase::Run(const std::string& component, const ConvertedSql& sql,
                    const std::vector<Value>& args, bool want_rows, bool on_demand,
                    QueryResult* out) {
  if (sql.text.size() > max_statement_bytes_) {
    char message[160];
    std::snprintf(message, sizeof message, kStatementTooLong, sql.text.size(),
                  max_statement_bytes_);
    throw com::EDatabaseError(component + ": " + message);
  }
  Open();
  try {
    connection_->Run(component, sql.text, args, want_rows, on_demand, out, &prepare_count_,
                     sql.places);
  } catch (...) {
    // A lost connection is dropped, so the next statement connects again.
    if (connection_->Broken()) connection_.reset();
    throw;
  }
}

bool TDatabase::FetchMore(QueryResult* out, bool all) {
  // A pending result always has its connection: closing the connection completes it.
  try {
    return connection_->FetchMore(out, all, &prepare_count_);
  } catch (...) {
    if (connection_->Broken()) connection_.reset();
    throw;
  }
}

void TDatabase::Discard(QueryResult* out) noexcept { connection_->Discard(out); }

std::shared_ptr<const ConvertedSql> TDatabase::Converted(const std::string& text) {
  constexpr size_t kMaxConvertedTexts = 256;
  if (auto found = converted_.find(text); found != converted_.end()) return found->second;
  if (converted_.size() >= kMaxConvertedTexts) converted_.clear();
  auto converted = std::make_shared<const ConvertedSql>(ConvertParams(text));
  converted_.emplace(text, converted);
  return converted;
}

RetainedCommits::RetainedCommits(TDatabase& database) : database_(database) {
  database_.retained_commits_ = true;
  if (database_.connection_) database_.connection_->KeepWriter(true);
}

RetainedCommits::~RetainedCommits() {
  database_.retained_commits_ = false;
  if (database_.connection_) database_.connection_->KeepWriter(false);
}

std::vector<std::string> PrimaryKeyColumns(TDatabase& database, const std::string& table) {
  database.Open();
  try {
    return database.connection_->PrimaryKey(table);
  } catch (...) {
    if (database.connection_->Broken()) database.connection_.reset();
    throw;
  }
}

}  // namespace db
