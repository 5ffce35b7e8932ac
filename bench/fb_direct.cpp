// The plain Firebird attachment of the benchmarks' reference side.
#include "bench/fb_direct.h"

#include <firebird/Interface.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace bench {

using Firebird::IMessageMetadata;
using Firebird::IStatus;

namespace {

Firebird::IMaster* Master() {
  static Firebird::IMaster* master = Firebird::fb_get_master_interface();
  return master;
}

// Calls through CheckStatusWrapper report errors in the status instead of throwing, so they need
// this check afterwards. It looks at the error bit only: a status with just warnings counts as
// success.
bool Failed(IStatus* status) { return (status->getState() & IStatus::STATE_ERRORS) != 0; }

}  // namespace

// A prepared statement with its transaction, input message (all VARCHAR) and output buffer.
struct FbDirect::Statement {
  Firebird::ITransaction* transaction = nullptr;
  Firebird::IStatement* statement = nullptr;
  IMessageMetadata* in_meta = nullptr;
  IMessageMetadata* out_meta = nullptr;
  std::vector<uint8_t> in_buffer, out_buffer;
  // Members may still be null when Prepare throws halfway, hence the checks. The transaction goes
  // last, after what was made in it; releasing one that was not committed rolls it back.
  ~Statement() {
    if (in_meta) in_meta->release();
    if (out_meta) out_meta->release();
    if (statement) statement->release();
    if (transaction) transaction->release();
  }
};

FbDirect::FbDirect(const std::string& database, int num_buffers)
    : raw_status_(Master()->getStatus()),
      status_(std::make_unique<Firebird::CheckStatusWrapper>(raw_status_)) {
  Firebird::IXpbBuilder* dpb = Master()->getUtilInterface()->getXpbBuilder(
      status_.get(), Firebird::IXpbBuilder::DPB, nullptr, 0);
  dpb->insertString(status_.get(), isc_dpb_user_name, "SYSDBA");
  // Without a password in the environment, or with an empty one, the attachment is requested with
  // the user name alone.
  if (const char* password = std::getenv("PRO_DORVA_DB_PASSWORD"); password && *password)
    dpb->insertString(status_.get(), isc_dpb_password, password);
  dpb->insertInt(status_.get(), isc_dpb_num_buffers, num_buffers);
  Firebird::IProvider* provider = Master()->getDispatcher();
  attachment_ =
      provider->attachDatabase(status_.get(), database.c_str(), dpb->getBufferLength(status_.get()),
                               dpb->getBuffer(status_.get()));
  dpb->dispose();
  provider->release();
  // Neither dispose nor release takes the status, so it still holds the result of attachDatabase
  // here.
  if (Failed(raw_status_)) {
    attachment_ = nullptr;
    Fail();
  }
}

FbDirect::~FbDirect() {
  if (attachment_) {
    attachment_->detach(status_.get());
    // A successful detach releases the interface too; only after a failed one is release still
    // needed.
    if (Failed(raw_status_)) attachment_->release();
  }
  raw_status_->dispose();
}

// Turns the current status into an exception. The text is copied out before init clears the
// status, so that a later check does not report this error a second time.
void FbDirect::Fail() {
  char text[2048];
  Master()->getUtilInterface()->formatStatus(text, sizeof text, raw_status_);
  raw_status_->init();
  throw std::runtime_error(text);
}

std::unique_ptr<FbDirect::Statement> FbDirect::Prepare(const std::string& sql,
                                                       const std::vector<std::string>& params,
                                                       bool read_only) {
  auto s = std::make_unique<Statement>();
  const unsigned char access = read_only ? isc_tpb_read : isc_tpb_write;
  // Read committed with record versions reads the last committed version of a row even while
  // another transaction is changing it; nowait makes a lock conflict an error at once instead of a
  // wait.
  const unsigned char tpb[] = {isc_tpb_version3, access, isc_tpb_read_committed,
                               isc_tpb_rec_version, isc_tpb_nowait};
  s->transaction = attachment_->startTransaction(status_.get(), sizeof tpb, tpb);
  if (Failed(raw_status_)) Fail();
  s->statement =
      attachment_->prepare(status_.get(), s->transaction, 0, sql.c_str(), SQL_DIALECT_V6, 0);
  if (Failed(raw_status_)) Fail();
  s->out_meta = s->statement->getOutputMetadata(status_.get());
  if (Failed(raw_status_)) Fail();
  s->out_buffer.assign(s->out_meta->getMessageLength(status_.get()), 0);
  if (!params.empty()) {
    Firebird::IMetadataBuilder* builder =
        Master()->getMetadataBuilder(status_.get(), params.size());
    for (unsigned i = 0; i < params.size(); ++i) {
      builder->setType(status_.get(), i, SQL_VARYING);
      // Each parameter is described with exactly its own byte length, so the message fits these
      // values only; other values need a new Prepare.
      builder->setLength(status_.get(), i, static_cast<unsigned>(params[i].size()));
      builder->setCharSet(status_.get(), i, 0);
    }
    s->in_meta = builder->getMetadata(status_.get());
    builder->release();
    if (Failed(raw_status_)) Fail();
    // Filling with zeros also sets the null indicators to 0, which means not NULL; the loop below
    // writes only lengths and bytes.
    s->in_buffer.assign(s->in_meta->getMessageLength(status_.get()), 0);
    for (unsigned i = 0; i < params.size(); ++i) {
      uint8_t* data = s->in_buffer.data() + s->in_meta->getOffset(status_.get(), i);
      const uint16_t length = static_cast<uint16_t>(params[i].size());
      // A VARCHAR in a message is a 16-bit length followed by the bytes: "2024" is stored as 4 in
      // two bytes, then the four characters.
      std::memcpy(data, &length, sizeof length);
      std::memcpy(data + sizeof length, params[i].data(), params[i].size());
    }
  }
  return s;
}

// The cursor reads through the transaction and metadata of s, so s has to outlive its use. Without
// parameters in_meta is null and no input buffer is passed.
Firebird::IResultSet* FbDirect::OpenCursor(Statement& s) {
  Firebird::IResultSet* cursor =
      s.statement->openCursor(status_.get(), s.transaction, s.in_meta,
                              s.in_meta ? s.in_buffer.data() : nullptr, s.out_meta, 0);
  if (Failed(raw_status_)) Fail();
  return cursor;
}

void FbDirect::Execute(const std::string& sql, const std::vector<std::string>& params) {
  std::unique_ptr<Statement> s = Prepare(sql, params, false);
  s->statement->execute(status_.get(), s->transaction, s->in_meta,
                        s->in_meta ? s->in_buffer.data() : nullptr, nullptr, nullptr);
  if (Failed(raw_status_)) Fail();
  s->transaction->commit(status_.get());
  if (Failed(raw_status_)) Fail();
  // A successful commit has released the interface; clearing the pointer keeps ~Statement from
  // releasing it again. If the commit fails, Fail leaves before this line and ~Statement releases
  // the transaction.
  s->transaction = nullptr;
}

void FbDirect::Query(const std::string& sql, const std::vector<std::string>& params,
                     const std::function<void(const std::vector<Cell>&)>& row) {
  std::unique_ptr<Statement> s = Prepare(sql, params, true);
  Firebird::IResultSet* cursor = OpenCursor(*s);
  IMessageMetadata* meta = s->out_meta;
  const unsigned count = meta->getCount(status_.get());
  // One vector serves all rows and is overwritten by the next fetch, so the callback must copy
  // what it wants to keep.
  std::vector<Cell> cells(count);
  while (cursor->fetchNext(status_.get(), s->out_buffer.data()) == IStatus::RESULT_OK) {
    const uint8_t* buffer = s->out_buffer.data();
    for (unsigned i = 0; i < count; ++i) {
      int16_t null_flag;
      std::memcpy(&null_flag, buffer + meta->getNullOffset(status_.get(), i), sizeof null_flag);
      if (null_flag) {
        cells[i].reset();
        continue;
      }
      const uint8_t* data = buffer + meta->getOffset(status_.get(), i);
      char text[64];
      // The low bit of a Firebird type code only tells that the column may be NULL; clearing it
      // lets 448 and 449 both match SQL_VARYING.
      switch (meta->getType(status_.get(), i) & ~1u) {
        case SQL_VARYING: {
          uint16_t length;
          std::memcpy(&length, data, sizeof length);
          cells[i] = std::string(reinterpret_cast<const char*>(data) + 2, length);
          break;
        }
        case SQL_TEXT:
          cells[i] =
              std::string(reinterpret_cast<const char*>(data), meta->getLength(status_.get(), i));
          break;
        case SQL_DOUBLE: {
          double v;
          std::memcpy(&v, data, sizeof v);
          // 17 significant digits are enough to read the same double back; 0.1 becomes
          // 0.10000000000000001.
          std::snprintf(text, sizeof text, "%.17g", v);
          cells[i] = text;
          break;
        }
        case SQL_INT64: {
          int64_t v;
          std::memcpy(&v, data, sizeof v);
          cells[i] = std::to_string(v);
          break;
        }
        case SQL_LONG: {
          int32_t v;
          std::memcpy(&v, data, sizeof v);
          cells[i] = std::to_string(v);
          break;
        }
        case SQL_SHORT: {
          int16_t v;
          std::memcpy(&v, data, sizeof v);
          cells[i] = std::to_string(v);
          break;
        }
        default:
          throw std::runtime_error("column type not read by the benchmark: " +
                                   std::string(meta->getAlias(status_.get(), i)));
      }
    }
    row(cells);
  }
  // The loop stops at the end of the rows and on an error alike; only the status tells them apart.
  if (Failed(raw_status_)) Fail();
  cursor->close(status_.get());
  if (Failed(raw_status_)) Fail();
  s->transaction->commit(status_.get());
  if (Failed(raw_status_)) Fail();
  s->transaction = nullptr;
}

int64_t FbDirect::FetchAll(const std::string& sql, const std::vector<std::string>& params,
                           int64_t* bytes) {
  std::unique_ptr<Statement> s = Prepare(sql, params, true);
  Firebird::IResultSet* cursor = OpenCursor(*s);
  IMessageMetadata* meta = s->out_meta;
  const unsigned count = meta->getCount(status_.get());
  // Offsets and types are looked up once, before the first row, so the fetch loop makes no
  // metadata calls.
  std::vector<unsigned> offsets, types;
  for (unsigned i = 0; i < count; ++i) {
    offsets.push_back(meta->getOffset(status_.get(), i));
    types.push_back(meta->getType(status_.get(), i) & ~1u);
  }
  int64_t rows = 0, total = 0;
  while (cursor->fetchNext(status_.get(), s->out_buffer.data()) == IStatus::RESULT_OK) {
    ++rows;
    for (unsigned i = 0; i < count; ++i) {
      if (types[i] == SQL_VARYING) {
        uint16_t length;
        std::memcpy(&length, s->out_buffer.data() + offsets[i], sizeof length);
        total += length;
      } else {
        // Other types count as a flat 8 bytes, whatever their width: a row with the VARCHAR "abc"
        // and one integer adds 3 + 8 = 11.
        total += 8;
      }
    }
  }
  if (Failed(raw_status_)) Fail();
  cursor->close(status_.get());
  s->transaction->commit(status_.get());
  if (Failed(raw_status_)) Fail();
  s->transaction = nullptr;
  *bytes = total;
  return rows;
}

}  // namespace bench
