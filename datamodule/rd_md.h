// Tdorva: the remote data module that serves one client. It owns the module's database
// connection, its own database session and the working queries; the providers DSP1..DSP3 serve
// Query1..Query3. Components are declared (and so created) in the module's component order and
// are named after their members. The session takes a process-wide name at creation and is
// started; the connection opens at the first statement of any query. Destruction closes the
// queries, the connection and the session.
// A module is created, used and destroyed by the apartment thread of its COM object only.
#pragma once

#include "platform/com/variant.h"
#include "platform/com/widestring.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/db/session.h"
#include "platform/provider/provider.h"

namespace settings {
class Settings;
}

class Tdorva : public provider::TRemoteDataModule {
 public:
  // Reads the connection settings (alias, [Database1] lines, password) from `settings`.
  explicit Tdorva(const settings::Settings& settings);
  ~Tdorva();
  Tdorva(const Tdorva&) = delete;
  Tdorva& operator=(const Tdorva&) = delete;

  db::TDatabase Database1;
  db::TSession Session1;
  db::TQuery Query1;
  provider::TDataSetProvider DSP1{"DSP1", *this, Query1};
  db::TQuery Query2;
  provider::TDataSetProvider DSP2{"DSP2", *this, Query2};
  db::TQuery Query3;
  // The one provider that runs the statement texts its clients send.
  provider::TDataSetProvider DSP3{"DSP3", *this, Query3, provider::poAllowCommandText};
  db::TQuery Listquery;
  db::TQuery listquery1;
  db::TQuery listquery2;
  db::TQuery listquery3;
  db::TQuery listquery4;

  // Recomputes the receivable ledger as of the date `ilja` (datamodule/misu_ilja.cpp).
  void misu_ilja(const com::WideString& ilja, com::Variant* data);
  // Opens the sales lines of r_mast from `ilja` to `ilja1` on Query2 for DSP2.
  void mast_select(const com::WideString& ilja, const com::WideString& ilja1, com::Variant* out);
};
