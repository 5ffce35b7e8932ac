// A connection's attachment to its database: attaching with the module's parameters, detaching
// (the results fetched on demand get their remaining rows first), the engine's messages as
// com::EDatabaseError, and the engine's start and shut-down for the whole process. A connection's
// other steps have files of their own: transactions.cpp, statements.cpp (with blobs.cpp) and
// cursors.cpp; the column types they describe, bind and fetch are one table in column_types.cpp.
#include "platform/db/connection.h"

#include <firebird/Interface.h>
#include <signal.h>

#include <atomic>
#include <mutex>

#include "platform/com/exception.h"
#include "platform/db/engine.h"
#include "platform/db/statements.h"

namespace db {

using Firebird::CheckStatusWrapper;

namespace {

// Set once the database layer has asked the engine for its provider, which starts the engine.
std::atomic<bool> engine_started{false};
// Held by the one that starts the engine, while it does.
std::mutex engine_start_mutex;

}  // namespace

Connection::Connection(const ConnectParams& params)
    : status_(std::make_unique<Status>()), params_(params) {
  const EngineStart engine_start;
  CheckStatusWrapper* st = &status_->wrapper;
  Firebird::IUtil* util = Master()->getUtilInterface();
  Firebird::IXpbBuilder* dpb = util->getXpbBuilder(st, Firebird::IXpbBuilder::DPB, nullptr, 0);
  if (status_->Failed()) Fail();
  if (!params.user_name.empty()) dpb->insertString(st, isc_dpb_user_name, params.user_name.c_str());
  if (params.has_password) dpb->insertString(st, isc_dpb_password, params.password.c_str());
  if (!params.role_name.empty())
    dpb->insertString(st, isc_dpb_sql_role_name, params.role_name.c_str());
  if (params.num_buffers > 0) dpb->insertInt(st, isc_dpb_num_buffers, params.num_buffers);
  // No isc_dpb_lc_ctype: the connection character set stays NONE, so text passes as bytes.
  if (status_->Failed()) {
    dpb->dispose();
    Fail();
  }
  Firebird::IProvider* provider = Master()->getDispatcher();
  attachment_ = provider->attachDatabase(st, params.server_name.c_str(), dpb->getBufferLength(st),
                                         dpb->getBuffer(st));
  dpb->dispose();
  provider->release();
  params_.password.assign(params_.password.size(), '\0');
  params_.password.clear();
  if (status_->Failed()) {
    attachment_ = nullptr;
    Fail();
  }
}

Connection::~Connection() {
  // Results fetched on demand get their remaining rows, so they stay readable after the close.
  CompleteAll(true);
  cache_.clear();
  lru_.clear();
  CheckStatusWrapper* st = &status_->wrapper;
  for (Firebird::ITransaction* reader : {reader_, last_committed_reader_}) {
    if (!reader) continue;
    reader->commit(st);
    if (status_->Failed()) reader->release();
  }
  if (explicit_transaction_) {
    explicit_transaction_->rollback(st);
    if (status_->Failed()) explicit_transaction_->release();
  }
  KeepWriter(false);
  if (attachment_) {
    attachment_->detach(st);
    if (status_->Failed()) attachment_->release();
  }
}

void Connection::Fail() {
  char text[2048];
  Firebird::IUtil* util = Master()->getUtilInterface();
  unsigned length = util->formatStatus(text, sizeof text, status_->raw);
  std::string message(text, std::min<size_t>(length, sizeof text - 1));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\0')) message.pop_back();
  read_only_refused_ = false;
  wait_timed_out_ = false;
  for (const intptr_t* v = status_->raw->getErrors(); v && *v != isc_arg_end;
       v += (*v == isc_arg_cstring ? 3 : 2)) {
    if (v[0] != isc_arg_gds) continue;
    switch (v[1]) {
      case isc_network_error:
      case isc_net_read_err:
      case isc_net_write_err:
      case isc_lost_db_connection:
      case isc_att_shutdown:
      case isc_shutdown:
        broken_ = true;
        break;
      case isc_read_only_trans:
        read_only_refused_ = true;
        break;
      case isc_lock_timeout:
      case isc_read_conflict:  // how a read's wait for a row that outlasted it ends
        wait_timed_out_ = true;
        break;
      default:
        break;
    }
  }
  throw com::EDatabaseError(message);
}

EngineStart::EngineStart() {
  if (engine_started.load()) return;
  lock_ = std::unique_lock<std::mutex>(engine_start_mutex);
  if (engine_started.load()) {
    lock_.unlock();
    return;
  }
  first_ = true;
  sigaction(SIGTERM, nullptr, &term_);
  sigaction(SIGINT, nullptr, &int_);
  engine_started.store(true);
}

EngineStart::~EngineStart() {
  if (!first_) return;
  sigaction(SIGTERM, &term_, nullptr);
  sigaction(SIGINT, &int_, nullptr);
}

void ShutdownEngine() {
  // An engine that no connection started has nothing to stop; asking it for its provider now
  // would start it, with a thread of its own, just as the process ends.
  if (!engine_started.load()) return;
  Firebird::IProvider* provider = Master()->getDispatcher();
  Firebird::IStatus* status = Master()->getStatus();
  Firebird::CheckStatusWrapper wrapper(status);
  // Connections still open would be cut off after this many milliseconds.
  constexpr unsigned kShutdownTimeoutMs = 5000;
  provider->shutdown(&wrapper, kShutdownTimeoutMs, fb_shutrsn_app_stopped);
  provider->release();
  status->dispose();
}

}  // namespace db
