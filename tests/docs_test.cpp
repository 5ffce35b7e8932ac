// The worked examples of docs/wire-protocol.md and docs/data-packets.md are the bytes that the
// encoders write: each fenced block whose info string is "hex NAME" is read from the document
// and compared with the message or packet that the case of that name builds. A block without a
// case, or a case without its block, fails too, so the documents and the code cannot drift.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/provider/datapacket.h"
#include "platform/remoting/messages.h"
#include "remote/pro_dorva_TLB.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using com::Variant;

struct Example {
  std::string document;
  int line = 0;  // of the opening fence
  Bytes bytes;
};

bool IsHexByte(const std::string& token) {
  return token.size() == 2 && std::isxdigit(static_cast<unsigned char>(token[0])) &&
         std::isxdigit(static_cast<unsigned char>(token[1]));
}

// The examples of one document. In a block, a line is bytes (two hex digits each, one space
// between them) and, after two or more spaces, what they mean; a line that begins with a space
// only explains.
void ReadExamples(const std::string& document, std::map<std::string, Example>* examples) {
  std::ifstream in(std::string(DORVA_DOCS_DIR) + "/" + document);
  ASSERT_TRUE(in) << document;
  std::string line, name;
  Example current;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (name.empty()) {
      if (line.rfind("```hex ", 0) == 0) {
        name = line.substr(7);
        current = Example{document, number, {}};
        EXPECT_FALSE(examples->contains(name)) << "two examples named " << name;
      }
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      (*examples)[name] = current;
      name.clear();
      continue;
    }
    if (line.empty() || line[0] == ' ') continue;
    const std::string bytes_part = line.substr(0, line.find("  "));
    std::istringstream tokens(bytes_part);
    std::string token;
    while (tokens >> token) {
      ASSERT_TRUE(IsHexByte(token))
          << document << ":" << number << ": '" << token << "' is not a byte";
      current.bytes.push_back(static_cast<std::uint8_t>(std::stoi(token, nullptr, 16)));
    }
  }
  EXPECT_TRUE(name.empty()) << document << ": example " << name << " is not closed";
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  char text[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(text, sizeof text, "%02x", bytes[i]);
    out += text;
    out += (i % 16 == 15) ? '\n' : ' ';
  }
  return out;
}

// ---- what the examples show ----

// The two rows of the packet in the examples: the first sales of 2003-02-10 in the sample
// data, as DSP3 sends them for "select ilja, seq, hap from r_mast where ilja = '2003-02-10'".
std::vector<db::FieldDesc> SalesFields() {
  return {
      {"ILJA", db::FieldType::kString, 10, db::kFieldRequired | db::kFieldKey, "R_MAST", "ILJA"},
      {"SEQ", db::FieldType::kInteger, 8, db::kFieldRequired | db::kFieldKey, "R_MAST", "SEQ"},
      {"HAP", db::FieldType::kFloat, 8, 0, "R_MAST", "HAP"}};
}

Bytes TwoSalesPacket() {
  provider::DataPacket packet;
  packet.has_metadata = true;
  packet.fields = SalesFields();
  packet.rows = {{std::string("2003-02-10"), std::int64_t{1}, 450000.0},
                 {std::string("2003-02-10"), std::int64_t{2}, 150000.0}};
  return provider::EncodeDataPacket(packet);
}

// The second row's amount changed from 150000 to 160000.
Bytes AmountChangePacket() {
  provider::ChangePacket packet;
  packet.fields = SalesFields();
  provider::ChangeRow row;
  row.state = provider::RowState::kModified;
  row.original = {std::string("2003-02-10"), std::int64_t{2}, 150000.0};
  row.changed = {std::nullopt, std::nullopt, db::Value{160000.0}};
  packet.rows = {row};
  return provider::EncodeChangePacket(packet);
}

// The change above sent once more, when its row no longer has the original amount.
Bytes RowNotFoundPacket() {
  const provider::ChangePacket change = provider::DecodeChangePacket(AmountChangePacket());
  provider::ErrorPacket packet{change.fields, {}};
  packet.entries.push_back(
      {0, com::E_UNEXPECTED, "Record not found or changed by another user", change.rows[0]});
  return provider::EncodeErrorPacket(packet);
}

remoting::CallArgument In(Variant v) { return {std::move(v), false}; }
remoting::CallArgument ByRef(Variant v) { return {std::move(v), true}; }

constexpr remoting::ObjectId kObject = 1;

const std::map<std::string, std::function<Bytes()>>& Cases() {
  using namespace remoting;
  static const std::map<std::string, std::function<Bytes()>> cases = {
      {"hello-request",
       [] {
         return EncodeRequest(HelloRequest{1, 2, 67108864}, 0);
       }},
      {"hello-reply",
       [] {
         return EncodeReply(HelloReply{com::S_OK, 2, 67108864, "UTF-8"}, 0);
       }},
      {"hello-reply-v1",
       [] {
         return EncodeReply(HelloReply{com::S_OK, 1, 67108864, ""}, 0);
       }},
      {"activate-request",
       [] {
         return EncodeRequest(
             ActivateRequest{ClassRef::ByProgId("pro_dorva.dorva"), pro_dorva_TLB::IID_Idorva}, 1);
       }},
      {"activate-reply",
       [] {
         return EncodeReply(ActivateReply{com::S_OK, kObject, std::nullopt}, 1);
       }},
      {"call-entry-request",
       [] {
         CallRequest call;
         call.object = kObject;
         call.iid = pro_dorva_TLB::IID_Idorva;
         call.style = CallStyle::kMethodTable;
         call.member = 8;  // AS_GetRecords
         call.args = {
             In(Variant::Bstr(u"DSP3")),
             In(Variant::I4(-1)),
             ByRef(Variant::I4(0)),
             In(Variant::I4(1)),
             In(Variant::Bstr(u"select ilja, seq, hap from r_mast where ilja = '2003-02-10'")),
             ByRef(Variant()),
             ByRef(Variant())};
         return EncodeRequest(call, 2);
       }},
      {"call-entry-reply",
       [] {
         CallReply reply;
         reply.result = Variant::Bytes(TwoSalesPacket());
         reply.out_values = {Variant::I4(2), Variant::Null(), Variant()};
         return EncodeReply(reply, 2);
       }},
      {"call-dispid-request",
       [] {
         CallRequest call;
         call.object = kObject;
         call.style = CallStyle::kDispatch;
         call.member = 1;  // misu_ilja
         call.flags = com::DISPATCH_METHOD;
         call.args = {In(Variant::Bstr(u"2004-05-31"))};
         return EncodeRequest(call, 3);
       }},
      {"call-dispid-reply", [] { return EncodeReply(CallReply{}, 3); }},
      {"data-packet", TwoSalesPacket},
      {"change-packet", AmountChangePacket},
      {"error-packet", RowNotFoundPacket},
  };
  return cases;
}

TEST(DocsTest, EveryWorkedExampleIsWhatTheEncoderWrites) {
  std::map<std::string, Example> examples;
  ReadExamples("wire-protocol.md", &examples);
  ReadExamples("data-packets.md", &examples);
  for (const auto& [name, build] : Cases()) {
    auto found = examples.find(name);
    if (found == examples.end()) {
      ADD_FAILURE() << "no example " << name << " in the documents; the encoder writes\n"
                    << Hex(build());
      continue;
    }
    const Example& example = found->second;
    EXPECT_EQ(Hex(example.bytes), Hex(build()))
        << example.document << ":" << example.line << ": example " << name;
  }
  for (const auto& [name, example] : examples) {
    EXPECT_TRUE(Cases().contains(name))
        << example.document << ":" << example.line << ": example " << name << " has no case";
  }
}

}  // namespace
