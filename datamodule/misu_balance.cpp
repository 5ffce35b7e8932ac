// The ledger start, the balance brought forward and the receivable amounts of one customer row.
// Every statement is a fixed text with bound parameters; the "000" group switch picks between two
// fixed texts where a statement has one.
#include <cmath>
#include <cstdint>
#include <string>

#include "datamodule/misu.h"
#include "datamodule/rd_md.h"
#include "platform/com/exception.h"
#include "platform/regional/strtoint.h"

namespace {

// The first row of the distinct ilja values of R_Misu, ascending with NULL first as the
// database orders them, read through the index on ilja instead of sorting the whole table.
constexpr const char* kLedgerStartSql = "select first 1 ilja from R_Misu order by ilja";

constexpr const char* kClosingSql =
    "select ilja, misu from makam where grcd = :grcd and code = :code and ilja = :ilja";
constexpr const char* kOpeningBalanceSql =
    "select ilja, kum from r_misu where grcd = :grcd and code = :code";

// The sums of a customer row. Each value is an aggregate over the rows its own condition
// selects, written as a CASE inside one scan of the customer's rows: a row the condition does not
// take (NULL included) gives NULL, which the aggregate passes over, so each value is that of a
// statement with the condition in its WHERE. Such a statement reads the customer's rows through
// an index as a bitmap, in the order of the rows' places in the table, and so does this scan: the
// sums add the same values in the same order.
// Each SQL text keeps one condition to a line.
// clang-format off
#define DORVA_JOB_DATE DORVA_DATE_TEXT("ilja")
constexpr misu::CustomerSql kSalesSumsSql = {
    "select min(ilja) as milja, max(ilja) as xilja,"
    " sum(case when yun = :yun then hap end) as yhap from r_mast"
    " where grcd = :grcd and code = :code and ilja <= " DORVA_JOB_DATE,
    "select min(ilja) as milja, max(ilja) as xilja,"
    " sum(case when yun = :yun then hap end) as yhap from r_mast"
    " where grcd = :grcd and misu = 'G' and ilja <= " DORVA_JOB_DATE};

// The year's amounts and the bills belong to the customer code itself, also for a group row.
#define DORVA_OWN_RECEIPT_SUMS(own)                                                             \
  " sum(case when " own "ilja <= " DORVA_JOB_DATE " and yun = :yun then hyun end) as shyun,"   \
  " sum(case when " own "ilja <= " DORVA_JOB_DATE " and yun = :yun then au end) as sau,"       \
  " sum(case when " own "ilja <= " DORVA_JOB_DATE " and yun = :yun then gi end) as sgi,"       \
  " sum(case when " own "ilja <= " DORVA_JOB_DATE " and yun = :yun then hal end) as shal,"     \
  " sum(case when " own "ilja <= " DORVA_JOB_DATE " and yun = :yun then dea end) as sdea,"     \
  " sum(case when " own "last_date >= " DORVA_JOB_DATE " then au end) as sau_due from r_ipkum"
constexpr const char* kReceiptSumsSql[] = {
    "select max(case when ilja <= " DORVA_JOB_DATE " then ilja end) as milja,"
    " sum(case when ilja <= " DORVA_JOB_DATE " and yun = :yun"
    " then hyun + au + gi + hal + dea end) as yhap," DORVA_OWN_RECEIPT_SUMS("")
    " where grcd = :grcd and code = :code",
    "select max(case when misu = 'T' and ilja <= " DORVA_JOB_DATE " then ilja end) as milja,"
    " sum(case when misu <> 'H' and yun = :yun and ilja <= " DORVA_JOB_DATE
    " then hyun + au + gi + hal + dea end) as yhap," DORVA_OWN_RECEIPT_SUMS("code = :code and ")
    " where grcd = :grcd"};
#undef DORVA_OWN_RECEIPT_SUMS
#undef DORVA_JOB_DATE
// clang-format on

// The closing key of last year's year-end row in makam: year - 1 in decimal, "-", "13".
std::string ClosingKey(const std::string& year) {
  return std::to_string(regional::StrToInt(year) - 1) + "-13";
}

// Reads the first row of a carry-over lookup: 0 when its ilja is empty (no row, NULL or empty
// date), else the amount column.
double CarryOverAmount(db::TQuery& query, const char* amount_column) {
  if (query.FieldAsString("ilja").empty()) return 0;
  return query.FieldAsFloat(amount_column);
}

// Rounds to the nearest whole number, halves to the even neighbour, through a signed 64-bit
// integer, so that a rounded zero is a plain zero.
double RoundBalance(long double value) {
  const long double rounded = std::nearbyintl(value);     // the default mode rounds half to even
  constexpr long double kLimit = 9223372036854775808.0L;  // 2^63
  if (!(rounded >= -kLimit && rounded < kLimit)) {
    throw com::EInvalidOp(com::kInvalidFloatingPointOperation);
  }
  return static_cast<double>(static_cast<int64_t>(rounded));
}

}  // namespace

namespace misu {

namespace {

void Prepare(db::TQuery& query, const char* sql, std::initializer_list<TextParam> params) {
  query.SetSQL(sql);  // closes the query first
  for (const TextParam& param : params) query.SetParamText(param.name, param.text);
}

void PrepareForCustomer(db::TQuery& query, const CustomerSql& sql, const std::string& grcd,
                        const std::string& code, std::initializer_list<TextParam> more) {
  const bool group_row = IsGroupRow(code);
  Prepare(query, group_row ? sql.group : sql.customer, more);
  query.SetParamText("grcd", grcd);
  if (!group_row) query.SetParamText("code", code);
}

}  // namespace

void OpenStatement(db::TQuery& query, const char* sql, std::initializer_list<TextParam> params) {
  Prepare(query, sql, params);
  query.Open();
}

void OpenForCustomer(db::TQuery& query, const CustomerSql& sql, const std::string& grcd,
                     const std::string& code, std::initializer_list<TextParam> more,
                     db::FetchMode fetch) {
  PrepareForCustomer(query, sql, grcd, code, more);
  query.Open(fetch);
}

void ExecForCustomer(db::TQuery& query, const CustomerSql& sql, const std::string& grcd,
                     const std::string& code, std::initializer_list<TextParam> more) {
  PrepareForCustomer(query, sql, grcd, code, more);
  query.ExecSQL();
}

}  // namespace misu

void ReadCustomerSums(db::TQuery& query, const TMisuWork& work, const std::string& grcd,
                      const std::string& code, TCustomerSums* sums) {
  const std::string year = misu::YearText(work.JobDate);
  misu::OpenForCustomer(query, kSalesSumsSql, grcd, code, {{"ilja", work.JobDate}, {"yun", year}});
  sums->FirstSaleDate = query.FieldAsString("milja");
  sums->LastSaleDate = query.FieldAsString("xilja");
  sums->YearSales = query.FieldAsFloat("yhap");

  misu::OpenStatement(query, kReceiptSumsSql[misu::IsGroupRow(code) ? 1 : 0],
                      {{"grcd", grcd}, {"code", code}, {"ilja", work.JobDate}, {"yun", year}});
  sums->LastReceiptDate = query.FieldAsString("milja");
  sums->YearReceipts = query.FieldAsFloat("yhap");
  sums->Hyun = query.FieldAsFloat("shyun");
  sums->Au = query.FieldAsFloat("sau");
  sums->Gi = query.FieldAsFloat("sgi");
  sums->Hal = query.FieldAsFloat("shal");
  sums->Dea = query.FieldAsFloat("sdea");
  sums->BillsNotDue = query.FieldAsFloat("sau_due");
}

void CalcMisuBalance(Tdorva& module, TMisuWork& work, const std::string& grcd,
                     const std::string& code) {
  regional::StrToInt(misu::YearText(work.JobDate));  // the year must be an integer text

  misu::OpenStatement(module.listquery4, kLedgerStartSql, {});
  work.MisuStartDate = module.listquery4.FieldAsString("ilja");

  CalcMisuAmounts(module, grcd, code, work);
}

bool CalcCarryOver(db::TQuery& query, TMisuWork& work, const std::string& grcd,
                   const std::string& code) {
  // Byte-wise comparisons of unsigned bytes, a proper prefix being the smaller text: this is
  // std::string's own ordering.
  const std::string year = misu::YearText(work.JobDate);
  const std::string start_year = misu::YearText(work.MisuStartDate);
  const std::string month_key = work.JobDate.substr(0, 7);

  if (year > start_year) {
    const std::string closing_key = ClosingKey(year);
    misu::OpenStatement(query, kClosingSql,
                        {{"grcd", grcd}, {"code", code}, {"ilja", closing_key}});
    work.JunYearMisu = CarryOverAmount(query, "misu");
    return true;
  }
  if (year == start_year && month_key >= work.MisuStartDate) {
    misu::OpenStatement(query, kOpeningBalanceSql, {{"grcd", grcd}, {"code", code}});
    work.JunYearMisu = CarryOverAmount(query, "kum");
    return true;
  }
  work.JunYearMisu = 0;
  return false;
}

void CalcMisuAmounts(Tdorva& module, const std::string& grcd, const std::string& code,
                     TMisuWork& work) {
  work.MisuKum = 0;
  work.MidoAu = 0;
  work.SilMisukum = 0;
  work.YearIpkum = 0;

  db::TQuery& query = module.listquery3;
  if (!CalcCarryOver(query, work, grcd, code)) return;

  TCustomerSums read;
  const TCustomerSums* sums = work.Sums;
  if (sums == nullptr) {
    ReadCustomerSums(query, work, grcd, code, &read);
    sums = &read;
  }

  long double receipts = sums->Hyun;
  receipts += sums->Au;
  receipts += sums->Gi;
  receipts += sums->Hal;
  receipts += sums->Dea;
  work.YearIpkum = static_cast<double>(receipts);

  const long double balance =
      (static_cast<long double>(work.JunYearMisu) + sums->YearSales) - work.YearIpkum;
  work.MisuKum = RoundBalance(balance);

  work.MidoAu = sums->BillsNotDue;

  work.SilMisukum = static_cast<double>(static_cast<long double>(work.MisuKum) + work.MidoAu);
}
