-- The sales and receivables database: customer ledger, sales lines, receipts, opening balances
-- and closings. Dates are texts "yyyy-mm-dd" (a year-end closing is "yyyy-13"), compared as
-- texts; amounts are doubles; the ledger's summary columns are texts written by the
-- recomputation. Text columns use the character set NONE, so the bytes of any code page
-- (UTF-8, CP949) are stored as they come.

CREATE DOMAIN d_date AS VARCHAR(10) CHARACTER SET NONE;
CREATE DOMAIN d_year AS VARCHAR(4) CHARACTER SET NONE;
CREATE DOMAIN d_code AS VARCHAR(10) CHARACTER SET NONE;
CREATE DOMAIN d_flag AS VARCHAR(1) CHARACTER SET NONE;
CREATE DOMAIN d_name AS VARCHAR(60) CHARACTER SET NONE;
CREATE DOMAIN d_amount AS DOUBLE PRECISION;
-- A summary value as the ledger shows it: an amount in general format (up to 15 significant
-- digits, the machine's decimal separator), a day count or a date.
CREATE DOMAIN d_summary AS VARCHAR(30) CHARACTER SET NONE;

-- The receivable ledger: one row per customer (group code, customer code); a row whose code is
-- "000" stands for its group. Two rows may share a key, so there is no unique key.
CREATE TABLE r_hyunjang (
  grcd d_code,
  code d_code,
  misu d_flag,             -- "G", "T", "H" or other: which rows the recomputation walks
  kawn_sa d_name,          -- account manager
  grcd_name d_name,        -- group name
  sangho d_name,           -- customer name
  sil_misukum d_summary,   -- outstanding plus bills not yet due
  misu_kum d_summary,      -- outstanding balance
  jun_year_misu d_summary, -- balance carried from the previous year
  year_maechul d_summary,  -- the year's sales up to the job date
  year_sukum d_summary,    -- the year's receipts up to the job date
  pan_bu d_summary,        -- days since the last sale
  sukum_bu d_summary,      -- days since the last receipt
  first_sale_date d_summary,
  last_sale_date d_summary,
  last_sukum_date d_summary,
  job_date d_summary,
  sil_receive d_summary,   -- age of sil_misukum in days
  oemae_receive d_summary, -- age of misu_kum in days
  mido_au d_summary        -- bills received whose due date is not yet reached
);
CREATE INDEX r_hyunjang_grcd_code ON r_hyunjang (grcd, code);
CREATE INDEX r_hyunjang_grcd_misu ON r_hyunjang (grcd, misu);

-- Sales lines.
CREATE TABLE r_mast (
  ilja d_date NOT NULL,    -- sale date
  seq INTEGER NOT NULL,    -- sequence within the date
  grcd d_code,
  code d_code,
  misu d_flag,
  yun d_year,              -- the sale date's year
  pummok d_name,           -- article
  suryang d_amount,        -- quantity
  danga d_amount,          -- unit price
  hap d_amount,            -- amount
  bigo d_name,             -- remark
  PRIMARY KEY (ilja, seq)
);
CREATE INDEX r_mast_grcd_code_ilja ON r_mast (grcd, code, ilja);
CREATE INDEX r_mast_grcd_misu_ilja ON r_mast (grcd, misu, ilja);

-- Receipts: the amount received is hyun (cash) + au (bills) + gi (other) + hal (discount)
-- + dea (transfer); a bill falls due on last_date.
CREATE TABLE r_ipkum (
  ilja d_date,
  seq INTEGER,
  grcd d_code,
  code d_code,
  misu d_flag,
  yun d_year,
  hyun d_amount,
  au d_amount,
  gi d_amount,
  hal d_amount,
  dea d_amount,
  last_date d_date,
  bigo d_name
);
CREATE INDEX r_ipkum_grcd_code_ilja ON r_ipkum (grcd, code, ilja);
CREATE INDEX r_ipkum_grcd_misu_ilja ON r_ipkum (grcd, misu, ilja);
CREATE INDEX r_ipkum_grcd_code_last ON r_ipkum (grcd, code, last_date);

-- Opening balances; their dates mark the start of the receivable ledger.
CREATE TABLE R_Misu (
  ilja d_date,
  grcd d_code,
  code d_code,
  kum d_amount
);
CREATE INDEX r_misu_ilja ON R_Misu (ilja);
CREATE INDEX r_misu_grcd_code ON R_Misu (grcd, code);

-- Closings; the row dated "yyyy-13" holds the year's closing balance in misu.
CREATE TABLE makam (
  ilja d_date,
  grcd d_code,
  code d_code,
  misu d_amount
);
CREATE INDEX makam_grcd_code_ilja ON makam (grcd, code, ilja);
