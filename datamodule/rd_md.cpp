// Creation and destruction of the data module Tdorva.
#include "datamodule/rd_md.h"

#include "platform/settings/settings.h"

namespace {

constexpr const char* kAliasName = "kasmora";
constexpr const char* kDatabaseName = "ksm";

}  // namespace

Tdorva::Tdorva(const settings::Settings& settings)
    : Database1("Database1"),
      Session1("Session1"),
      Query1("Query1", Database1),
      Query2("Query2", Database1),
      Query3("Query3", Database1),
      Listquery("Listquery", Database1),
      listquery1("listquery1", Database1),
      listquery2("listquery2", Database1),
      listquery3("listquery3", Database1),
      listquery4("listquery4", Database1) {
  Database1.AliasName = kAliasName;
  Database1.DatabaseName = kDatabaseName;
  Database1.LoginPrompt = false;
  Database1.ConfigureFrom(settings);
  // Every module has its own session, so the database name "ksm" is found in it alone; the
  // queries reach the session through Database1.
  Session1.AssignAutoName();
  Database1.SetSession(&Session1);
  Session1.Start();
}

Tdorva::~Tdorva() {
  for (db::TQuery* query :
       {&Query1, &Query2, &Query3, &Listquery, &listquery1, &listquery2, &listquery3, &listquery4})
    query->Close();
  Database1.Close();
  Session1.Stop();
  Database1.SetSession(nullptr);
}
