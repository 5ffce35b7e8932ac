// Database creation and scripts.
#include "platform/db/script.h"

#include <firebird/Interface.h>

#include "platform/com/exception.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/db/sql_params.h"

namespace db {
namespace {

bool OnlyBlanksAndComments(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++pos;
    } else if (text.substr(pos, 2) == "--") {
      pos = text.find('\n', pos);
      if (pos == std::string_view::npos) return true;
    } else if (text.substr(pos, 2) == "/*") {
      pos = text.find("*/", pos + 2);
      if (pos == std::string_view::npos) return true;
      pos += 2;
    } else {
      return false;
    }
  }
  return true;
}

bool IsCommit(const std::string& statement) {
  std::string words;
  for (char c : statement)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') words.push_back(c);
  return SameName(words, "COMMIT") || SameName(words, "COMMITWORK");
}

}  // namespace

void CreateDatabase(const std::string& server_name, const CreateOptions& options) {
  Firebird::IMaster* master = Firebird::fb_get_master_interface();
  Firebird::IStatus* raw = master->getStatus();
  Firebird::CheckStatusWrapper status(raw);
  auto failed = [&] { return (raw->getState() & Firebird::IStatus::STATE_ERRORS) != 0; };
  auto fail = [&] {
    char text[1024];
    unsigned length = master->getUtilInterface()->formatStatus(text, sizeof text, raw);
    std::string message(text, std::min<size_t>(length, sizeof text - 1));
    while (!message.empty() && message.back() == '\n') message.pop_back();
    raw->dispose();
    throw com::EDatabaseError(message);
  };
  Firebird::IXpbBuilder* dpb =
      master->getUtilInterface()->getXpbBuilder(&status, Firebird::IXpbBuilder::DPB, nullptr, 0);
  if (failed()) fail();
  dpb->insertString(&status, isc_dpb_user_name, options.user_name.c_str());
  if (options.password) dpb->insertString(&status, isc_dpb_password, options.password->c_str());
  dpb->insertInt(&status, isc_dpb_page_size, options.page_size);
  dpb->insertInt(&status, isc_dpb_sql_dialect, 3);
  dpb->insertInt(&status, isc_dpb_force_write, options.forced_writes ? 1 : 0);
  Firebird::IProvider* provider = master->getDispatcher();
  Firebird::IAttachment* attachment = nullptr;
  if (!failed())
    attachment = provider->createDatabase(&status, server_name.c_str(),
                                          dpb->getBufferLength(&status), dpb->getBuffer(&status));
  dpb->dispose();
  provider->release();
  if (failed()) fail();
  attachment->detach(&status);
  if (failed()) {
    attachment->release();
    fail();
  }
  raw->dispose();
}

std::vector<std::string> SplitStatements(std::string_view script) {
  std::vector<std::string> statements;
  size_t start = 0, pos = 0;
  auto flush = [&](size_t end) {
    std::string_view piece = script.substr(start, end - start);
    if (!OnlyBlanksAndComments(piece)) statements.emplace_back(piece);
  };
  while (pos < script.size()) {
    const char c = script[pos];
    size_t end = std::string_view::npos;
    if (c == '\'' || c == '"') {
      end = script.find(c, pos + 1);
      pos = end == std::string_view::npos ? script.size() : end + 1;
    } else if (script.substr(pos, 2) == "--") {
      end = script.find('\n', pos);
      pos = end == std::string_view::npos ? script.size() : end + 1;
    } else if (script.substr(pos, 2) == "/*") {
      end = script.find("*/", pos + 2);
      pos = end == std::string_view::npos ? script.size() : end + 2;
    } else if (c == ';') {
      flush(pos);
      start = ++pos;
    } else {
      ++pos;
    }
  }
  flush(script.size());
  return statements;
}

void RunScript(TDatabase& database, std::string_view script) {
  TQuery query("script", database);
  int ordinal = 0;
  for (const std::string& statement : SplitStatements(script)) {
    ++ordinal;
    if (IsCommit(statement)) continue;
    query.SetSQL(statement);
    try {
      query.ExecSQL();
    } catch (const com::EDatabaseError& e) {
      throw com::EDatabaseError("Statement " + std::to_string(ordinal) + ": " + e.Message());
    }
  }
}

void RecomputeIndexStatistics(TDatabase& database) {
  TQuery indexes("indexes", database);
  indexes.SetSQL(
      "select trim(rdb$index_name) as name from rdb$indices "
      "where coalesce(rdb$system_flag, 0) = 0 order by rdb$index_name");
  indexes.Open();
  TQuery statistics("statistics", database);
  for (; !indexes.Eof(); indexes.Next()) {
    // The name comes from the catalog; written as a quoted identifier it is taken as it stands.
    std::string name = indexes.FieldAsString("name");
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    statistics.SetSQL("set statistics index " + quoted);
    statistics.ExecSQL();
  }
}

}  // namespace db
