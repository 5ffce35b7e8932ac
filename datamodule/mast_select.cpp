// The sales selection: opens the sales lines of r_mast between two dates on Query2, where the
// provider DSP2 serves them to the client. The dates are bound text parameters, compared as
// texts by the database; they are not parsed, only a date holding a NUL character is refused.

#include <string>

#include "datamodule/misu.h"
#include "datamodule/rd_md.h"
#include "platform/db/query.h"
#include "platform/regional/codepage.h"

namespace {

// All columns of r_mast from the first date to the last, both ends included, by date and
// sequence within the date. The dates are cast as every date parameter is, so that a text longer
// than the column (a date with a time of day) is compared whole instead of being refused.
constexpr const char* kSalesSelection =
    "SELECT * FROM r_mast WHERE ilja >= " DORVA_DATE_TEXT("ilja") " AND"
    " ilja <= " DORVA_DATE_TEXT("ilja1") " ORDER BY ilja, seq";

}  // namespace

void Tdorva::mast_select(const com::WideString& ilja, const com::WideString& ilja1,
                         com::Variant* out) {
  if (out != nullptr) out->Clear();
  const std::string first = regional::ToAnsi(ilja);
  const std::string last = regional::ToAnsi(ilja1);
  // Refused before Query2 is touched: compared as it stands, such a date would stand for another.
  db::RefuseNul(first, "The first date");
  db::RefuseNul(last, "The last date");
  Query2.Close();
  Query2.SetSQL(kSalesSelection);
  Query2.SetParam("ilja", first);
  Query2.SetParam("ilja1", last);
  // DSP2 sends the selection on in data packets: it is kept in their form.
  Query2.Open(db::FetchMode::kPacked);
}
