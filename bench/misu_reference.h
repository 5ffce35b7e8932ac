// The references the recomputation misu_ilja is measured against, run on the same database:
// - the floor: the same statements per ledger row, inside the engine, as one EXECUTE BLOCK that
//   resets the ledger, walks the customer rows and writes each back (no client, one transaction);
//   in two forms, the statements as described per value and those the server runs;
// - the set-based form: one statement that computes every customer key's values with GROUP BY
//   and a window function for the running cover of the balances; the write-back targets (a group
//   row "000" writes into its members flagged "T", the last writer in walking order wins) are
//   applied to the ledger read in walking order.
// Both need whole-number amounts (as dorva-gen makes them): the floor writes its amounts as
// integer texts. Used by one thread.
#pragma once

#include <string>
#include <vector>

#include "bench/fb_direct.h"

namespace bench {

// The ledger as the comparison sees it: every row of r_hyunjang, its identifying columns and its
// fourteen summary columns as texts, sorted by the identifying columns.
struct LedgerRow {
  std::vector<std::string> identity;  // grcd, code, misu, kawn_sa, grcd_name, sangho
  std::vector<std::string> summary;   // sil_misukum .. mido_au, in the table's order
  bool operator<(const LedgerRow& other) const { return identity < other.identity; }
};
using Ledger = std::vector<LedgerRow>;

// The summary column names, in the table's order.
const std::vector<std::string>& SummaryColumns();

Ledger ReadLedger(FbDirect& db);

// Runs the floor on the database: the whole recomputation as of `job_date` inside the engine,
// with the statements per row that the recomputation's description gives.
void RunFloor(FbDirect& db, const std::string& job_date);
// The same with the statements the server runs per row (one over the customer's sales, one over
// its receipts, one walk of the sales for both balance ages): the difference to it is the
// server's fixed overhead.
void RunLeanFloor(FbDirect& db, const std::string& job_date);

// Computes the ledger the recomputation as of `job_date` must leave, with the set-based
// statement, from the ledger as it is now. `keys` gets the number of customer keys computed.
Ledger ComputeSetBased(FbDirect& db, const std::string& job_date, size_t* keys);

// The first differences between two ledgers (at most `limit`), as readable lines; empty when
// they agree row by row and column by column.
std::vector<std::string> Compare(const Ledger& expected, const Ledger& actual, size_t limit);

}  // namespace bench
