// TSession: a database session of one remote data module. Database names are looked up within a
// session, so every module has its own. With AutoSessionName the session's name is its component
// name, "_" and a process-wide number from 1 that is never given out again while the process runs.
// A session and the databases bound to it belong to one thread (the module's apartment); only the
// process-wide numbering is shared, and it is atomic.
#pragma once

#include <string>
#include <vector>

namespace db {

class TDatabase;

class TSession {
 public:
  explicit TSession(std::string component_name);
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  const std::string& Name() const { return name_; }
  // The session's own name: "Session1_7" once AssignAutoName has run, else the component name.
  std::string SessionName() const;
  // Takes the next process-wide number (the first session named in the process gets 1).
  void AssignAutoName();

  void Start();
  // Ends the session: closes every database bound to it first.
  void Stop();
  bool Active() const { return active_; }

 private:
  friend class TDatabase;
  void Attach(TDatabase* database);
  void Detach(TDatabase* database);

  std::string name_;
  std::string session_name_;  // empty until AssignAutoName
  bool active_ = false;
  std::vector<TDatabase*> databases_;  // bound databases, not owned
};

}  // namespace db
