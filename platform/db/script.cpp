// Database creation and scripts.
#include "platform/db/script.h"

#include <firebird/Interface.h>

#include "platform/com/exception.h"
#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/db/sql_lexer.h"
#include "platform/db/sql_params.h"

namespace db {
namespace {

bool IsCommit(const std::string& statement) {
  std::string words;
  // Dropping all blanks lets "commit", "COMMIT WORK" and a form split over lines compare equal to
  // the two words below.
  for (char c : statement)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') words.push_back(c);
  return SameName(words, "COMMIT") || SameName(words, "COMMITWORK");
}

}  // namespace

void CreateDatabase(const std::string& server_name, const CreateOptions& options) {
  const EngineStart engine_start;
  Firebird::IMaster* master = Firebird::fb_get_master_interface();
  Firebird::IStatus* raw = master->getStatus();
  Firebird::CheckStatusWrapper status(raw);
  auto failed = [&] { return (raw->getState() & Firebird::IStatus::STATE_ERRORS) != 0; };
  // Never returns. The message is formatted before raw is disposed, since the error lives in it,
  // and neither raw nor status may be used afterwards.
  auto fail = [&] {
    char text[1024];
    unsigned length = master->getUtilInterface()->formatStatus(text, sizeof text, raw);
    // Clamped to the buffer, in case the reported length exceeds what was stored.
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
  // The parameter buffer belongs to dpb, so it is disposed only after createDatabase has read it.
  // Both releases come before the check, so they happen on success and failure alike; the error
  // stays in status.
  dpb->dispose();
  provider->release();
  if (failed()) fail();
  // A successful detach also releases the attachment; only after a failed one is the release left
  // to the caller.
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
  bool has_statement = false;  // the piece since the last ";" holds more than blanks and comments
  while (pos < script.size()) {
    const SqlToken token = SqlTokenAt(script, pos);
    // Tokens follow each other without gaps, so pos is always the end of the text read so far. A
    // ";" inside a literal or comment is part of that longer token and does not split.
    pos += token.text.size();
    if (token.kind == SqlTokenKind::kSymbol && token.text == ";") {
      // The piece ends before the ";": for "a; b;" the first has start 0 and pos 2, giving "a",
      // and the second start 2 and pos 5, giving " b" with its leading blank.
      if (has_statement) statements.emplace_back(script.substr(start, pos - 1 - start));
      start = pos;
      has_statement = false;
    } else if (token.kind != SqlTokenKind::kBlank && token.kind != SqlTokenKind::kComment) {
      has_statement = true;
    }
  }
  // The last statement needs no closing ";".
  if (has_statement) statements.emplace_back(script.substr(start));
  return statements;
}

void RunScript(TDatabase& database, std::string_view script) {
  TQuery query("script", database);
  int ordinal = 0;
  for (const std::string& statement : SplitStatements(script)) {
    // Counted before the COMMIT test, so a skipped COMMIT takes a number too: in "insert ...;
    // commit; update ..." a failing update is reported as Statement 3. Pieces that SplitStatements
    // left out take none.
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
  // Names in the catalog are padded with blanks, hence the trim; a NULL system flag counts as the
  // database's own index.
  indexes.SetSQL(
      "select trim(rdb$index_name) as name from rdb$indices "
      "where coalesce(rdb$system_flag, 0) = 0 order by rdb$index_name");
  // Fetched whole, so the names stay readable while the loop runs and commits other statements.
  indexes.Open();
  TQuery statistics("statistics", database);
  for (; !indexes.Eof(); indexes.Next()) {
    // The name comes from the catalog; written as a quoted identifier it is taken as it stands.
    std::string name = indexes.FieldAsString("name");
    std::string quoted = "\"";
    // Doubling the inner quotes turns the name a"b into "a""b". An identifier can't be passed as a
    // parameter, so each index needs a statement text of its own.
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    statistics.SetSQL("set statistics index " + quoted);
    statistics.ExecSQL();
  }
}

}  // namespace db
