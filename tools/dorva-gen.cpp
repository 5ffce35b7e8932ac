// dorva-gen: builds a generated sales and receivables data set in a new database file, created
// from the schema compiled into the program. The data set is a pure function of the seed and the
// sizes: customers in groups (a group row "000" per group, members flagged "T" in some groups),
// rows flagged "G" and "H", several years of sales and receipts (all five receipt amounts, some
// NULL; bills with their due date), opening balances in R_Misu and year-end closings in makam,
// with Korean names. The rows go in with prepared statements inside large transactions.
// With --no-group-rows every ledger row is an ordinary customer: no group row "000" and no group
// that sums its members, so every statement of a row reads that customer's own rows only.
//   dorva-gen FILE [--seed N] [--ledger N] [--sales N] [--receipts N] [--years N]
//                  [--first-year YYYY] [--group-size N] [--no-group-rows] [--no-forced-writes]
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/schema_sql.h"
#include "platform/com/exception.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/db/script.h"
#include "platform/regional/date.h"

namespace {

constexpr const char* kUsage =
    "usage: dorva-gen FILE [--seed N] [--ledger N] [--sales N] [--receipts N] [--years N]\n"
    "                      [--first-year YYYY] [--group-size N] [--no-group-rows]\n"
    "                      [--no-forced-writes]\n";

// Rows inserted per transaction: large enough that commits cost nothing, small enough that the
// engine's undo log of one transaction stays modest.
constexpr int64_t kRowsPerTransaction = 200000;

constexpr const char* kInsertLedger =
    "insert into r_hyunjang (grcd, code, misu, kawn_sa, grcd_name, sangho) "
    "values (:grcd, :code, :misu, :kawn_sa, :grcd_name, :sangho)";
constexpr const char* kInsertSale =
    "insert into r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) "
    "values (:ilja, :seq, :grcd, :code, :misu, :yun, :pummok, :suryang, :danga, :hap, :bigo)";
constexpr const char* kInsertReceipt =
    "insert into r_ipkum (ilja, seq, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date,"
    " bigo) values (:ilja, :seq, :grcd, :code, :misu, :yun, :hyun, :au, :gi, :hal, :dea,"
    " :last_date, :bigo)";
constexpr const char* kInsertOpening =
    "insert into R_Misu (ilja, grcd, code, kum) values (:ilja, :grcd, :code, :kum)";
constexpr const char* kInsertClosing =
    "insert into makam (ilja, grcd, code, misu) values (:ilja, :grcd, :code, :misu)";

// Korean texts the names are made of (UTF-8 bytes; the columns store bytes as they come).
const char* const kFamilyNames[] = {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임"};
const char* const kGivenNames[] = {"민준", "서연", "도윤", "지우", "하준", "서윤", "은우", "지민"};
const char* const kRegions[] = {"서울", "부산", "대구", "인천", "광주", "대전", "울산", "수원"};
const char* const kTradeWords[] = {"상사", "건설", "산업", "유통", "물산", "기업", "상회"};
const char* const kArticles[] = {"시멘트", "철근", "모래", "자갈",
                                 "벽돌",   "합판", "타일", "페인트"};
const char* const kRemarks[] = {"", "현장 납품", "반품", "추가 주문", "월말 정산"};

template <class T, size_t N>
constexpr size_t Count(const T (&)[N]) {
  return N;
}

// A small deterministic generator (splitmix64): the same seed gives the same data set on
// every machine and library, unlike the standard distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
  // true with the chance per_mille / 1000
  bool Chance(int per_mille) { return Below(1000) < per_mille; }
  template <class T, size_t N>
  const char* Pick(const T (&list)[N]) {
    return list[Below(N)];
  }

 private:
  uint64_t state_;
};

struct Options {
  std::string file;
  uint64_t seed = 1;
  int64_t ledger = 10000;
  int64_t sales = 1000000;
  int64_t receipts = 300000;
  int years = 5;
  int first_year = 2020;
  int group_size = 10;
  bool group_rows = true;
  bool forced_writes = true;
};

// The date text of a day number (days since 1899-12-30, as regional::StrToDate counts them), in
// the proleptic Gregorian calendar.
std::string DateText(int64_t days) {
  days += 719468 - 25569;  // to days since 1970-01-01, then to the calendar's era start
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

// One ledger row: the key and what the sales and receipts of the customer are flagged with.
struct Customer {
  std::string grcd, code;
  std::string flag;          // the ledger row's misu
  std::string sale_flag;     // misu of its sales: "G" when its group row sums them
  std::string receipt_flag;  // misu of its receipts: "T" in such groups, else "N"
  size_t key = 0;            // index of the distinct key (two rows may share one)
  bool first_of_group = false;
};

struct Made {
  int64_t ledger = 0, groups = 0, group_rows = 0, flagged_t = 0, flagged_g = 0, flagged_h = 0;
  int64_t shared_keys = 0, sales = 0, receipts = 0, openings = 0, closings = 0;
  int64_t null_amounts = 0, bills = 0;
};

std::vector<Customer> MakeCustomers(const Options& options, Random& random, Made* made) {
  std::vector<Customer> customers;
  customers.reserve(options.ledger);
  size_t keys = 0;
  for (int64_t group = 0; static_cast<int64_t>(customers.size()) < options.ledger; ++group) {
    char grcd[32];
    std::snprintf(grcd, sizeof grcd, "G%05lld", static_cast<long long>(group + 1));
    // Four groups in ten sum their members' sales and receipts into the group row.
    const bool summed = random.Chance(400) && options.group_rows;
    ++made->groups;
    for (int member = 0;
         member < options.group_size && static_cast<int64_t>(customers.size()) < options.ledger;
         ++member) {
      Customer c;
      c.grcd = grcd;
      char code[32];
      std::snprintf(code, sizeof code, "%05d", member);
      c.code = member == 0 && options.group_rows ? "000" : code;
      c.first_of_group = member == 0;
      c.flag = "N";
      if (member == 0 && options.group_rows) {
        ++made->group_rows;
      } else if (summed) {
        c.flag = "T";
      }
      // A few rows the recomputation passes over ("G") and a few whose receipts the group
      // sums leave out ("H").
      if (member != 0 && random.Chance(30)) c.flag = "G";
      if (member != 0 && c.flag != "G" && random.Chance(30)) c.flag = "H";
      c.sale_flag = summed ? "G" : "N";
      c.receipt_flag = c.flag == "H" ? "H" : summed ? "T" : "N";
      // Now and then two ledger rows share one key.
      if (member > 1 && random.Chance(2)) {
        const Customer& before = customers.back();
        c.code = before.code;
        c.key = before.key;
        ++made->shared_keys;
      } else {
        c.key = keys++;
      }
      made->flagged_t += c.flag == "T";
      made->flagged_g += c.flag == "G";
      made->flagged_h += c.flag == "H";
      customers.push_back(std::move(c));
    }
  }
  made->ledger = static_cast<int64_t>(customers.size());
  return customers;
}

// Runs the inserts of one table in transactions of kRowsPerTransaction rows.
class Loader {
 public:
  Loader(db::TDatabase& database, const char* sql) : database_(database), query_("gen", database) {
    query_.SetSQL(sql);
  }
  ~Loader() {
    if (database_.InTransaction()) database_.Commit();
  }
  db::TQuery& Query() { return query_; }
  void Insert() {
    if (!database_.InTransaction()) database_.StartTransaction();
    query_.ExecSQL();
    if (++rows_ % kRowsPerTransaction == 0) database_.Commit();
  }

 private:
  db::TDatabase& database_;
  db::TQuery query_;
  int64_t rows_ = 0;
};

db::Value Amount(int64_t amount) { return db::Value(static_cast<double>(amount)); }

void LoadLedger(db::TDatabase& database, const std::vector<Customer>& customers, Random& random) {
  Loader loader(database, kInsertLedger);
  db::TQuery& q = loader.Query();
  std::string group_name;
  for (const Customer& c : customers) {
    if (c.first_of_group)
      group_name = std::string(random.Pick(kRegions)) + "지점 " + c.grcd.substr(1);
    const std::string manager = std::string(random.Pick(kFamilyNames)) + random.Pick(kGivenNames);
    const std::string name = std::string(random.Pick(kRegions)) + random.Pick(kTradeWords) + " " +
                             c.grcd.substr(1) + "-" + c.code;
    q.SetParam("grcd", c.grcd);
    q.SetParam("code", c.code);
    q.SetParam("misu", c.flag);
    q.SetParam("kawn_sa", manager);
    q.SetParam("grcd_name", group_name);
    q.SetParam("sangho", name);
    loader.Insert();
  }
}

// The per-year movements of every key, for the closings.
struct Movements {
  explicit Movements(size_t keys, int years) : years_(years), net_(keys * years, 0) {}
  void Add(size_t key, int year_index, int64_t amount) {
    net_[key * years_ + year_index] += amount;
  }
  int64_t Net(size_t key, int year_index) const { return net_[key * years_ + year_index]; }

 private:
  int years_;
  std::vector<int64_t> net_;
};

int64_t YearStart(int year) {
  return static_cast<int64_t>(regional::StrToDate(std::to_string(year) + "-01-01"));
}

// Rows spread evenly over the years in date order; seq counts within a date.
struct DateWalk {
  DateWalk(const Options& options, int64_t rows)
      : first_day(YearStart(options.first_year)),
        days(YearStart(options.first_year + options.years) - first_day),
        rows(rows) {}
  // Moves to row i; returns its date.
  const std::string& At(int64_t i) {
    const int64_t day = first_day + (rows > 0 ? i * days / rows : 0);
    if (day != current_day) {
      current_day = day;
      text = DateText(day);
      seq = 0;
    }
    ++seq;
    return text;
  }
  int64_t first_day, days, rows;
  int64_t current_day = INT64_MIN;
  std::string text;
  int64_t seq = 0;
};

// The columns a sale and a receipt share: date, sequence, key, flag and year.
void BindMovement(db::TQuery& q, const std::string& date, int64_t seq, const Customer& c,
                  const std::string& flag) {
  q.SetParam("ilja", date);
  q.SetParam("seq", seq);
  q.SetParam("grcd", c.grcd);
  q.SetParam("code", c.code);
  q.SetParam("misu", flag);
  q.SetParam("yun", date.substr(0, 4));
}

void LoadSales(db::TDatabase& database, const Options& options,
               const std::vector<Customer>& customers, Random& random, Movements& movements,
               Made* made) {
  Loader loader(database, kInsertSale);
  db::TQuery& q = loader.Query();
  DateWalk walk(options, options.sales);
  for (int64_t i = 0; i < options.sales; ++i) {
    const Customer& c = customers[random.Below(static_cast<int64_t>(customers.size()))];
    const std::string& date = walk.At(i);
    const int64_t quantity = 1 + random.Below(50);
    const int64_t price = 100 * (10 + random.Below(990));
    // Sales amounts are never negative, so the sale that covers a balance falls on a date that
    // does not depend on the order of one customer's sales of the same date (which the database
    // leaves open): the recomputation and its references agree row for row.
    const int64_t amount = quantity * price;
    const bool null_amount = random.Chance(2);
    BindMovement(q, date, walk.seq, c, c.sale_flag);
    q.SetParam("pummok", random.Pick(kArticles));
    q.SetParam("suryang", Amount(quantity));
    q.SetParam("danga", Amount(price));
    q.SetParam("hap", null_amount ? db::Value() : Amount(amount));
    q.SetParam("bigo", random.Pick(kRemarks));
    loader.Insert();
    if (!null_amount)
      movements.Add(c.key, std::stoi(date.substr(0, 4)) - options.first_year, amount);
    made->null_amounts += null_amount;
  }
  made->sales = options.sales;
}

void LoadReceipts(db::TDatabase& database, const Options& options,
                  const std::vector<Customer>& customers, Random& random, Movements& movements,
                  Made* made) {
  Loader loader(database, kInsertReceipt);
  db::TQuery& q = loader.Query();
  DateWalk walk(options, options.receipts);
  const char* const columns[] = {"hyun", "au", "gi", "hal", "dea"};
  for (int64_t i = 0; i < options.receipts; ++i) {
    const Customer& c = customers[random.Below(static_cast<int64_t>(customers.size()))];
    const std::string& date = walk.At(i);
    BindMovement(q, date, walk.seq, c, c.receipt_flag);
    // Mostly cash or a bill, now and then the other kinds; each amount is NULL now and then.
    int64_t total = 0;
    bool bill = false;
    for (int k = 0; k < 5; ++k) {
      const int share = k == 0 ? 700 : k == 1 ? 350 : 100;
      if (random.Chance(20)) {
        q.SetParam(columns[k], db::Value());
        ++made->null_amounts;
        continue;
      }
      const int64_t amount = random.Chance(share) ? 1000 * (1 + random.Below(3000)) : 0;
      q.SetParam(columns[k], Amount(amount));
      total += amount;
      bill = bill || (k == 1 && amount > 0);
    }
    if (bill) {
      q.SetParam("last_date", DateText(walk.current_day + 30 + random.Below(150)));
      ++made->bills;
    } else {
      q.SetParam("last_date", random.Chance(500) ? db::Value() : db::Value(date));
    }
    q.SetParam("bigo", random.Pick(kRemarks));
    loader.Insert();
    movements.Add(c.key, std::stoi(date.substr(0, 4)) - options.first_year, -total);
  }
  made->receipts = options.receipts;
}

// One opening balance per key at the start of the ledger, and for every year but the last a
// year-end closing: the opening balance plus the sales less the receipts up to that year.
void LoadBalances(db::TDatabase& database, const Options& options,
                  const std::vector<Customer>& customers, Random& random,
                  const Movements& movements, Made* made) {
  std::vector<int64_t> opening;
  {
    Loader loader(database, kInsertOpening);
    db::TQuery& q = loader.Query();
    char start[16];
    std::snprintf(start, sizeof start, "%04d-01", options.first_year);
    for (const Customer& c : customers) {
      if (c.key < opening.size()) continue;  // a shared key has its balance already
      const int64_t kum = random.Chance(200) ? 0 : 10000 * random.Below(500);
      opening.push_back(kum);
      q.SetParam("ilja", std::string(start));
      q.SetParam("grcd", c.grcd);
      q.SetParam("code", c.code);
      q.SetParam("kum", Amount(kum));
      loader.Insert();
      ++made->openings;
    }
  }
  Loader loader(database, kInsertClosing);
  db::TQuery& q = loader.Query();
  std::vector<bool> done(opening.size(), false);
  for (const Customer& c : customers) {
    if (done[c.key]) continue;
    done[c.key] = true;
    int64_t balance = opening[c.key];
    for (int y = 0; y + 1 < options.years; ++y) {
      balance += movements.Net(c.key, y);
      // A customer now and then has no closing for a year.
      if (random.Chance(10)) continue;
      q.SetParam("ilja", std::to_string(options.first_year + y) + "-13");
      q.SetParam("grcd", c.grcd);
      q.SetParam("code", c.code);
      q.SetParam("misu", random.Chance(5) ? db::Value() : Amount(balance));
      loader.Insert();
      ++made->closings;
    }
  }
}

bool ParseNumber(const char* text, int64_t min, int64_t max, int64_t* out) {
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  if (*text == '\0' || *end != '\0' || n < min || n > max) return false;
  *out = n;
  return true;
}

// Returns 0 on success, else the exit code.
int ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each option with a number: its range and the setting it gives.
    struct NumberOption {
      const char* name;
      int64_t min, max;
      void (*set)(Options*, int64_t);
    };
    static constexpr NumberOption kNumbers[] = {
        {"--seed", 0, INT64_MAX, [](Options* o, int64_t v) { o->seed = static_cast<uint64_t>(v); }},
        {"--ledger", 1, 10000000, [](Options* o, int64_t v) { o->ledger = v; }},
        {"--sales", 0, 100000000, [](Options* o, int64_t v) { o->sales = v; }},
        {"--receipts", 0, 100000000, [](Options* o, int64_t v) { o->receipts = v; }},
        {"--years", 1, 50, [](Options* o, int64_t v) { o->years = static_cast<int>(v); }},
        {"--first-year", 1900, 2999,
         [](Options* o, int64_t v) { o->first_year = static_cast<int>(v); }},
        {"--group-size", 2, 1000,
         [](Options* o, int64_t v) { o->group_size = static_cast<int>(v); }},
    };
    const NumberOption* number = nullptr;
    for (const NumberOption& n : kNumbers)
      if (arg == n.name) number = &n;
    if (number) {
      int64_t value;
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], number->min, number->max, &value)) {
        std::fprintf(stderr, "dorva-gen: %s needs a number from %lld to %lld\n", number->name,
                     static_cast<long long>(number->min), static_cast<long long>(number->max));
        return 2;
      }
      ++i;
      number->set(options, value);
    } else if (arg == "--no-group-rows") {
      options->group_rows = false;
    } else if (arg == "--no-forced-writes") {
      options->forced_writes = false;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return -1;
    } else if (options->file.empty() && !arg.empty() && arg[0] != '-') {
      options->file = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (options->file.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return 0;
}

void PrintMade(const Options& options, const Made& made, double seconds) {
  std::printf("dorva-gen: %s (seed %llu, %.1f s)\n", options.file.c_str(),
              static_cast<unsigned long long>(options.seed), seconds);
  std::printf(
      "  r_hyunjang  %lld ledger rows in %lld groups: %lld group rows \"000\", %lld "
      "flagged T, %lld flagged G, %lld flagged H, %lld sharing a key\n",
      static_cast<long long>(made.ledger), static_cast<long long>(made.groups),
      static_cast<long long>(made.group_rows), static_cast<long long>(made.flagged_t),
      static_cast<long long>(made.flagged_g), static_cast<long long>(made.flagged_h),
      static_cast<long long>(made.shared_keys));
  std::printf("  r_mast      %lld sales, %d-01-01 to %d-12-31\n",
              static_cast<long long>(made.sales), options.first_year,
              options.first_year + options.years - 1);
  std::printf("  r_ipkum     %lld receipts, %lld with a bill\n",
              static_cast<long long>(made.receipts), static_cast<long long>(made.bills));
  std::printf("  R_Misu      %lld opening balances dated %d-01\n",
              static_cast<long long>(made.openings), options.first_year);
  std::printf("  makam       %lld year-end closings\n", static_cast<long long>(made.closings));
  std::printf("  NULL amounts: %lld\n", static_cast<long long>(made.null_amounts));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (int code = ParseOptions(argc, argv, &options); code != 0) return code < 0 ? 0 : code;
  struct stat info;
  if (stat(options.file.c_str(), &info) == 0) {
    std::fprintf(stderr, "dorva-gen: %s exists already; it is left as it is\n",
                 options.file.c_str());
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  bool created = false;
  try {
    db::CreateOptions create;
    if (const char* password = std::getenv(db::kPasswordVariable); password && *password)
      create.password = password;
    create.forced_writes = options.forced_writes;
    db::CreateDatabase(options.file, create);
    created = true;
    db::TDatabase database("gen");
    database.Params = {{db::kServerNameLine, options.file},
                       {db::kUserNameLine, create.user_name},
                       {db::kNumBuffersLine, "20000"}};
    database.Open();
    db::RunScript(database, db::kSchemaSql);

    Made made;
    Random random(options.seed);
    const std::vector<Customer> customers = MakeCustomers(options, random, &made);
    Movements movements(customers.empty() ? 0 : customers.back().key + 1, options.years);
    LoadLedger(database, customers, random);
    LoadSales(database, options, customers, random, movements, &made);
    LoadReceipts(database, options, customers, random, movements, &made);
    LoadBalances(database, options, customers, random, movements, &made);
    db::RecomputeIndexStatistics(database);
    database.Close();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    PrintMade(options, made, seconds);
  } catch (const com::Exception& e) {
    // A half-built database is removed, so that a second run starts from nothing again.
    if (created) std::remove(options.file.c_str());
    std::fprintf(stderr, "dorva-gen: %s: %s\n", options.file.c_str(), e.Message().c_str());
    return 1;
  }
  return 0;
}
