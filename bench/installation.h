// Installation: a server installation of the benchmarks' own in a folder: the settings file
// (alias and module connection to one database, headless, its own registry store and runtime
// folder, frames large enough for a whole result in one packet), the class registered there with
// pro_dorva /regserver, and the server process started and stopped by the benchmark, so that it can
// read the server's resident memory and know when the database file is free again (the embedded
// engine lets one process at a time open it). PRO_DORVA_CONFIG of this process is set to the
// settings file, as clients read it. One thread drives an Installation; clients may be activated
// from any thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "client/dorva_client.h"
#include "platform/settings/settings.h"

namespace bench {

class Installation {
 public:
  // `server_program` is the pro_dorva executable, `folder` an existing folder of the run.
  Installation(std::string server_program, std::string folder, const std::string& database);
  ~Installation();  // stops a running server
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const settings::Settings& Settings() const { return settings_; }

  // Starts the server headless and waits until its endpoint answers an activation.
  void StartServer();
  // Asks the server to end (SIGTERM) and waits for the process; the database is then free.
  void StopServer();
  // The server's resident memory in bytes (VmRSS).
  double ServerResidentBytes() const;
  // The highest resident memory since the start or the last ResetServerPeak (VmHWM), in bytes.
  double ServerPeakResidentBytes() const;
  void ResetServerPeak() const;
  // The CPU time the server process has used so far (user and system), in seconds.
  double ServerCpuSeconds() const;

  // A new dorva object for this thread's use.
  std::unique_ptr<client::DorvaProxy> Activate() const;

 private:
  double ServerStatusBytes(const char* field) const;

  std::string program_;
  std::string folder_;
  std::string settings_path_;
  settings::Settings settings_;
  pid_t server_ = -1;
};

}  // namespace bench
