// The remote data module base and its dataset providers: how a client reads rows of a module's
// queries, runs statements and sends changes back through the seven IAppServer methods.
//
// TRemoteDataModule is the base of a module that serves one client. It keeps the module's
// providers in their creation order and the module lock, which every IAppServer method holds
// from before the provider lookup until its work is done (the same thread may take it again).
// TDataSetProvider serves one query of the module: it packs rows into data packets, restarts the
// fetch after the last packet, runs the statement, reports parameters, answers row requests and
// applies change packets in one transaction per request with statements it generates.
//
// Failures are com::Exception subclasses with the texts below; turning them into results and
// error information is the interface's job. A module and its providers belong to the apartment
// thread of their COM object; the lock only guards the provider calls against each other.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/variant.h"
#include "platform/com/widestring.h"
#include "platform/db/query.h"
#include "platform/provider/datapacket.h"

namespace provider {

// Failure texts of the provider calls.
inline constexpr char kProviderNotExported[] = "Provider not exported: ";
inline constexpr char kCommandTextNotAllowed[] = "CommandText changes are not allowed";
inline constexpr char kDataSetOpen[] = "Cannot perform this operation on an open dataset";
inline constexpr char kRecordChanged[] = "Record not found or changed by another user";
inline constexpr char kNoKeySpecified[] = "Unable to find record.  No key specified";
inline constexpr char kTooManyRecords[] = "Update affected more than 1 record.";
// The message of the other rows of a request whose transaction a statement that changed more
// than one row has rolled back: none of them stays written.
inline constexpr char kRequestRolledBack[] =
    "Changes not applied: the request was rolled back because a row's update affected more "
    "than 1 record";
inline constexpr char kNoUpdateTable[] = "Unable to find the table to apply the changes to";
// A changed value that the update table cannot take fails its row instead of vanishing:
// kCannotWriteColumn, the column's name, then the reason.
inline constexpr char kCannotWriteColumn[] = "Cannot write the changed column ";
inline constexpr char kColumnReadOnly[] = ": it is read-only";
inline constexpr char kColumnOfAnotherTable[] = ": it comes from ";            // the column's table
inline constexpr char kNotFromUpdateTable[] = ", not from the update table ";  // the update table
// An inserted or changed row that gives no value at all: never a success, never a row of
// defaults.
inline constexpr char kNothingToWrite[] = "The row carries no changed value to write";
inline constexpr char kBadIdentifier[] = "Invalid table or column name in the changes: ";
inline constexpr char kNoRowInRequest[] = "The row request carries no row";
inline constexpr char kNotAPacket[] = "is not a data packet";

// Provider options.
enum TProviderOption : std::uint32_t {
  // The client may send its own statement text.
  poAllowCommandText = 1u << 0,
};
using TProviderOptions = std::uint32_t;

// How a row to change or delete is found: by the old values of all its columns except BLOBs.
enum class TUpdateMode { upWhereAll };

// Bits of AS_GetRecords' Options.
enum GetRecordOption : std::int32_t {
  grMetaData = 1,  // add the column description
  grReset = 2,     // restart the fetch first
  grXML = 4,       // other packet forms: the binary form is the only one, so both are ignored
  grXMLUTF8 = 8,
};

// Bits of AS_RowRequest's RequestType.
enum RowRequestOption : std::int32_t {
  rrCurrentValues = 1,  // the row's current values, found by its key columns
  rrBlobs = 2,          // the row's BLOB values, found by its other columns' old values
};

class TDataSetProvider;

class TRemoteDataModule {
 public:
  TRemoteDataModule() = default;
  virtual ~TRemoteDataModule() = default;
  TRemoteDataModule(const TRemoteDataModule&) = delete;
  TRemoteDataModule& operator=(const TRemoteDataModule&) = delete;

  // The IAppServer methods. Each empties its result first (a null result place is left alone),
  // holds the module lock while it works, and leaves OwnerData unchanged. Data packets travel as
  // com::Variant::Bytes.
  void AS_ApplyUpdates(const com::WideString& ProviderName, const com::Variant& Delta,
                       std::int32_t MaxErrors, std::int32_t* ErrorCount, com::Variant* OwnerData,
                       com::Variant* result);
  void AS_GetRecords(const com::WideString& ProviderName, std::int32_t Count, std::int32_t* RecsOut,
                     std::int32_t Options, const com::WideString& CommandText, com::Variant* Params,
                     com::Variant* OwnerData, com::Variant* result);
  void AS_DataRequest(const com::WideString& ProviderName, const com::Variant& Data,
                      com::Variant* result);
  void AS_GetProviderNames(com::Variant* result);
  void AS_GetParams(const com::WideString& ProviderName, com::Variant* OwnerData,
                    com::Variant* result);
  void AS_RowRequest(const com::WideString& ProviderName, const com::Variant& Row,
                     std::int32_t RequestType, com::Variant* OwnerData, com::Variant* result);
  void AS_Execute(const com::WideString& ProviderName, const com::WideString& CommandText,
                  com::Variant* Params, com::Variant* OwnerData);

  // The providers in their creation order.
  const std::vector<TDataSetProvider*>& Providers() const { return providers_; }

  // The exported provider whose component name equals `name` without regard to case (nothing
  // trimmed); throws com::Exception "Provider not exported: <name>".
  TDataSetProvider& FindProvider(const std::string& name) const;

 private:
  friend class TDataSetProvider;
  TDataSetProvider& Lookup(const com::WideString& name) const;

  std::recursive_mutex lock_;
  std::vector<TDataSetProvider*> providers_;
};

class TDataSetProvider {
 public:
  // Joins `owner`'s provider list; leaves it again when destroyed.
  TDataSetProvider(std::string component_name, TRemoteDataModule& owner, db::TQuery& data_set,
                   TProviderOptions options = 0);
  ~TDataSetProvider();
  TDataSetProvider(const TDataSetProvider&) = delete;
  TDataSetProvider& operator=(const TDataSetProvider&) = delete;

  const std::string& Name() const { return name_; }

  db::TQuery* DataSet;
  TProviderOptions Options;
  bool Exported = true;
  // The columns' NOT NULL constraints travel with the description (the required flag).
  bool Constraints = true;
  // Changes are applied by statements that the provider generates, never through the query.
  bool ResolveToDataSet = false;
  TUpdateMode UpdateMode = TUpdateMode::upWhereAll;

  // Set while the provider itself has opened its query for a request.
  bool OpenedByProvider() const { return opened_by_provider_; }

  // The work of the IAppServer methods, after the lookup; texts are 8-bit (ANSI code page).
  com::Variant GetRecords(std::int32_t count, std::int32_t* recs_out, std::int32_t options,
                          const std::string& command_text, com::Variant* params);
  void Execute(const std::string& command_text, com::Variant* params);
  com::Variant GetParams() const;
  com::Variant RowRequest(const com::Variant& row, std::int32_t request_type);
  com::Variant ApplyUpdates(const com::Variant& delta, std::int32_t max_errors,
                            std::int32_t* error_count);
  com::Variant DataRequest(const com::Variant& data);

 private:
  db::TQuery& Query() const;
  // Steps shared by GetRecords and Execute: the client's statement text and parameters.
  void TakeCommandText(const std::string& command_text);
  void TakeParams(const com::Variant* params);
  void SetOutputParams(com::Variant* params) const;
  void OpenIfClosed();
  void FetchRestart();
  void CloseIfOpenedByProvider();
  // The next `count` rows of the query (all that are left when negative) as a data packet.
  com::Variant PackRows(std::int32_t count, bool with_metadata, std::int32_t* packed);
  // The table that a change packet is applied to, as a quoted identifier.
  std::string UpdateTable(const ChangePacket& changes) const;

  std::string name_;
  TRemoteDataModule& owner_;
  bool opened_by_provider_ = false;
};

}  // namespace provider
