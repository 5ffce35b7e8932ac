// The steps of the receivable recomputation for one customer row of the ledger r_hyunjang:
// the ledger start and the balance brought forward from last year (CalcMisuBalance,
// CalcCarryOver), the year's receipts, the outstanding balance and the bills not yet due
// (CalcMisuAmounts), and the age of a balance counted from the customer's sales (BalanceAge).
// Tdorva::misu_ilja (misu_ilja.cpp) walks the ledger and calls them for every row.
//
// Owner: the recomputation. Everything here runs on the apartment thread of the Tdorva whose
// working queries it uses; a TMisuWork belongs to one misu_ilja call and is never shared.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/db/query.h"

class Tdorva;

// What one customer row's sales and receipts give up to the job date, read with one statement
// over r_mast and one over r_ipkum instead of one statement per value. Each value is the one its
// own statement would give (the same rows, summed in the same order), NULL read as "" or 0.
struct TCustomerSums {
  // Sales of the customer selection (a group row: the group's rows flagged "G") with ilja up to
  // the job date: the earliest and latest ilja, and the sum of hap of the year text's yun.
  std::string FirstSaleDate, LastSaleDate;
  double YearSales = 0;
  // Receipts with ilja up to the job date: the latest ilja (a group row: of the rows flagged
  // "T") and the year's sum of the five amounts added within each row (a group row: the rows not
  // flagged "H").
  std::string LastReceiptDate;
  double YearReceipts = 0;
  // Receipts of the customer code itself, for the amounts: the year's sum of each amount column
  // with ilja up to the job date, and the bills (au) due on or after the job date.
  double Hyun = 0, Au = 0, Gi = 0, Hal = 0, Dea = 0;
  double BillsNotDue = 0;
};

// The working values of one misu_ilja call. JobDate is the call's date text; the others are
// those of the current customer row and are set again for every row before anything reads them.
struct TMisuWork {
  std::string JobDate;        // the call's ilja in the ANSI code page, unchanged
  std::string MisuStartDate;  // start of the receivable ledger: the first ilja of R_Misu
  double JunYearMisu = 0;     // balance brought forward into the job date's year
  double YearIpkum = 0;       // receipts of the year up to the job date
  double MisuKum = 0;         // outstanding balance, a whole number
  double MidoAu = 0;          // bills (au) whose due date is on or after the job date
  double SilMisukum = 0;      // outstanding balance plus the bills not yet due
  // The current row's sums when the walk has read them already; else CalcMisuAmounts reads them.
  const TCustomerSums* Sums = nullptr;
};

// Reads the sums of one customer row as of work.JobDate, with its two statements on `query`
// (left open on the second).
void ReadCustomerSums(db::TQuery& query, const TMisuWork& work, const std::string& grcd,
                      const std::string& code, TCustomerSums* sums);

// Checks the year of the job date, looks up the ledger start on listquery4 and has the row's
// amounts computed by CalcMisuAmounts. Raises EConvertError "'%s' is not a valid integer value"
// for a year that is not an integer text, before any statement runs.
void CalcMisuBalance(Tdorva& module, TMisuWork& work, const std::string& grcd,
                     const std::string& code);

// The carry-over rule: sets work.JunYearMisu from last year's closing in makam, from the opening
// balance in r_misu, or to 0, running its lookup (if any) on `query`. Returns whether the row has
// a balance position in the job date's year.
bool CalcCarryOver(db::TQuery& query, TMisuWork& work, const std::string& grcd,
                   const std::string& code);

// The row's amounts: JunYearMisu (through CalcCarryOver on listquery3), YearIpkum, MisuKum,
// MidoAu and SilMisukum, from work.Sums or, without them, from sums it reads on listquery3 once
// the row has a balance position. Raises EInvalidOp "Invalid floating point operation" when the
// outstanding balance does not fit a 64-bit integer.
void CalcMisuAmounts(Tdorva& module, const std::string& grcd, const std::string& code,
                     TMisuWork& work);

// The age in days of `balance`: the customer's sales up to the job date, newest first, are set
// against it; the age counts from the sale that covers it (or the oldest sale) to the job date.
// Runs its statement on listquery1 and leaves it open there.
int32_t BalanceAge(Tdorva& module, const TMisuWork& work, const std::string& grcd,
                   const std::string& code, double balance);

// The two halves of BalanceAge, so that one result serves the ages of several balances of a
// row: opens the customer's sales up to the job date, newest first, on listquery1 (fetched as
// the walk reaches them), and the age of `balance` against the sales open on `query`, walked
// from their first row.
void OpenSalesNewestFirst(Tdorva& module, const TMisuWork& work, const std::string& grcd,
                          const std::string& code);
int32_t AgeAgainstSales(db::TQuery& query, const TMisuWork& work, double balance);

// A date text bound as a statement parameter and compared with a date column, for use inside a
// statement text. The engine would give a bare parameter the column's length and refuse a longer
// text (a job date with a time of day); cast, the parameter is compared as the whole text.
#define DORVA_DATE_TEXT(param) "cast(:" param " as varchar(32765) character set none)"

// Helpers shared by the steps above and by misu_ilja.
namespace misu {

// A ledger row whose customer code is exactly "000" stands for its group: some statements then
// select the group's rows by the flag misu instead of by customer code.
inline bool IsGroupRow(const std::string& code) { return code == "000"; }

// The first four characters of a date text (all of it when shorter): the year text, as in yun.
inline std::string YearText(const std::string& date) { return date.substr(0, 4); }

// A named text parameter of a statement.
struct TextParam {
  const char* name;
  const std::string& text;
};

// Closes `query`, gives it the fixed statement `sql`, binds the text parameters and opens it.
void OpenStatement(db::TQuery& query, const char* sql, std::initializer_list<TextParam> params);

// A statement over the rows of one customer, in its two fixed forms: for an ordinary row it
// selects by :grcd and :code, for a group row by :grcd and a condition on misu (no :code).
struct CustomerSql {
  const char* customer;
  const char* group;
};

// Picks the form for `code`, binds :grcd, :code (ordinary rows only) and `more`, then opens the
// statement (fetched as `fetch` says), or executes it (committed when it has run).
void OpenForCustomer(db::TQuery& query, const CustomerSql& sql, const std::string& grcd,
                     const std::string& code, std::initializer_list<TextParam> more,
                     db::FetchMode fetch = db::FetchMode::kWhole);
void ExecForCustomer(db::TQuery& query, const CustomerSql& sql, const std::string& grcd,
                     const std::string& code, std::initializer_list<TextParam> more);

// The days from an event date to the job date, both ends counted, never below 0. The event
// date is parsed first, so when both texts are bad the error names the event date.
int32_t DaysUntilJobDate(const std::string& event_date, const std::string& job_date);

}  // namespace misu
