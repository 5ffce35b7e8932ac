// dorva-readrace: shows, with the engine's API alone, whether a selection in a given isolation
// misses rows while other attachments change and commit them. It makes a new database with the
// sales table and a few sales lines of one day; writers raise the amount of one line after
// another, each change committed on its own (a conflict with another writer is rolled back);
// readers select the day's lines in the key's order, each in a transaction of its own of the
// isolation asked for, and count them. No key changes, so every selection must have every line.
//   dorva-readrace DATABASE [--isolation read-committed|snapshot|no-record-version]
//                  [--seconds N] [--writers N] [--readers N]
// read-committed is the database layer's reading (record version, no wait); no-record-version is
// read committed without record versions, which waits for a writer it meets instead of reading
// the version before the change. Prints the selections made and how many missed a line; exits 1
// when one did. On Firebird 3 read committed misses lines within seconds, a snapshot far more
// rarely (on a heavily loaded machine), and in the runs made so far no-record-version missed none.
#include <firebird/Interface.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Firebird::CheckStatusWrapper;
using Firebird::IAttachment;
using Firebird::IStatus;
using Firebird::ITransaction;

constexpr const char* kProgram = "dorva-readrace";
constexpr const char* kUsage =
    "usage: dorva-readrace DATABASE [--isolation read-committed|snapshot|no-record-version] "
    "[--seconds N] [--writers N] [--readers N]\n";
constexpr int kLines = 4;
constexpr int kNumBuffers = 256;  // the fixtures' small cache, as the tests run
constexpr const char* kTable =
    "CREATE TABLE r_mast (ilja VARCHAR(10) NOT NULL, seq INTEGER NOT NULL, grcd VARCHAR(10),"
    " code VARCHAR(10), misu VARCHAR(1), hap DOUBLE PRECISION, PRIMARY KEY (ilja, seq))";
constexpr const char* kSelection =
    "SELECT * FROM r_mast WHERE ilja >= '2005-01-01' AND ilja <= '2005-02-28' ORDER BY ilja, seq";

Firebird::IMaster* Master() { return Firebird::fb_get_master_interface(); }

// A status of its own per thread; any failure but a writer's conflict ends the program.
struct Status {
  IStatus* raw = Master()->getStatus();
  CheckStatusWrapper wrapper{raw};
  ~Status() { raw->dispose(); }
  bool Failed() const { return (raw->getState() & IStatus::STATE_ERRORS) != 0; }
  void Check(const char* what) {
    if (!Failed()) return;
    char text[1024];
    Master()->getUtilInterface()->formatStatus(text, sizeof text, raw);
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, what, text);
    std::exit(2);
  }
};

IAttachment* Attach(Status& st, const std::string& path, bool create) {
  Firebird::IXpbBuilder* dpb = Master()->getUtilInterface()->getXpbBuilder(
      &st.wrapper, Firebird::IXpbBuilder::DPB, nullptr, 0);
  dpb->insertString(&st.wrapper, isc_dpb_user_name, "SYSDBA");
  dpb->insertInt(&st.wrapper, isc_dpb_num_buffers, kNumBuffers);
  if (create) dpb->insertInt(&st.wrapper, isc_dpb_force_write, 0);
  Firebird::IProvider* provider = Master()->getDispatcher();
  IAttachment* attachment =
      create
          ? provider->createDatabase(&st.wrapper, path.c_str(), dpb->getBufferLength(&st.wrapper),
                                     dpb->getBuffer(&st.wrapper))
          : provider->attachDatabase(&st.wrapper, path.c_str(), dpb->getBufferLength(&st.wrapper),
                                     dpb->getBuffer(&st.wrapper));
  dpb->dispose();
  provider->release();
  st.Check(create ? "create the database" : "attach");
  return attachment;
}

enum class Isolation { kReadCommitted, kSnapshot, kNoRecordVersion };
constexpr const char* kIsolationNames[] = {"read committed", "snapshot", "no record version"};

ITransaction* Begin(Status& st, IAttachment* attachment, bool read_only, Isolation isolation) {
  std::vector<unsigned char> tpb = {
      isc_tpb_version3, static_cast<unsigned char>(read_only ? isc_tpb_read : isc_tpb_write)};
  if (isolation == Isolation::kSnapshot) {
    tpb.push_back(isc_tpb_concurrency);
  } else {
    tpb.push_back(isc_tpb_read_committed);
    tpb.push_back(isolation == Isolation::kNoRecordVersion ? isc_tpb_no_rec_version
                                                           : isc_tpb_rec_version);
  }
  tpb.push_back(isolation == Isolation::kNoRecordVersion ? isc_tpb_wait : isc_tpb_nowait);
  ITransaction* transaction = attachment->startTransaction(&st.wrapper, tpb.size(), tpb.data());
  st.Check("start a transaction");
  return transaction;
}

void Execute(Status& st, IAttachment* attachment, ITransaction* transaction, const char* sql) {
  attachment->execute(&st.wrapper, transaction, 0, sql, SQL_DIALECT_V6, nullptr, nullptr, nullptr,
                      nullptr);
  st.Check(sql);
}

void CreateDatabase(const std::string& path) {
  Status st;
  IAttachment* attachment = Attach(st, path, true);
  ITransaction* transaction = Begin(st, attachment, false, Isolation::kReadCommitted);
  Execute(st, attachment, transaction, kTable);
  transaction->commit(&st.wrapper);
  st.Check("commit the table");
  transaction = Begin(st, attachment, false, Isolation::kReadCommitted);
  for (int seq = 1; seq <= kLines; ++seq) {
    const std::string insert =
        "INSERT INTO r_mast (ilja, seq, hap) VALUES ('2005-02-01', " + std::to_string(seq) + ", 0)";
    Execute(st, attachment, transaction, insert.c_str());
  }
  transaction->commit(&st.wrapper);
  st.Check("commit the lines");
  attachment->detach(&st.wrapper);
  st.Check("detach");
}

struct Run {
  std::string path;
  Isolation isolation = Isolation::kReadCommitted;
  std::atomic<bool> stop{false};
  std::atomic<long> selections{0};
  std::atomic<long> short_selections{0};
};

// Raises one line after another, each change committed on its own; a conflict is rolled back.
void Write(Run& run, int writer) {
  Status st;
  IAttachment* attachment = Attach(st, run.path, false);
  for (int n = writer; !run.stop; ++n) {
    const std::string update =
        "UPDATE r_mast SET hap = hap + 1 WHERE seq = " + std::to_string(n % kLines + 1);
    ITransaction* transaction = Begin(st, attachment, false, Isolation::kReadCommitted);
    attachment->execute(&st.wrapper, transaction, 0, update.c_str(), SQL_DIALECT_V6, nullptr,
                        nullptr, nullptr, nullptr);
    if (st.Failed()) {
      transaction->rollback(&st.wrapper);
    } else {
      transaction->commit(&st.wrapper);
    }
    st.Check("end a change");
  }
  attachment->detach(&st.wrapper);
}

// Selects the day's lines in a read-only transaction of its own per selection and counts them.
void Read(Run& run) {
  Status st;
  IAttachment* attachment = Attach(st, run.path, false);
  ITransaction* transaction = Begin(st, attachment, true, run.isolation);
  Firebird::IStatement* statement =
      attachment->prepare(&st.wrapper, transaction, 0, kSelection, SQL_DIALECT_V6,
                          Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  st.Check("prepare the selection");
  transaction->commit(&st.wrapper);
  Firebird::IMessageMetadata* meta = statement->getOutputMetadata(&st.wrapper);
  std::vector<unsigned char> row(meta->getMessageLength(&st.wrapper));
  st.Check("describe the selection");
  while (!run.stop) {
    transaction = Begin(st, attachment, true, run.isolation);
    Firebird::IResultSet* cursor =
        statement->openCursor(&st.wrapper, transaction, nullptr, nullptr, meta, 0);
    st.Check("open the selection");
    int lines = 0;
    while (cursor->fetchNext(&st.wrapper, row.data()) == IStatus::RESULT_OK) ++lines;
    st.Check("fetch");
    cursor->close(&st.wrapper);
    transaction->commit(&st.wrapper);
    st.Check("end the selection");
    ++run.selections;
    if (lines != kLines) ++run.short_selections;
  }
  meta->release();
  statement->free(&st.wrapper);
  attachment->detach(&st.wrapper);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Run run;
  run.path = argv[1];
  int seconds = 20, writers = 8, readers = 16;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--isolation" && value == "read-committed") {
      run.isolation = Isolation::kReadCommitted;
    } else if (option == "--isolation" && value == "snapshot") {
      run.isolation = Isolation::kSnapshot;
    } else if (option == "--isolation" && value == "no-record-version") {
      run.isolation = Isolation::kNoRecordVersion;
    } else if (option == "--seconds") {
      seconds = std::atoi(value.c_str());
    } else if (option == "--writers") {
      writers = std::atoi(value.c_str());
    } else if (option == "--readers") {
      readers = std::atoi(value.c_str());
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (argc % 2 != 0 || seconds <= 0 || writers <= 0 || readers <= 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  CreateDatabase(run.path);
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; ++i) threads.emplace_back(Write, std::ref(run), i);
  for (int i = 0; i < readers; ++i) threads.emplace_back(Read, std::ref(run));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  run.stop = true;
  for (std::thread& t : threads) t.join();
  std::printf("%s: %ld selections, %ld with a line missing\n",
              kIsolationNames[static_cast<int>(run.isolation)], run.selections.load(),
              run.short_selections.load());
  return run.short_selections != 0 ? 1 : 0;
}
