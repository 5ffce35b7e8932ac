// The engine's side of a connection that the connection's files share (internal to platform/db):
// the client library's master interface, and the status into which a connection's calls report.
// A status belongs to its connection and so to that connection's thread.
#pragma once

#include <firebird/Interface.h>

#include "platform/db/connection.h"

namespace db {

inline Firebird::IMaster* Master() {
  static Firebird::IMaster* master = Firebird::fb_get_master_interface();
  return master;
}

struct Connection::Status {
  Firebird::IStatus* raw = Master()->getStatus();
  Firebird::CheckStatusWrapper wrapper{raw};
  ~Status() { raw->dispose(); }
  bool Failed() const { return (raw->getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
};

}  // namespace db
