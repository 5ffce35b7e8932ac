// misu_ilja: recomputes the receivable ledger r_hyunjang as of a date. The summary columns of
// every row not flagged "G" are reset, then each such row, in the order of account manager,
// group name and customer code, gets its sale and receipt dates, day counts, balances, balance
// ages and year sums and is written back. Every statement commits on its own, so the ledger
// shows the progress row by row and an error leaves the rows written before it as they are.
#include <cstdint>
#include <string>

#include "datamodule/misu.h"
#include "datamodule/rd_md.h"
#include "platform/regional/codepage.h"
#include "platform/regional/floattostr.h"

namespace {

constexpr const char* kResetSql =
    "update r_hyunjang set sil_misukum = '0', misu_kum = '0', jun_year_misu = '0',"
    " year_maechul = '0', year_sukum = '0', pan_bu = '0', sukum_bu = '0',"
    " first_sale_date = '', last_sale_date = '', last_sukum_date = '', job_date = '',"
    " sil_receive = '0', oemae_receive = '0', mido_au = '0'"
    " where misu <> 'G'";

constexpr const char* kCustomerCursorSql =
    "select * from R_hyunjang where misu <> 'G' order by kawn_sa, grcd_name, code";

constexpr misu::CustomerSql kSaleDatesSql = {
    "select min(ilja) as milja, max(ilja) as xilja from R_mast"
    " where grcd = :grcd and code = :code and ilja <= " DORVA_DATE_TEXT("ilja"),
    "select min(ilja) as milja, max(ilja) as xilja from R_mast"
    " where grcd = :grcd and misu = 'G' and ilja <= " DORVA_DATE_TEXT("ilja")};

constexpr misu::CustomerSql kLastReceiptSql = {
    "select max(ilja) as milja from R_ipkum"
    " where grcd = :grcd and code = :code and ilja <= " DORVA_DATE_TEXT("ilja"),
    "select max(ilja) as milja from R_ipkum"
    " where grcd = :grcd and misu = 'T' and ilja <= " DORVA_DATE_TEXT("ilja")};

constexpr misu::CustomerSql kYearSalesSql = {
    "select sum(hap) as yhap from r_mast"
    " where grcd = :grcd and code = :code and yun = :yun and ilja <= " DORVA_DATE_TEXT("ilja"),
    "select sum(hap) as yhap from r_mast"
    " where grcd = :grcd and misu = 'G' and yun = :yun and ilja <= " DORVA_DATE_TEXT("ilja")};

// The five amounts are added within each row first, so a row with any of them NULL adds nothing.
constexpr misu::CustomerSql kYearReceiptsSql = {
    "select sum(hyun + au + gi + hal + dea) as yhap from r_ipkum"
    " where grcd = :grcd and code = :code and yun = :yun and ilja <= " DORVA_DATE_TEXT("ilja"),
    "select sum(hyun + au + gi + hal + dea) as yhap from r_ipkum"
    " where grcd = :grcd and misu <> 'H' and yun = :yun and ilja <= " DORVA_DATE_TEXT("ilja")};

// A group row writes its values into the group's rows flagged "T", not into itself.
#define DORVA_WRITE_BACK_SET                                                           \
  "update r_hyunjang set sil_misukum = :sil_misukum, misu_kum = :misu_kum,"            \
  " mido_au = :mido_au, jun_year_misu = :jun_year_misu, year_maechul = :year_maechul," \
  " year_sukum = :year_sukum, pan_bu = :pan_bu, sukum_bu = :sukum_bu,"                 \
  " first_sale_date = :first_sale_date, last_sale_date = :last_sale_date,"             \
  " last_sukum_date = :last_sukum_date, job_date = :job_date,"                         \
  " sil_receive = :sil_receive, oemae_receive = :oemae_receive"
constexpr misu::CustomerSql kWriteBackSql = {
    DORVA_WRITE_BACK_SET " where grcd = :grcd and code = :code",
    DORVA_WRITE_BACK_SET " where grcd = :grcd and misu = 'T'"};
#undef DORVA_WRITE_BACK_SET

// The values of one customer row that do not live in TMisuWork.
struct RowValues {
  std::string first_sale_date, last_sale_date, last_sukum_date;
  int32_t pan_bu = 0, sukum_bu = 0, sil_receive = 0, oemae_receive = 0;
  double year_maechul = 0, year_sukum = 0;
};

// Days from an event date to the job date; 0 when there is no such event.
int32_t DaysSince(const std::string& event_date, const std::string& job_date) {
  return event_date.empty() ? 0 : misu::DaysUntilJobDate(event_date, job_date);
}

}  // namespace

void Tdorva::misu_ilja(const com::WideString& ilja, com::Variant* data) {
  if (data != nullptr) data->Clear();

  TMisuWork work;
  work.JobDate = regional::ToAnsi(ilja);
  // Refused before the ledger is reset: compared and written as it stands, such a date would
  // stand for another.
  db::RefuseNul(work.JobDate, "The date");
  const std::string& job_date = work.JobDate;
  const std::string year = misu::YearText(job_date);

  Listquery.SetSQL(kResetSql);
  Listquery.ExecSQL();

  // The cursor's result is fetched whole when it opens, so it keeps the rows it selected, in
  // its order, while the row statements below commit on the same connection.
  Listquery.SetSQL(kCustomerCursorSql);
  Listquery.Open();
  for (Listquery.First(); !Listquery.Eof(); Listquery.Next()) {
    const std::string grcd = Listquery.FieldAsString("grcd");
    const std::string code = Listquery.FieldAsString("code");
    RowValues row;

    misu::OpenForCustomer(listquery1, kSaleDatesSql, grcd, code, {{"ilja", job_date}});
    row.first_sale_date = listquery1.FieldAsString("milja");
    row.last_sale_date = listquery1.FieldAsString("xilja");
    row.pan_bu = DaysSince(row.last_sale_date, job_date);

    CalcMisuBalance(*this, work, grcd, code);

    misu::OpenForCustomer(listquery1, kLastReceiptSql, grcd, code, {{"ilja", job_date}});
    row.last_sukum_date = listquery1.FieldAsString("milja");
    row.sukum_bu = DaysSince(row.last_sukum_date, job_date);

    row.sil_receive = BalanceAge(*this, work, grcd, code, work.SilMisukum);
    row.oemae_receive = BalanceAge(*this, work, grcd, code, work.MisuKum);

    misu::OpenForCustomer(listquery1, kYearSalesSql, grcd, code,
                          {{"yun", year}, {"ilja", job_date}});
    row.year_maechul = listquery1.FieldAsFloat("yhap");

    misu::OpenForCustomer(listquery1, kYearReceiptsSql, grcd, code,
                          {{"yun", year}, {"ilja", job_date}});
    row.year_sukum = listquery1.FieldAsFloat("yhap");

    // The ledger texts are formed at the time of the write, with the decimal separator then in
    // force.
    const std::string sil_misukum = regional::FloatToStr(work.SilMisukum);
    const std::string misu_kum = regional::FloatToStr(work.MisuKum);
    const std::string mido_au = regional::FloatToStr(work.MidoAu);
    const std::string jun_year_misu = regional::FloatToStr(work.JunYearMisu);
    const std::string year_maechul = regional::FloatToStr(row.year_maechul);
    const std::string year_sukum = regional::FloatToStr(row.year_sukum);
    const std::string pan_bu = std::to_string(row.pan_bu);
    const std::string sukum_bu = std::to_string(row.sukum_bu);
    const std::string sil_receive = std::to_string(row.sil_receive);
    const std::string oemae_receive = std::to_string(row.oemae_receive);
    misu::ExecForCustomer(listquery1, kWriteBackSql, grcd, code,
                          {{"sil_misukum", sil_misukum},
                           {"misu_kum", misu_kum},
                           {"mido_au", mido_au},
                           {"jun_year_misu", jun_year_misu},
                           {"year_maechul", year_maechul},
                           {"year_sukum", year_sukum},
                           {"pan_bu", pan_bu},
                           {"sukum_bu", sukum_bu},
                           {"first_sale_date", row.first_sale_date},
                           {"last_sale_date", row.last_sale_date},
                           {"last_sukum_date", row.last_sukum_date},
                           {"job_date", job_date},
                           {"sil_receive", sil_receive},
                           {"oemae_receive", oemae_receive}});
  }
}
