// The floor and the set-based form of the receivable recomputation, and the ledger comparison.
#include "bench/misu_reference.h"

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "platform/regional/floattostr.h"

namespace bench {

namespace {

// Builds reference results for the ledger table r_hyunjang and compares ledgers as text. The two
// floors are EXECUTE BLOCK texts put together from shared fragments; running one resets the
// table's summary columns and writes them anew, so its result has to be read with ReadLedger
// before the next run replaces it. The set-based form leaves the table alone: one query computes
// the values of every customer key, and ComputeSetBased lays them over a ledger in memory in the
// order in which the blocks write. ReadLedger sorts the rows, which lets Compare pair them by
// position.
const char* const kIdentityColumns = "grcd, code, misu, kawn_sa, grcd_name, sangho";
// Stands for NULL in a ledger read as text, so that NULL and an empty string count as different.
const char* const kNullText = "<null>";

// One statement over a customer's rows in its two forms: {who} becomes the group row's
// condition or the customer's own code.
std::string Both(const std::string& pattern, const std::string& group_condition) {
  // Replaces every {who} in the pattern. The search restarts from the beginning each time, so a
  // condition must not contain {who} itself or the loop would not end.
  auto fill = [&](const std::string& who) {
    std::string out = pattern;
    for (size_t at; (at = out.find("{who}")) != std::string::npos;) out.replace(at, 5, who);
    return out;
  };
  // THEN and ELSE each take a single statement, so the pattern must be exactly one, with its own
  // semicolon or closing END. A FOR SELECT with its whole body counts as one.
  return "IF (v_group = 1) THEN " + fill(group_condition) + " ELSE " + fill("code = :v_code");
}

// Counts days with both ends included: for job date 2024-03-10, a date of 2024-03-01 gives 9 + 1 =
// 10 and the job date itself gives 1. A date after the job date is held at 0. The callers test for
// NULL or an empty string first, because an empty string cannot be cast to DATE.
std::string Days(const std::string& date) {
  return "MAXVALUE(0, DATEDIFF(DAY FROM CAST(" + date + " AS DATE) TO CAST(v_job AS DATE)) + 1)";
}

// The ledger keeps amounts as text. Casting through BIGINT leaves digits alone, without the
// fraction or exponent that a double cast straight to text can carry.
std::string Whole(const std::string& amount) {
  return "CAST(CAST(" + amount + " AS BIGINT) AS VARCHAR(30))";
}

// Takes the sales newest first and subtracts each from v_balance until nothing is left; v_cover
// then holds the date of the sale that covered the rest. A balance of 100 against sales of 60 on
// 03-05 and 50 on 03-01 goes to 40, then -10, and stops at 03-01. If the sales never reach the
// balance, v_cover ends at the oldest one, and without sales it keeps the value it had, so the
// caller sets it to NULL first. The loop uses up v_balance.
std::string CoverLoop() {
  return "FOR SELECT ilja, hap FROM r_mast WHERE grcd = :v_grcd AND {who} AND ilja <= :v_job"
         " ORDER BY ilja DESC INTO :v_date, :v_amount DO BEGIN"
         " v_cover = v_date; v_balance = v_balance - COALESCE(v_amount, 0);"
         " IF (v_balance <= 0) THEN LEAVE; END";
}

std::string WriteBack() {
  const std::string set =
      "UPDATE r_hyunjang SET sil_misukum = " + Whole(":v_sil") +
      ", misu_kum = " + Whole(":v_misukum") + ", mido_au = " + Whole(":v_mido") +
      ", jun_year_misu = " + Whole(":v_jun") + ", year_maechul = " + Whole(":v_maechul") +
      ", year_sukum = " + Whole(":v_sukum") + ", pan_bu = " + Whole(":v_pan") +
      ", sukum_bu = " + Whole(":v_sukum_bu") +
      ", first_sale_date = COALESCE(:v_first, ''), last_sale_date = COALESCE(:v_last, ''),"
      " last_sukum_date = COALESCE(:v_last_receipt, ''), job_date = :v_job, sil_receive = " +
      Whole(":v_sil_age") + ", oemae_receive = " + Whole(":v_oemae_age");
  // A group row's values go to the rows of its group flagged "T", not to the group row as such;
  // other rows write to their own code. A row can therefore be written twice in one walk, and the
  // later write stays, which makes the cursor's order part of the result.
  return "IF (v_group = 1) THEN " + set + " WHERE grcd = :v_grcd AND misu = 'T'; ELSE " + set +
         " WHERE grcd = :v_grcd AND code = :v_code;";
}

// The block's parameters and variables, the reset and the walk's cursor, up to the first
// statement of a customer row.
std::string BlockStart() {
  // The parameters are bound by position: the job date, then the closing key. The reset runs once,
  // before the walk. The group test adds OCTET_LENGTH because SQL comparison ignores trailing
  // blanks, so "000" followed by a blank would otherwise pass as a group row. The text ends inside
  // the loop's BEGIN, and whoever appends to it must close both the loop and the block.
  return R"(EXECUTE BLOCK (v_job VARCHAR(10) CHARACTER SET NONE = ?,
  v_closing VARCHAR(12) CHARACTER SET NONE = ?)
AS
  DECLARE v_grcd VARCHAR(10) CHARACTER SET NONE;
  DECLARE v_code VARCHAR(10) CHARACTER SET NONE;
  DECLARE v_year VARCHAR(4) CHARACTER SET NONE;
  DECLARE v_start VARCHAR(10) CHARACTER SET NONE;
  DECLARE v_first VARCHAR(10) CHARACTER SET NONE;
  DECLARE v_last VARCHAR(10) CHARACTER SET NONE;
  DECLARE v_last_receipt VARCHAR(10) CHARACTER SET NONE;
  DECLARE v_date VARCHAR(10) CHARACTER SET NONE;
  DECLARE v_cover VARCHAR(10) CHARACTER SET NONE;
  DECLARE v_group SMALLINT;
  DECLARE v_position SMALLINT;
  DECLARE v_k SMALLINT;
  DECLARE v_amount DOUBLE PRECISION;
  DECLARE v_jun DOUBLE PRECISION;
  DECLARE v_sales DOUBLE PRECISION;
  DECLARE v_hyun DOUBLE PRECISION;
  DECLARE v_au DOUBLE PRECISION;
  DECLARE v_gi DOUBLE PRECISION;
  DECLARE v_hal DOUBLE PRECISION;
  DECLARE v_dea DOUBLE PRECISION;
  DECLARE v_misukum DOUBLE PRECISION;
  DECLARE v_mido DOUBLE PRECISION;
  DECLARE v_sil DOUBLE PRECISION;
  DECLARE v_maechul DOUBLE PRECISION;
  DECLARE v_sukum DOUBLE PRECISION;
  DECLARE v_balance DOUBLE PRECISION;
  DECLARE v_pan INTEGER;
  DECLARE v_sukum_bu INTEGER;
  DECLARE v_sil_age INTEGER;
  DECLARE v_oemae_age INTEGER;
  DECLARE v_age INTEGER;
  DECLARE v_cover2 VARCHAR(10) CHARACTER SET NONE;
  DECLARE v_balance2 DOUBLE PRECISION;
  DECLARE v_done SMALLINT;
  DECLARE v_done2 SMALLINT;
BEGIN
  v_year = SUBSTRING(v_job FROM 1 FOR 4);
  UPDATE r_hyunjang SET sil_misukum = '0', misu_kum = '0', jun_year_misu = '0',
    year_maechul = '0', year_sukum = '0', pan_bu = '0', sukum_bu = '0', first_sale_date = '',
    last_sale_date = '', last_sukum_date = '', job_date = '', sil_receive = '0',
    oemae_receive = '0', mido_au = '0' WHERE misu <> 'G';
  FOR SELECT grcd, code FROM r_hyunjang WHERE misu <> 'G' ORDER BY kawn_sa, grcd_name, code
    INTO :v_grcd, :v_code DO
  BEGIN
    v_group = IIF(v_code = '000' AND OCTET_LENGTH(v_code) = 3, 1, 0);
    v_first = NULL; v_last = NULL;
)";
}

// The ledger start and the carry-over: sets v_jun and v_position.
const char* const kCarryOver = R"(
    v_start = NULL;
    SELECT FIRST 1 ilja FROM R_Misu ORDER BY ilja INTO :v_start;
    v_start = COALESCE(v_start, '');
    v_jun = 0; v_misukum = 0; v_mido = 0; v_sil = 0; v_position = 0;
    IF (v_year > SUBSTRING(v_start FROM 1 FOR 4)) THEN
    BEGIN
      v_date = NULL; v_amount = NULL;
      SELECT FIRST 1 ilja, misu FROM makam
        WHERE grcd = :v_grcd AND code = :v_code AND ilja = :v_closing INTO :v_date, :v_amount;
      IF (COALESCE(v_date, '') <> '') THEN v_jun = COALESCE(v_amount, 0);
      v_position = 1;
    END
    ELSE IF (v_year = SUBSTRING(v_start FROM 1 FOR 4)
             AND SUBSTRING(v_job FROM 1 FOR 7) >= v_start) THEN
    BEGIN
      v_date = NULL; v_amount = NULL;
      SELECT FIRST 1 ilja, kum FROM r_misu WHERE grcd = :v_grcd AND code = :v_code
        INTO :v_date, :v_amount;
      IF (COALESCE(v_date, '') <> '') THEN v_jun = COALESCE(v_amount, 0);
      v_position = 1;
    END
)";

// Leaves 0 for a customer without a receipt; the test also keeps an empty string away from the
// cast in Days.
std::string ReceiptDays() {
  return "\n    v_sukum_bu = 0; IF (COALESCE(v_last_receipt, '') <> '') THEN v_sukum_bu = " +
         Days("v_last_receipt") + ";\n";
}

// The recomputation's statements per customer row, in its order, inside the engine.
std::string FloorBlock() {
  std::string text = BlockStart();
  // No year condition here: the first and last sale are sought over all years up to the job date.
  text += Both(
      "SELECT MIN(ilja), MAX(ilja) FROM r_mast WHERE grcd = :v_grcd AND {who} AND ilja <= :v_job"
      " INTO :v_first, :v_last;",
      "misu = 'G'");
  text += "\n    v_pan = 0; IF (COALESCE(v_last, '') <> '') THEN v_pan = " + Days("v_last") + ";\n";
  // Sets the balances to 0 and looks up the amount carried over. A job year after the ledger's
  // first year takes it from makam under the closing key; the first year itself takes it from
  // r_misu, provided the job month is not before the start. In other cases v_position stays 0, and
  // with it both balances and both ages.
  text += kCarryOver;
  text += R"(
    IF (v_position = 1) THEN
    BEGIN
      v_sales = NULL;
)";
  text += Both(
      "SELECT SUM(hap) FROM r_mast WHERE grcd = :v_grcd AND {who} AND ilja <= :v_job"
      " AND yun = :v_year INTO :v_sales;",
      "misu = 'G'");
  // These receipts are taken by the row's own code even for a group row, unlike the sales above.
  // With 1000 carried over, 500 sold and 300 received, v_misukum is 1200; bills of 200 whose
  // last_date is on or after the job date make v_mido 200 and v_sil 1400. The bills are not
  // limited by ilja or year.
  text += R"(
      SELECT SUM(hyun), SUM(au), SUM(gi), SUM(hal), SUM(dea) FROM r_ipkum
        WHERE grcd = :v_grcd AND code = :v_code AND ilja <= :v_job AND yun = :v_year
        INTO :v_hyun, :v_au, :v_gi, :v_hal, :v_dea;
      v_misukum = ROUND(v_jun + COALESCE(v_sales, 0) - (COALESCE(v_hyun, 0) + COALESCE(v_au, 0)
        + COALESCE(v_gi, 0) + COALESCE(v_hal, 0) + COALESCE(v_dea, 0)));
      v_mido = NULL;
      SELECT SUM(au) FROM r_ipkum WHERE grcd = :v_grcd AND code = :v_code AND last_date >= :v_job
        INTO :v_mido;
      v_mido = COALESCE(v_mido, 0);
      v_sil = v_misukum + v_mido;
    END
    v_last_receipt = NULL;
)";
  // The group condition changes with the lookup: "G" for sales, "T" for the last receipt and
  // everything but "H" for the year's receipts. The lean floor and the set-based query repeat this
  // choice.
  text += Both(
      "SELECT MAX(ilja) FROM r_ipkum WHERE grcd = :v_grcd AND {who} AND ilja <= :v_job"
      " INTO :v_last_receipt;",
      "misu = 'T'");
  text += ReceiptDays();
  // The first pass ages v_sil and the second v_misukum. v_balance and v_cover are set afresh in
  // each pass because the walk changes both, and a balance of 0 or less skips the walk with age 0.
  text += R"(
    v_k = 1;
    WHILE (v_k <= 2) DO
    BEGIN
      v_balance = IIF(v_k = 1, v_sil, v_misukum);
      v_age = 0; v_cover = NULL;
      IF (v_balance > 0) THEN
      BEGIN
)";
  text += Both(CoverLoop(), "misu = 'G'");
  text += "\n        IF (v_cover IS NOT NULL) THEN v_age = " + Days("v_cover") + ";\n";
  text += R"(
      END
      IF (v_k = 1) THEN v_sil_age = v_age; ELSE v_oemae_age = v_age;
      v_k = v_k + 1;
    END
    v_maechul = NULL;
)";
  // The same sum as v_sales, but outside the v_position test, so the year's sales are written even
  // for a row without a ledger position.
  text += Both(
      "SELECT SUM(hap) FROM r_mast WHERE grcd = :v_grcd AND {who} AND yun = :v_year"
      " AND ilja <= :v_job INTO :v_maechul;",
      "misu = 'G'");
  text += "\n    v_sukum = NULL;\n";
  // The five columns are added within each row, so one NULL among them drops the whole row from
  // the sum. The balance above sums each column by itself: a receipt with hyun 100 and au NULL
  // adds 100 there and nothing here. The other two forms keep this difference.
  text += Both(
      "SELECT SUM(hyun + au + gi + hal + dea) FROM r_ipkum WHERE grcd = :v_grcd AND {who}"
      " AND yun = :v_year AND ilja <= :v_job INTO :v_sukum;",
      "misu <> 'H'");
  text += "\n    v_maechul = COALESCE(v_maechul, 0); v_sukum = COALESCE(v_sukum, 0);\n    ";
  text += WriteBack();
  // Closes the walk's BEGIN and then the block's, both opened by BlockStart.
  text += "\n  END\nEND";
  return text;
}

// The statements the server runs per customer row, inside the engine: one statement over the
// customer's sales and one over its receipts answer every lookup that sums or bounds them, and
// one walk of the sales newest first covers both balances.
std::string LeanFloorBlock() {
  std::string text = BlockStart();
  text += "    v_maechul = NULL;\n    ";
  // The year test sits in the CASE and not in WHERE, since the first and last sale need the other
  // years too. The one sum serves both the balance and the year's sales.
  text += Both(
      "SELECT MIN(ilja), MAX(ilja), SUM(CASE WHEN yun = :v_year THEN hap END) FROM r_mast"
      " WHERE grcd = :v_grcd AND {who} AND ilja <= :v_job INTO :v_first, :v_last, :v_maechul;",
      "misu = 'G'");
  text += "\n    v_pan = 0; IF (COALESCE(v_last, '') <> '') THEN v_pan = " + Days("v_last") + ";\n";
  // Each sum carries its own conditions because the last one, over bills, also needs receipts
  // dated after the job date, which a shared limit on ilja would drop.
  const std::string own_sums =
      "SUM(CASE WHEN {own}ilja <= :v_job AND yun = :v_year THEN hyun END),"
      " SUM(CASE WHEN {own}ilja <= :v_job AND yun = :v_year THEN au END),"
      " SUM(CASE WHEN {own}ilja <= :v_job AND yun = :v_year THEN gi END),"
      " SUM(CASE WHEN {own}ilja <= :v_job AND yun = :v_year THEN hal END),"
      " SUM(CASE WHEN {own}ilja <= :v_job AND yun = :v_year THEN dea END),"
      " SUM(CASE WHEN {own}last_date >= :v_job THEN au END) FROM r_ipkum";
  // Fills {own} with a further condition. A group row reads its whole group in one statement and
  // so narrows these six sums to its own code; for other rows the WHERE clause already does that
  // and the condition is empty.
  auto own = [&](const std::string& condition) {
    std::string out = own_sums;
    for (size_t at; (at = out.find("{own}")) != std::string::npos;) out.replace(at, 5, condition);
    return out;
  };
  // After the carry-over, which starts the row's amounts at 0.
  text += kCarryOver;
  // Must stay after kCarryOver, which would otherwise set the v_mido filled here back to 0. The
  // INTO lists follow the select lists by position: last receipt, year's receipts, then the six
  // sums of own_sums.
  text += "    v_last_receipt = NULL; v_sukum = NULL;\n    IF (v_group = 1) THEN ";
  text +=
      "SELECT MAX(CASE WHEN misu = 'T' AND ilja <= :v_job THEN ilja END),"
      " SUM(CASE WHEN misu <> 'H' AND yun = :v_year AND ilja <= :v_job"
      " THEN hyun + au + gi + hal + dea END), " +
      own("code = :v_code AND ") +
      " WHERE grcd = :v_grcd INTO :v_last_receipt, :v_sukum, :v_hyun, :v_au, :v_gi, :v_hal,"
      " :v_dea, :v_mido;";
  text +=
      " ELSE SELECT MAX(CASE WHEN ilja <= :v_job THEN ilja END),"
      " SUM(CASE WHEN ilja <= :v_job AND yun = :v_year THEN hyun + au + gi + hal + dea END), " +
      own("") +
      " WHERE grcd = :v_grcd AND code = :v_code INTO :v_last_receipt, :v_sukum, :v_hyun,"
      " :v_au, :v_gi, :v_hal, :v_dea, :v_mido;\n";
  // The receipts statement fills v_mido whether or not there is a ledger position, so the ELSE
  // sets it back to 0; v_misukum and v_sil are still 0 from the carry-over.
  text += R"(
    IF (v_position = 1) THEN
    BEGIN
      v_misukum = ROUND(v_jun + COALESCE(v_maechul, 0) - (COALESCE(v_hyun, 0)
        + COALESCE(v_au, 0) + COALESCE(v_gi, 0) + COALESCE(v_hal, 0) + COALESCE(v_dea, 0)));
      v_mido = COALESCE(v_mido, 0);
      v_sil = v_misukum + v_mido;
    END
    ELSE v_mido = 0;
)";
  text += ReceiptDays();
  // A balance of 0 or less counts as done from the start, and when both are done the sales are not
  // read.
  text += R"(
    v_sil_age = 0; v_oemae_age = 0; v_cover = NULL; v_cover2 = NULL;
    v_balance = v_sil; v_balance2 = v_misukum;
    v_done = IIF(v_sil > 0, 0, 1); v_done2 = IIF(v_misukum > 0, 0, 1);
    IF (v_done = 0 OR v_done2 = 0) THEN
    BEGIN
)";
  // Each balance stops at its own cover while the walk goes on for the other. With v_sil 140,
  // v_misukum 100 and sales of 100 and then 60, the first sale settles v_misukum and leaves 40 of
  // v_sil; the second settles that and ends the loop.
  text += Both(
      "FOR SELECT ilja, hap FROM r_mast WHERE grcd = :v_grcd AND {who} AND ilja <= :v_job"
      " ORDER BY ilja DESC INTO :v_date, :v_amount DO BEGIN"
      " IF (v_done = 0) THEN BEGIN v_cover = v_date;"
      " v_balance = v_balance - COALESCE(v_amount, 0); IF (v_balance <= 0) THEN v_done = 1; END"
      " IF (v_done2 = 0) THEN BEGIN v_cover2 = v_date;"
      " v_balance2 = v_balance2 - COALESCE(v_amount, 0); IF (v_balance2 <= 0) THEN v_done2 = 1;"
      " END IF (v_done = 1 AND v_done2 = 1) THEN LEAVE; END",
      "misu = 'G'");
  // A cover date is missing when the balance was not positive or the customer has no sales; the
  // age then stays 0.
  text += "\n      IF (v_cover IS NOT NULL) THEN v_sil_age = " + Days("v_cover") + ";\n";
  text += "      IF (v_cover2 IS NOT NULL) THEN v_oemae_age = " + Days("v_cover2") + ";\n";
  // The END closes the IF that guards the walk. The sums become 0 here so that WriteBack does not
  // write NULL for a customer without sales or receipts.
  text += "    END\n    v_maechul = COALESCE(v_maechul, 0); v_sukum = COALESCE(v_sukum, 0);\n    ";
  text += WriteBack();
  text += "\n  END\nEND";
  return text;
}

// Every customer key's values at once. The receipts of a group row are its group's rows not
// flagged "H" (the year's receipts) and those flagged "T" (the last receipt); its sales are its
// group's rows flagged "G". The cover of a balance is the newest sale date whose sales up to the
// job date, newest first, reach the balance (the running sums of the sales by date).
// Every part is one row per fact (a carry-over, a sale, a receipt) gathered by GROUP BY, and the
// only join of two derived tables is an inner equality join (hashed): the engine would run an
// outer join of two aggregates once per row.
constexpr const char* kSetBasedSql = R"(
WITH p AS (
  SELECT CAST(? AS VARCHAR(10) CHARACTER SET NONE) AS job,
         CAST(? AS VARCHAR(4) CHARACTER SET NONE) AS yr,
         CAST(? AS VARCHAR(12) CHARACTER SET NONE) AS closing,
         COALESCE((SELECT FIRST 1 ilja FROM R_Misu ORDER BY ilja), '') AS start_date
  FROM RDB$DATABASE),
keys AS (
  SELECT DISTINCT grcd, code, IIF(code = '000' AND OCTET_LENGTH(code) = 3, 1, 0) AS grp
  FROM r_hyunjang WHERE misu <> 'G'),
positions AS (
  SELECT k.grcd, k.code,
         CASE WHEN p.yr > SUBSTRING(p.start_date FROM 1 FOR 4) THEN 1
              WHEN p.yr = SUBSTRING(p.start_date FROM 1 FOR 4)
                   AND SUBSTRING(p.job FROM 1 FOR 7) >= p.start_date THEN 2
              ELSE 0 END AS ledger_pos
  FROM keys k CROSS JOIN p),
sale_rows AS (
  SELECT k.grcd, k.code, m.ilja, m.hap, m.yun FROM keys k CROSS JOIN p
    JOIN r_mast m ON m.grcd = k.grcd AND m.code = k.code AND m.ilja <= p.job WHERE k.grp = 0
  UNION ALL
  SELECT k.grcd, k.code, m.ilja, m.hap, m.yun FROM keys k CROSS JOIN p
    JOIN r_mast m ON m.grcd = k.grcd AND m.misu = 'G' AND m.ilja <= p.job WHERE k.grp = 1),
facts AS (
  SELECT q.grcd, q.code, q.ledger_pos AS f_pos,
         CASE q.ledger_pos
           WHEN 1 THEN IIF(COALESCE(c.ilja, '') = '', 0, COALESCE(c.misu, 0))
           WHEN 2 THEN IIF(COALESCE(o.ilja, '') = '', 0, COALESCE(o.kum, 0))
           ELSE 0 END AS f_jun,
         CAST(NULL AS VARCHAR(10) CHARACTER SET NONE) AS s_ilja,
         CAST(NULL AS DOUBLE PRECISION) AS s_year,
         CAST(NULL AS VARCHAR(10) CHARACTER SET NONE) AS r_last,
         CAST(NULL AS DOUBLE PRECISION) AS r_year,
         CAST(NULL AS DOUBLE PRECISION) AS o_year,
         CAST(NULL AS DOUBLE PRECISION) AS o_bills
  FROM positions q CROSS JOIN p
    LEFT JOIN makam c ON q.ledger_pos = 1 AND c.grcd = q.grcd AND c.code = q.code
                         AND c.ilja = p.closing
    LEFT JOIN R_Misu o ON q.ledger_pos = 2 AND o.grcd = q.grcd AND o.code = q.code
  UNION ALL
  SELECT s.grcd, s.code, NULL, NULL, s.ilja, IIF(s.yun = p.yr, s.hap, NULL), NULL, NULL, NULL,
         NULL
  FROM sale_rows s CROSS JOIN p
  UNION ALL
  SELECT k.grcd, k.code, NULL, NULL, NULL, NULL,
         IIF(k.grp = 0 OR r.misu = 'T', r.ilja, NULL),
         IIF(r.yun = p.yr, r.hyun + r.au + r.gi + r.hal + r.dea, NULL), NULL, NULL
  FROM keys k CROSS JOIN p
    JOIN r_ipkum r ON r.grcd = k.grcd AND r.code = k.code AND r.ilja <= p.job WHERE k.grp = 0
  UNION ALL
  SELECT k.grcd, k.code, NULL, NULL, NULL, NULL,
         IIF(r.misu = 'T', r.ilja, NULL),
         IIF(r.yun = p.yr, r.hyun + r.au + r.gi + r.hal + r.dea, NULL), NULL, NULL
  FROM keys k CROSS JOIN p
    JOIN r_ipkum r ON r.grcd = k.grcd AND r.misu <> 'H' AND r.ilja <= p.job WHERE k.grp = 1
  UNION ALL
  SELECT k.grcd, k.code, NULL, NULL, NULL, NULL, NULL, NULL,
         IIF(r.ilja <= p.job AND r.yun = p.yr,
             COALESCE(r.hyun, 0) + COALESCE(r.au, 0) + COALESCE(r.gi, 0) + COALESCE(r.hal, 0)
             + COALESCE(r.dea, 0), NULL),
         IIF(r.last_date >= p.job, r.au, NULL)
  FROM keys k CROSS JOIN p JOIN r_ipkum r ON r.grcd = k.grcd AND r.code = k.code),
sums AS (
  SELECT grcd, code, MAX(f_pos) AS ledger_pos, MAX(f_jun) AS jun, MIN(s_ilja) AS first_sale,
         MAX(s_ilja) AS last_sale, COALESCE(SUM(s_year), 0) AS year_sales,
         MAX(r_last) AS last_receipt, COALESCE(SUM(r_year), 0) AS year_receipts,
         COALESCE(SUM(o_year), 0) AS own_receipts, COALESCE(SUM(o_bills), 0) AS bills
  FROM facts GROUP BY grcd, code),
balances AS (
  SELECT grcd, code, jun, first_sale, last_sale, last_receipt, year_sales, year_receipts,
         IIF(ledger_pos > 0, ROUND(jun + year_sales - own_receipts), 0) AS misu_kum,
         IIF(ledger_pos > 0, bills, 0) AS mido_au
  FROM sums),
sale_days AS (
  SELECT grcd, code, ilja, SUM(COALESCE(hap, 0)) AS day_hap FROM sale_rows
  GROUP BY grcd, code, ilja),
cover AS (
  SELECT grcd, code, ilja, SUM(day_hap) OVER (PARTITION BY grcd, code ORDER BY ilja DESC)
    AS covered
  FROM sale_days),
ages AS (
  SELECT b.grcd, b.code,
         MAX(CASE WHEN v.covered >= b.misu_kum + b.mido_au THEN v.ilja END) AS sil_cover,
         MAX(CASE WHEN v.covered >= b.misu_kum THEN v.ilja END) AS oemae_cover
  FROM balances b JOIN cover v ON v.grcd = b.grcd AND v.code = b.code
  GROUP BY b.grcd, b.code),
joined AS (
  SELECT grcd, code, jun, first_sale, last_sale, last_receipt, year_sales, year_receipts,
         misu_kum, mido_au, CAST(NULL AS VARCHAR(10) CHARACTER SET NONE) AS sil_cover,
         CAST(NULL AS VARCHAR(10) CHARACTER SET NONE) AS oemae_cover
  FROM balances
  UNION ALL
  SELECT grcd, code, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, sil_cover, oemae_cover
  FROM ages),
b AS (
  SELECT grcd, code, MAX(jun) AS jun, MAX(first_sale) AS first_sale,
         MAX(last_sale) AS last_sale, MAX(last_receipt) AS last_receipt,
         MAX(year_sales) AS year_sales, MAX(year_receipts) AS year_receipts,
         MAX(misu_kum) AS misu_kum, MAX(mido_au) AS mido_au, MAX(sil_cover) AS sil_cover,
         MAX(oemae_cover) AS oemae_cover
  FROM joined GROUP BY grcd, code)
SELECT b.grcd, b.code,
       b.misu_kum + b.mido_au, b.misu_kum, b.jun, b.year_sales, b.year_receipts,
       IIF(COALESCE(b.last_sale, '') = '', 0,
           MAXVALUE(0, DATEDIFF(DAY FROM CAST(b.last_sale AS DATE) TO CAST(p.job AS DATE)) + 1)),
       IIF(COALESCE(b.last_receipt, '') = '', 0,
           MAXVALUE(0, DATEDIFF(DAY FROM CAST(b.last_receipt AS DATE) TO CAST(p.job AS DATE))
                       + 1)),
       COALESCE(b.first_sale, ''), COALESCE(b.last_sale, ''), COALESCE(b.last_receipt, ''),
       p.job,
       IIF(b.misu_kum + b.mido_au > 0 AND b.first_sale IS NOT NULL,
           MAXVALUE(0, DATEDIFF(DAY FROM CAST(COALESCE(b.sil_cover, b.first_sale) AS DATE)
                                TO CAST(p.job AS DATE)) + 1), 0),
       IIF(b.misu_kum > 0 AND b.first_sale IS NOT NULL,
           MAXVALUE(0, DATEDIFF(DAY FROM CAST(COALESCE(b.oemae_cover, b.first_sale) AS DATE)
                                TO CAST(p.job AS DATE)) + 1), 0),
       b.mido_au
FROM b CROSS JOIN p
)";

// Which result columns of the set-based statement are amounts (formatted as the ledger writes
// amounts); the others are day counts and dates, taken as they come.
constexpr bool kIsAmount[] = {true,  true,  true,  true,  true,  false, false,
                              false, false, false, false, false, false, true};

// The values the blocks' opening UPDATE writes, in the order of SummaryColumns: seven zeros, four
// empty dates, three zeros. Both places have to change together.
const std::vector<std::string> kResetValues = {"0", "0", "0", "0", "0", "0", "0",
                                               "",  "",  "",  "",  "0", "0", "0"};

std::string YearText(const std::string& date) { return date.substr(0, 4); }

// The key of the previous year's closing row in makam: "2024-05-31" gives "2023-13", where 13
// cannot clash with a calendar month.
std::string ClosingKey(const std::string& job_date) {
  return std::to_string(std::atoi(YearText(job_date).c_str()) - 1) + "-13";
}

std::string Text(const Cell& cell) { return cell ? *cell : kNullText; }

}  // namespace

// This order is shared by position with the result columns of kSetBasedSql after the two key
// columns, with kIsAmount and with kResetValues. A column added or moved here must be added or
// moved in all of them.
const std::vector<std::string>& SummaryColumns() {
  static const std::vector<std::string> columns = {
      "sil_misukum", "misu_kum",    "jun_year_misu",   "year_maechul",   "year_sukum",
      "pan_bu",      "sukum_bu",    "first_sale_date", "last_sale_date", "last_sukum_date",
      "job_date",    "sil_receive", "oemae_receive",   "mido_au"};
  return columns;
}

Ledger ReadLedger(FbDirect& db) {
  std::string sql = std::string("SELECT ") + kIdentityColumns;
  for (const std::string& column : SummaryColumns()) sql += ", " + column;
  sql += " FROM r_hyunjang";
  Ledger ledger;
  db.Query(sql, {}, [&](const std::vector<Cell>& cells) {
    LedgerRow row;
    // The split at 6 is the number of columns in kIdentityColumns; the cells after them follow
    // SummaryColumns.
    for (size_t i = 0; i < cells.size(); ++i)
      (i < 6 ? row.identity : row.summary).push_back(Text(cells[i]));
    ledger.push_back(std::move(row));
  });
  // The query has no ORDER BY, so the engine may return rows in another order after an update;
  // sorting makes two readings comparable by position.
  std::sort(ledger.begin(), ledger.end());
  return ledger;
}

void RunFloor(FbDirect& db, const std::string& job_date) {
  // The values are in the order of the question marks in BlockStart: job date, closing key.
  db.Execute(FloorBlock(), {job_date, ClosingKey(job_date)});
}

void RunLeanFloor(FbDirect& db, const std::string& job_date) {
  db.Execute(LeanFloorBlock(), {job_date, ClosingKey(job_date)});
}

// Returns the ledger as the recomputation should leave it, without writing to the table, and sets
// keys to the number of distinct customer keys. Rows flagged "G" keep the summary they have in the
// table.
Ledger ComputeSetBased(FbDirect& db, const std::string& job_date, size_t* keys) {
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> values;
  // The three values fill job, yr and closing in the query's first part, in that order.
  db.Query(kSetBasedSql, {job_date, YearText(job_date), ClosingKey(job_date)},
           [&](const std::vector<Cell>& cells) {
             std::vector<std::string> texts;
             for (size_t i = 2; i < cells.size(); ++i) {
               // Cells 0 and 1 are the key, so the flag of cell i stands at i - 2.
               if (kIsAmount[i - 2]) {
                 texts.push_back(
                     regional::FloatToStr(cells[i] ? std::strtod(cells[i]->c_str(), nullptr) : 0));
               } else {
                 texts.push_back(Text(cells[i]));
               }
             }
             values[{*cells[0], *cells[1]}] = std::move(texts);
           });
  *keys = values.size();

  // The ledger as it is now, and where each write-back lands.
  Ledger ledger = ReadLedger(db);
  // A key maps to a list because nothing here requires group and code to be unique; the blocks'
  // UPDATE would also write every row that matches.
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> by_key;
  std::map<std::string, std::vector<size_t>> members;  // rows flagged "T" by group code
  for (size_t i = 0; i < ledger.size(); ++i) {
    const std::vector<std::string>& id = ledger[i].identity;
    by_key[{id[0], id[1]}].push_back(i);
    if (id[2] == "T") members[id[0]].push_back(i);
    // In SQL, misu <> 'G' is not true for NULL, so the blocks' reset passes over rows whose flag
    // is NULL. The test against kNullText does the same here.
    if (id[2] != "G" && id[2] != kNullText) ledger[i].summary = kResetValues;
  }
  // Replays the writes in the order of the blocks' cursor. If a row flagged "T" comes after its
  // group's "000" row, its own values replace the group's; if it comes before, the group's values
  // stay.
  db.Query("SELECT grcd, code FROM r_hyunjang WHERE misu <> 'G' ORDER BY kawn_sa, grcd_name, code",
           {}, [&](const std::vector<Cell>& cells) {
             const std::pair<std::string, std::string> key{*cells[0], *cells[1]};
             // at() throws if a walked key has no computed values; the query takes its keys from
             // the same rows, those with misu <> 'G'.
             const std::vector<std::string>& row_values = values.at(key);
             // The string comparison is exact, like the length test in the SQL. A group without
             // rows flagged "T" gets an empty list, and its values are written nowhere.
             const std::vector<size_t>& targets =
                 key.second == "000" ? members[key.first] : by_key[key];
             for (size_t i : targets) ledger[i].summary = row_values;
           });
  return ledger;
}

// An empty result means the ledgers agree. limit bounds the lines collected, and a differing row
// count takes up one of them.
std::vector<std::string> Compare(const Ledger& expected, const Ledger& actual, size_t limit) {
  std::vector<std::string> lines;
  if (expected.size() != actual.size())
    lines.push_back("row count " + std::to_string(expected.size()) + " against " +
                    std::to_string(actual.size()));
  // Rows are paired by index and not realigned. With rows A, B, C expected and A, C present, the
  // lines are the row count and then B against C at row 1, so one missing row can make many later
  // ones differ.
  for (size_t i = 0; i < std::min(expected.size(), actual.size()) && lines.size() < limit; ++i) {
    const LedgerRow& e = expected[i];
    const LedgerRow& a = actual[i];
    if (e.identity != a.identity) {
      lines.push_back("row " + std::to_string(i) + ": " + e.identity[0] + "/" + e.identity[1] +
                      " against " + a.identity[0] + "/" + a.identity[1]);
      // Two different customers' values say nothing about each other, so the summaries are not
      // compared.
      continue;
    }
    // Values are compared as text: "0" and an empty string differ, and so would two spellings of
    // the same amount.
    for (size_t c = 0; c < e.summary.size() && lines.size() < limit; ++c)
      if (e.summary[c] != a.summary[c])
        lines.push_back(e.identity[0] + "/" + e.identity[1] + " (" + e.identity[2] + ") " +
                        SummaryColumns()[c] + ": '" + e.summary[c] + "' against '" + a.summary[c] +
                        "'");
  }
  return lines;
}

}  // namespace bench
