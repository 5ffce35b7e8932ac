// TQuery: a working query of a remote data module. Its statement text is written with ":name"
// parameters; Open runs it, fetches the whole result into memory and commits (outside an
// explicit transaction), so the result stays readable after the commit and RecordCount is exact.
// A plain select may instead be opened to fetch on demand: Open fetches its first row, Next
// fetches further rows as it moves (every row stays in memory, so First and re-reading work),
// and its cursor, in the connection's read-only read-committed transaction, ends with the last
// row, at Close, or when the connection closes (which fetches the rest first). RecordCount
// fetches the rest and is exact.
// Columns are read by name without regard to case; NULL reads as "" or 0, as does any column of a
// result without rows. Errors are com::EDatabaseError whose message begins with the component
// name ("listquery1: Field 'xilja' not found").
// A query belongs to the thread of its database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/packed_rows.h"
#include "platform/db/sql_params.h"
#include "platform/db/value.h"

namespace db {

class TDatabase;

// The open cursor of a result fetched on demand (kept by the connection).
struct PendingRows;

// How Open fetches: the whole result at once, or row by row as the query moves (plain selects;
// a statement that writes, or one inside an explicit transaction, is always fetched whole), or
// the whole result kept as row bytes.
enum class FetchMode { kWhole, kOnDemand, kPacked };

struct ParamInfo {
  std::string name;
  Value value;         // NULL until bound
  bool bound = false;  // false: no value has been given since the text was set or cleared
};

// A fetched result: column descriptions and the rows, stored flat (row r, column c at
// r * fields.size() + c), or with `packed` as row bytes. While `pending` is set, the connection
// has more rows to fetch into it (and the result must stay where it is).
struct QueryResult {
  std::vector<FieldDesc> fields;
  std::vector<Value> values;
  bool packed = false;  // the rows go into packed_rows instead of values
  PackedRows packed_rows;
  int row_count = 0;
  int64_t rows_affected = 0;
  PendingRows* pending = nullptr;
  // Drops the rows (the form they are kept in stays); only for a result without a pending cursor.
  void Clear() {
    fields.clear();
    values.clear();
    packed_rows.Clear();
    row_count = 0;
    rows_affected = 0;
  }
};

class TQuery {
 public:
  TQuery(std::string component_name, TDatabase& database);
  ~TQuery();
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  const std::string& Name() const { return name_; }
  TDatabase& Database() const { return *database_; }

  // Closes the query, replaces the whole text and scans its parameters (all unbound).
  void SetSQL(const std::string& text);
  const std::string& SQL() const { return sql_; }

  // Binds by name, without regard to case; a name the text lacks raises EDatabaseError.
  void SetParam(const std::string& name, Value value);
  void SetParamText(const std::string& name, std::string text);
  std::vector<ParamInfo> Params() const { return params_; }
  // Unbinds every parameter.
  void ClearParams();

  // Runs a statement that returns rows and stands on its first row. Raises EDatabaseError for
  // an empty text ("No SQL statement available", after connecting), an unbound parameter or a
  // statement that returns no rows. With kOnDemand an engine error in a later row is raised by
  // the Next (or RecordCount) that fetches it.
  void Open(FetchMode mode = FetchMode::kWhole);
  void Close();
  bool Active() const { return active_; }
  // Runs a statement on a closed query (the query is closed first).
  void ExecSQL();
  int64_t RowsAffected() const { return result_.rows_affected; }

  void First();
  // On the last row sets Eof and stays on it.
  void Next();
  // After First (or Open), true exactly when the result has no rows.
  bool Eof() const { return eof_; }
  // The number of rows of the result (fetching the rest of an on-demand result).
  int RecordCount() const;
  // 1-based number of the current row; 0 when the result has no rows or the query is closed.
  int RecNo() const;

  std::string FieldAsString(const std::string& name) const;
  double FieldAsFloat(const std::string& name) const;
  const std::vector<FieldDesc>& Fields() const { return result_.fields; }
  // The current row's value of column `index`; NULL on a result without rows.
  const Value& FieldValue(size_t index) const;
  // Index of the named column; raises the missing-field error.
  size_t FieldIndex(const std::string& name) const;
  // The rows of an open result kept as row bytes (FetchMode::kPacked), else null; row r of the
  // result is row r - 1 of RecNo.
  const PackedRows* Packed() const {
    return active_ && result_.packed ? &result_.packed_rows : nullptr;
  }
  // Moves on by `rows` rows as that many calls of Next would.
  void MoveBy(int rows);

 private:
  void Run(bool want_rows, FetchMode mode);

  std::string name_;
  TDatabase* database_;
  std::string sql_;
  std::shared_ptr<const ConvertedSql> converted_;  // the positional form of sql_
  std::vector<ParamInfo> params_;                  // one per distinct name, in order of first use
  std::vector<Value> args_;                        // one per "?", reused between runs
  // Mutable: counting the rows of an on-demand result fetches them.
  mutable QueryResult result_;
  // The values of row current_row_ of a packed result, read when a field of it is first asked.
  mutable std::vector<Value> current_;
  mutable int current_row_ = -1;
  bool active_ = false;
  bool eof_ = true;
  int row_ = 0;
};

// Text and number forms of a field value, as the working query reads them.
std::string ValueAsString(const Value& value);
double ValueAsFloat(const Value& value);

// Refuses a text that holds a NUL character where the rest of it would be lost: the engine takes
// a statement text as a C string (so "... where ilja = 'x'<NUL> and seq = 1" would run as
// "... where ilja = 'x'"), a number or date column takes a text up to its first NUL, and a date
// or name that goes on past a NUL is not the text it seems to be. Raises EDatabaseError "<what>
// holds a NUL character at offset N" followed by `rest`, so the text is refused whole before
// anything runs.
void RefuseNul(std::string_view text, std::string_view what, std::string_view rest = {});

}  // namespace db
