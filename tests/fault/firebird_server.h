// A Firebird server of a test's own, from Debian's firebird3.0-server: a root folder of its own
// whose firebird.conf listens on loopback only, on a port that was free; a security database of
// its own whose SYSDBA has a password the fixture makes up at run time; its own lock and
// temporary folders. It runs as the user firebird and is stopped by its process id. A database
// it serves must belong to that user: Adopt() hands a database file over.
// A fixture belongs to the test thread that made it; fixtures in one process are independent.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace fault {

class FirebirdServer {
 public:
  // Builds the folders and the security database; the server is not started yet.
  FirebirdServer();
  // Kills a running server and removes the folder.
  ~FirebirdServer();
  FirebirdServer(const FirebirdServer&) = delete;
  FirebirdServer& operator=(const FirebirdServer&) = delete;

  // Starts the server and waits (bounded) until its port accepts connections; false when it
  // did not come up (its log says why).
  bool Start();
  // Asks the server to end (SIGTERM) and waits for it.
  void Stop();
  // Ends it at once (SIGKILL) and waits for it.
  void Kill();

  int Port() const { return port_; }
  // SYSDBA's password on this server.
  const std::string& Password() const { return password_; }
  // The connection text of a database file on this server: "localhost/PORT:path".
  std::string Url(const std::string& database_path) const;
  std::string Log() const;

  // Makes the database file the server user's and its folder passable, so the server can open
  // it. The test itself must not open the file while the server runs.
  static void Adopt(const std::string& database_path);

 private:
  testsupport::TempFolder folder_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace fault
