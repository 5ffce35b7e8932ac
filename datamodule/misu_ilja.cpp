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

  // The reset and every write-back commit on their own, as commits retaining of one write
  // transaction that ends with the call.
  db::RetainedCommits commits(Database1);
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

    // The sale and receipt dates, the year sums and the amounts' sums of the row, with one
    // statement over the sales and one over the receipts.
    TCustomerSums sums;
    ReadCustomerSums(listquery1, work, grcd, code, &sums);
    row.first_sale_date = sums.FirstSaleDate;
    row.last_sale_date = sums.LastSaleDate;
    row.pan_bu = DaysSince(row.last_sale_date, job_date);

    work.Sums = &sums;
    CalcMisuBalance(*this, work, grcd, code);
    work.Sums = nullptr;

    row.last_sukum_date = sums.LastReceiptDate;
    row.sukum_bu = DaysSince(row.last_sukum_date, job_date);

    // Both ages walk one result of the sales newest first; a balance not above 0 has the age 0
    // whatever the sales, so without such a balance the sales are not read.
    if (work.SilMisukum > 0 || work.MisuKum > 0) {
      OpenSalesNewestFirst(*this, work, grcd, code);
      row.sil_receive = AgeAgainstSales(listquery1, work, work.SilMisukum);
      row.oemae_receive = AgeAgainstSales(listquery1, work, work.MisuKum);
    }

    row.year_maechul = sums.YearSales;
    row.year_sukum = sums.YearReceipts;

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
