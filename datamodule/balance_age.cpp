// The age of a balance and the day counts up to the job date. The customer's sales up to the
// job date are set against the balance newest first; the sale that covers it (or the oldest one
// when none does) gives the date the age counts from. The sales are fetched as the walk reaches
// them: the covering sale is usually among the newest few.
#include <cstdint>
#include <string>

#include "datamodule/misu.h"
#include "datamodule/rd_md.h"
#include "platform/regional/date.h"

namespace {

constexpr misu::CustomerSql kSalesNewestFirstSql = {
    "select ilja, seq, hap from r_mast"
    " where grcd = :grcd and code = :code"
    " and ilja <= " DORVA_DATE_TEXT("ilja") " order by ilja desc",
    "select ilja, seq, hap from r_mast"
    " where grcd = :grcd and misu = 'G'"
    " and ilja <= " DORVA_DATE_TEXT("ilja") " order by ilja desc"};

}  // namespace

namespace misu {

int32_t DaysUntilJobDate(const std::string& event_date, const std::string& job_date) {
  const double event_day = regional::StrToDate(event_date);
  const double job_day = regional::StrToDate(job_date);
  return regional::InclusiveDayCount(event_day, job_day);
}

}  // namespace misu

void OpenSalesNewestFirst(Tdorva& module, const TMisuWork& work, const std::string& grcd,
                          const std::string& code) {
  misu::OpenForCustomer(module.listquery1, kSalesNewestFirstSql, grcd, code,
                        {{"ilja", work.JobDate}}, db::FetchMode::kOnDemand);
}

int32_t AgeAgainstSales(db::TQuery& query, const TMisuWork& work, double balance) {
  query.First();

  // Standing on the first row, Eof says the result is empty (a row count not above 0) without
  // fetching the rest.
  if (query.Eof() || !(balance > 0)) return 0;

  // Each step of the running balance is formed in extended precision and stored as a double
  // before it is tested.
  double remaining = balance;
  while (!query.Eof()) {
    remaining =
        static_cast<double>(static_cast<long double>(remaining) - query.FieldAsFloat("hap"));
    if (!(remaining > 0)) break;
    query.Next();  // past the last row the oldest sale stays current
  }
  return misu::DaysUntilJobDate(query.FieldAsString("ilja"), work.JobDate);
}

int32_t BalanceAge(Tdorva& module, const TMisuWork& work, const std::string& grcd,
                   const std::string& code, double balance) {
  OpenSalesNewestFirst(module, work, grcd, code);
  return AgeAgainstSales(module.listquery1, work, balance);
}
