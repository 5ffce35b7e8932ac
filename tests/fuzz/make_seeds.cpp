// Writes the binary part of the seed corpus: a few encoded frames, VARIANTs and packets of each
// kind, so that fuzzing starts from well-formed input and reaches deep into each decoder.
// Usage: dorva_fuzz_seeds [--check] <corpus folder>; it writes into the folder of each target.
// With --check it writes nothing and fails, naming each seed, when a checked-in seed differs from
// what it would write (or is missing): the suite runs it so, and the corpus stays what the
// encoders of today write.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/provider/datapacket.h"
#include "platform/remoting/messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Where the seeds go: into the corpus folder, or compared with what it holds.
struct Corpus {
  fs::path folder;
  bool check = false;
  int differing = 0;  // seeds found missing or different in check mode
};

// Returns the whole file as bytes. A file that cannot be opened reads as empty, so Write() tests
// for existence first.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each seed passes through here, so both modes cover the same set. Check mode counts a difference
// and goes on, so one run names every stale seed; files in the corpus that no seed names are not
// looked at.
void Write(Corpus& corpus, const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path path = corpus.folder / target / name;
  if (corpus.check) {
    if (!fs::is_regular_file(path) || ReadFile(path) != bytes) {
      std::fprintf(stderr, "%s/%s: differs from what dorva_fuzz_seeds writes\n", target.c_str(),
                   name.c_str());
      ++corpus.differing;
    }
    return;
  }
  fs::create_directories(path.parent_path());
  // Truncating matters when a seed gets shorter, since the tail of the old file would otherwise
  // remain.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The frame without its length prefix, which is what the frame decoders read.
Bytes Body(const Bytes& whole) {
  const std::span<const std::uint8_t> body = remoting::FrameBody(whole);
  return Bytes(body.begin(), body.end());
}

// Mixes scalars, a text, a null, a byte array and an inner array, so one seed leads the decoder
// through its recursion.
com::Variant NestedVariant() {
  return com::Variant::Array({com::Variant::I4(-7), com::Variant::Bstr(u"2024-01-01"),
                              com::Variant::Null(), com::Variant::R8(1.5),
                              com::Variant::Bytes({1, 2, 3}),
                              com::Variant::Array({com::Variant::Bool(true)})});
}

// One column for each of five field types. SampleRow() and the 5s in Changes() and Packets() rely
// on this count and order, so a column added here must be added there too.
std::vector<db::FieldDesc> Fields() {
  return {
      {"ILJA", db::FieldType::kString, 10, db::kFieldRequired | db::kFieldKey, "R_MAST", "ILJA"},
      {"SEQ", db::FieldType::kInteger, 4, db::kFieldKey, "R_MAST", "SEQ"},
      {"HAP", db::FieldType::kFloat, 8, 0, "R_MAST", "HAP"},
      {"MEMO", db::FieldType::kMemo, 8, 0, "R_MAST", "MEMO"},
      {"PIC", db::FieldType::kBlob, 8, 0, "R_MAST", "PIC"}};
}

provider::Row SampleRow() {
  return {std::string("2024-01-01"), std::int64_t{3}, 1250.5, std::string("memo"),
          db::Blob{0, 255}};
}

// One row of each state, filled by the rule the change-packet target checks: an inserted row has
// only changed values, a deleted row only original ones, and a modified row has both.
provider::ChangePacket Changes() {
  provider::ChangePacket p;
  p.fields = Fields();
  p.table_name = "r_mast";
  provider::ChangeRow inserted{provider::RowState::kInserted, {}, {}};
  for (const db::Value& v : SampleRow()) inserted.changed.emplace_back(v);
  provider::ChangeRow modified{provider::RowState::kModified, SampleRow(), {}};
  // A modified row still needs an entry for each column; an empty optional marks one without a new
  // value. Here only index 2, HAP, changes, from 1250.5 to 99.0.
  modified.changed.assign(5, std::nullopt);
  modified.changed[2] = db::Value{99.0};
  provider::ChangeRow deleted{provider::RowState::kDeleted, SampleRow(), {}};
  p.rows = {inserted, modified, deleted};
  return p;
}

// Writes six requests with call ids 1 to 6 and two replies. Each reply repeats the id of the
// request it answers: 3 for the call and 2 for the activation.
void Frames(Corpus& corpus) {
  using namespace remoting;
  const std::string t = "fuzz_wire_frame";
  Write(corpus, t, "hello", Body(EncodeRequest(HelloRequest{}, 1)));
  Write(corpus, t, "activate_progid",
        Body(EncodeRequest(
            ActivateRequest{ClassRef::ByProgId("pro_dorva.dorva"), com::IID_IDispatch}, 2)));
  CallRequest call;
  call.object = 5;
  call.iid = com::IID_IDispatch;
  call.style = CallStyle::kDispatch;
  call.member = 2;
  call.flags = 1;
  // The two arguments differ in their flag as well as their value, so both settings of the flag
  // appear in the seed.
  call.args = {{com::Variant::Bstr(u"2024-01-01"), false}, {com::Variant(), true}};
  call.named_dispids = {0};
  Write(corpus, t, "call", Body(EncodeRequest(call, 3)));
  Write(corpus, t, "names",
        Body(EncodeRequest(GetIDsOfNamesRequest{5, com::GUID_NULL, 0, {u"mast_select"}}, 4)));
  Write(corpus, t, "release", Body(EncodeRequest(ReleaseRequest{5}, 5)));
  Write(corpus, t, "lock",
        Body(EncodeRequest(LockServerRequest{ClassRef::ByClsid(com::IID_IUnknown), true}, 6)));
  CallReply reply;
  reply.hr = com::MakeHResult(0x80004005u);
  reply.result = NestedVariant();
  reply.out_values = {com::Variant::I4(1)};
  reply.error = ErrorInfoData{com::IID_IDispatch, u"pro_dorva", u"'x' is not a valid date", u"", 0};
  // Takes over reply.hr, so the result code must be set before this line.
  reply.excep = ExcepInfoData{0, u"src", u"desc", u"", 0, reply.hr};
  Write(corpus, t, "call_reply", Body(EncodeReply(reply, 3)));
  Write(corpus, t, "activate_reply",
        Body(EncodeReply(ActivateReply{com::S_OK, 9, std::nullopt}, 2)));
}

// Covers the VARIANT kinds one by one, with values at the edges where useful, such as the smallest
// 64-bit integer and a text outside ASCII.
void Variants(Corpus& corpus) {
  const std::vector<std::pair<std::string, com::Variant>> samples = {
      {"empty", com::Variant()},
      {"i8", com::Variant::I8(std::numeric_limits<std::int64_t>::min())},
      {"cy", com::Variant::Cy(12345)},
      {"date", com::Variant::Date(45292.0)},
      {"bstr", com::Variant::Bstr(u"\uc77c\uc790")},
      {"error", com::Variant::Error(com::MakeHResult(0x80020004u))},
      {"nested", NestedVariant()},
  };
  for (const auto& [name, value] : samples) {
    // A new writer for each sample keeps every seed to exactly one VARIANT, as the target expects
    // the input to end after it.
    remoting::WireWriter out;
    remoting::EncodeVariant(out, value);
    Write(corpus, "fuzz_variant", name, out.Take());
  }
}

void Packets(Corpus& corpus) {
  // The second row holds five default values, next to a row in which each column is filled.
  provider::DataPacket rows{true, Fields(), {SampleRow(), provider::Row(5, db::Value{})}, "R_MAST"};
  Write(corpus, "fuzz_data_packet", "rows", provider::EncodeDataPacket(rows));
  // Without metadata the field list must stay empty, since the data-packet target checks just
  // that.
  provider::DataPacket bare{false, {}, {}, ""};
  Write(corpus, "fuzz_data_packet", "no_metadata", provider::EncodeDataPacket(bare));
  Write(corpus, "fuzz_change_packet", "changes", provider::EncodeChangePacket(Changes()));
  // The error carries the modified row, which has both original and changed values.
  provider::ErrorPacket errors{Fields(), {{1, -1, "Record not found", Changes().rows[1]}}};
  Write(corpus, "fuzz_error_packet", "errors", provider::EncodeErrorPacket(errors));
  // The three parameters vary the optional type, present or absent, as well as the direction, and
  // the last one holds an empty blob.
  provider::ParamList params = {
      {"ilja", std::string("2024-01-01"), db::FieldType::kString, provider::ParamType::kInput},
      {"n", std::int64_t{-1}, std::nullopt, provider::ParamType::kUnknown},
      {"r", db::Blob{}, db::FieldType::kBlob, provider::ParamType::kResult}};
  Write(corpus, "fuzz_param_list", "params", provider::EncodeParamList(params));
}

}  // namespace

// Runs the same writers in both modes. The exit code is 2 for wrong usage, 1 when check mode found
// differences and 0 otherwise, so a test suite can rely on it.
int main(int argc, char** argv) {
  Corpus corpus;
  corpus.check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != (corpus.check ? 3 : 2)) {
    std::fprintf(stderr, "usage: %s [--check] <corpus folder>\n", argv[0]);
    return 2;
  }
  // The folder is the last argument in both forms: argv[1] when two are counted, argv[2] after
  // --check.
  corpus.folder = argv[argc - 1];
  Frames(corpus);
  Variants(corpus);
  Packets(corpus);
  if (corpus.differing > 0) {
    std::fprintf(stderr, "%d seeds differ: run dorva_fuzz_seeds on the corpus folder\n",
                 corpus.differing);
    return 1;
  }
  return 0;
}
