// The program pro_dorva: the application server. Its main block is app::RunServer; this file
// names the pieces the server is made of: the class factory of Tdorva (class dorva, multiple
// use, apartment threading) with the type library pro_dorva, and the endpoints through which
// clients reach its class object.
#include <sys/prctl.h>

#include "app/server_main.h"
#include "platform/comremoting/com_endpoints.h"
#include "platform/db/database.h"
#include "remote/factory.h"
#include "remote/pro_dorva_TLB.h"

namespace {

std::vector<std::unique_ptr<com::TComObjectFactory>> CreateFactories(
    const settings::Settings& settings) {
  com::TComServer& server = com::ComServer();
  remote::PrepareComServer(server, settings);
  std::vector<std::unique_ptr<com::TComObjectFactory>> factories;
  factories.push_back(std::make_unique<remote::TComponentFactory>(
      server, remote::TdorvaComponentClass(), pro_dorva_TLB::CLASS_dorva,
      com::Instancing::kMultipleUse, com::ThreadingModel::kApartment, settings));
  return factories;
}

}  // namespace

int main(int argc, char** argv) {
  // The process holds the database password (from its environment or its password file) for
  // as long as it runs: it writes no core file that would keep a copy of it.
  ::prctl(PR_SET_DUMPABLE, 0);
  app::ServerParts parts;
  parts.create_factories = &CreateFactories;
  parts.publish_endpoint = &remoting::PublishEndpoint;
  const int exit_code = app::RunServer(argc, argv, parts);
  // Every module and its connection are gone here (a server left with live objects does not
  // return), so the engine can stop before the libraries are unloaded.
  db::ShutdownEngine();
  return exit_code;
}
