// A transaction's BLOBs, read and written whole in segments of the engine's largest size.
#include <algorithm>

#include "platform/db/engine.h"
#include "platform/db/statements.h"

namespace db {
namespace {

// Copies whole BLOBs between memory and the engine inside one transaction, at most 32768 bytes per
// call. Errors in either loop stay in the connection's shared status until Close, which lets the
// handle go before throwing.
constexpr unsigned kBlobSegment = 32768;

}  // namespace

Blob Connection::Blobs::Read(const ISC_QUAD& id) {
  ISC_QUAD blob_id = id;
  Firebird::CheckStatusWrapper* st = &connection_.status_->wrapper;
  Firebird::IBlob* blob = connection_.attachment_->openBlob(st, transaction_, &blob_id, 0, nullptr);
  if (connection_.status_->Failed()) connection_.Fail();
  Blob bytes;
  std::vector<uint8_t> segment(kBlobSegment);
  for (;;) {
    unsigned got = 0;
    int result = blob->getSegment(st, kBlobSegment, segment.data(), &got);
    // End of data and an error both stop the loop, and Close tells them apart by the status.
    // RESULT_SEGMENT means a segment only partly fitted, so its bytes are kept too.
    if (result != Firebird::IStatus::RESULT_OK && result != Firebird::IStatus::RESULT_SEGMENT)
      break;
    bytes.insert(bytes.end(), segment.begin(), segment.begin() + got);
  }
  Close(blob);
  return bytes;
}

ISC_QUAD Connection::Blobs::Write(const uint8_t* bytes, size_t size) {
  Firebird::CheckStatusWrapper* st = &connection_.status_->wrapper;
  ISC_QUAD id;
  Firebird::IBlob* blob = connection_.attachment_->createBlob(st, transaction_, &id, 0, nullptr);
  if (connection_.status_->Failed()) connection_.Fail();
  for (size_t done = 0; done < size && !connection_.status_->Failed();) {
    // For example, 70000 bytes go as 32768, 32768 and 4464; a size of 0 leaves an empty BLOB.
    unsigned part = static_cast<unsigned>(std::min<size_t>(kBlobSegment, size - done));
    blob->putSegment(st, part, bytes + done);
    done += part;
  }
  Close(blob);
  return id;
}

void Connection::Blobs::Close(Firebird::IBlob* blob) {
  if (connection_.status_->Failed()) {
    blob->release();
    // Fail never returns, so a released handle is not closed below.
    connection_.Fail();
  }
  blob->close(&connection_.status_->wrapper);
  if (connection_.status_->Failed()) {
    blob->release();
    connection_.Fail();
  }
}

}  // namespace db
