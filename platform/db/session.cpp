// Sessions and their process-wide numbering.
#include "platform/db/session.h"

#include <algorithm>
#include <atomic>

#include "platform/db/database.h"

namespace db {
namespace {

// The last number given to a session; numbers are never given out again while the process runs.
std::atomic<int> last_session_number{0};

}  // namespace

TSession::TSession(std::string component_name) : name_(std::move(component_name)) {}

TSession::~TSession() {
  Stop();
  for (TDatabase* database : databases_) database->session_ = nullptr;
}

std::string TSession::SessionName() const { return session_name_.empty() ? name_ : session_name_; }

void TSession::AssignAutoName() {
  session_name_ = name_ + "_" + std::to_string(last_session_number.fetch_add(1) + 1);
}

void TSession::Start() { active_ = true; }

void TSession::Stop() {
  for (TDatabase* database : databases_) database->Close();
  active_ = false;
}

void TSession::Attach(TDatabase* database) {
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end())
    databases_.push_back(database);
}

void TSession::Detach(TDatabase* database) {
  databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
}

}  // namespace db
