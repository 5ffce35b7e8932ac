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

constexpr misu::CustomerSql kYearSalesSql = {
    "select sum(hap) as shap from r_mast"
    " where grcd = :grcd and code = :code and ilja <= " DORVA_DATE_TEXT("ilja") " and yun = :yun",
    "select sum(hap) as shap from r_mast"
    " where grcd = :grcd and misu = 'G' and ilja <= " DORVA_DATE_TEXT("ilja") " and yun = :yun"};

constexpr const char* kYearReceiptsSql =
    "select sum(hyun) as shyun, sum(au) as sau, sum(gi) as sgi, sum(hal) as shal,"
    " sum(dea) as sdea from r_ipkum"
    " where grcd = :grcd and code = :code and ilja <= " DORVA_DATE_TEXT("ilja") " and yun = :yun";

constexpr const char* kBillsNotDueSql =
    "select sum(au) as sau from r_ipkum"
    " where grcd = :grcd and code = :code and last_date >= " DORVA_DATE_TEXT("ilja");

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

  const std::string year = misu::YearText(work.JobDate);
  misu::OpenForCustomer(query, kYearSalesSql, grcd, code, {{"ilja", work.JobDate}, {"yun", year}});
  const double year_sales = query.FieldAsFloat("shap");

  misu::OpenStatement(query, kYearReceiptsSql,
                      {{"grcd", grcd}, {"code", code}, {"ilja", work.JobDate}, {"yun", year}});
  long double receipts = query.FieldAsFloat("shyun");
  receipts += query.FieldAsFloat("sau");
  receipts += query.FieldAsFloat("sgi");
  receipts += query.FieldAsFloat("shal");
  receipts += query.FieldAsFloat("sdea");
  work.YearIpkum = static_cast<double>(receipts);

  const long double balance =
      (static_cast<long double>(work.JunYearMisu) + year_sales) - work.YearIpkum;
  work.MisuKum = RoundBalance(balance);

  misu::OpenStatement(query, kBillsNotDueSql,
                      {{"grcd", grcd}, {"code", code}, {"ilja", work.JobDate}});
  work.MidoAu = query.FieldAsFloat("sau");

  work.SilMisukum = static_cast<double>(static_cast<long double>(work.MisuKum) + work.MidoAu);
}
