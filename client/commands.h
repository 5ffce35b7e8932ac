// The commands of the dorva program, each run on one dorva object: misu_ilja, mast_select,
// providers, records, execute, params, apply and invoke; the splitting of a command line read
// from standard input into words; and the change file that apply reads.
// Functions only, no state: any thread may use them with an object of its own.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/dorva_client.h"
#include "client/json.h"
#include "platform/provider/datapacket.h"

namespace client {

// A command that is unknown or lacks its arguments, or a line that cannot be split.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The usage text of the commands, one line each.
extern const char kCommandUsage[];

// A double as every output of the command writes it: the shortest text that reads back as the
// same double, so an original value taken from the output still finds its row.
std::string FloatText(double value);

// The text form of a result: the header, a rule of '-' and the rows, each column as wide on a
// terminal as its widest cell (DisplayWidth), two blanks between columns, the last unpadded.
void PrintTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

// Words as a POSIX shell splits them: blanks separate; '...' is literal; "..." keeps blanks and
// takes \" \\ \$ \` as escapes; a backslash outside quotes escapes the next character.
// UsageError for an unterminated quote or a trailing backslash.
std::vector<std::string> SplitCommandLine(const std::string& line);

// The change packet a change file describes:
//   {"table": "R_MAST",                       optional: the table the changes go to
//    "fields": [{"name": "SEQ", "type": "integer"}, ...],   optional, see below
//    "inserted": [{"ILJA": "2004-06-01", "SEQ": 7, ...}, ...],
//    "changed": [{"old": {every column}, "new": {the changed columns}}, ...],
//    "deleted": [{every column}, ...]}
// A field's type is one of the names that `records --json` gives: string, integer, float,
// decimal, date, time, datetime (a timestamp), memo, blob. A blob's value is written as that
// output writes it, "0x" and two hexadecimal digits a byte; a number for a text type keeps its
// digits as written. Rows go into the packet in that order: inserted, changed, deleted. Without
// "fields" the columns are the row members' names in order of first appearance, typed by their
// first value that is not null (integer, float or string). A column missing from an old row is
// NULL, from a new or inserted row unchanged. Malformed descriptions raise UsageError.
provider::ChangePacket ChangesFromJson(const json::Value& file);

// Runs one command (words[0] its name) on the object and writes its result to `out` (text, or
// one JSON object per command). A failed call writes "error 0x%08X: <description>" to `err`
// (and into the JSON object) and returns 1; success returns 0. UsageError for a bad command;
// ConnectionError passes through.
int RunCommand(DorvaProxy& object, const std::vector<std::string>& words, bool json,
               std::ostream& out, std::ostream& err);

}  // namespace client
