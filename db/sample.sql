-- A small sample of the business: two groups of customers over the years 2003 and 2004.
-- Group 01 (서울상사) is kept as a group: its row "000" stands for the group, its members are
-- flagged "T", and its sales lines are flagged "G". Group 02 (부산유통) has two customers of
-- its own. The row of group 03 is flagged "G" and is not recomputed.

-- The ledger.
INSERT INTO r_hyunjang (grcd, code, misu, kawn_sa, grcd_name, sangho) VALUES ('01', '000', 'H', '김영수', '서울상사', '서울상사 본사');
INSERT INTO r_hyunjang (grcd, code, misu, kawn_sa, grcd_name, sangho) VALUES ('01', '001', 'T', '김영수', '서울상사', '서울상사 강남점');
INSERT INTO r_hyunjang (grcd, code, misu, kawn_sa, grcd_name, sangho) VALUES ('01', '002', 'T', '김영수', '서울상사', '서울상사 종로점');
INSERT INTO r_hyunjang (grcd, code, misu, kawn_sa, grcd_name, sangho) VALUES ('02', '001', 'H', '이민정', '부산유통', '해운대식품');
INSERT INTO r_hyunjang (grcd, code, misu, kawn_sa, grcd_name, sangho) VALUES ('02', '002', 'H', '이민정', '부산유통', '서면마트');
INSERT INTO r_hyunjang (grcd, code, misu, kawn_sa, grcd_name, sangho) VALUES ('03', '000', 'G', '박지훈', '대구상회', '대구상회');

-- Opening balances: the receivable ledger starts in January 2003.
INSERT INTO R_Misu (ilja, grcd, code, kum) VALUES ('2003-01', '01', '000', 500000);
INSERT INTO R_Misu (ilja, grcd, code, kum) VALUES ('2003-01', '01', '001', 300000);
INSERT INTO R_Misu (ilja, grcd, code, kum) VALUES ('2003-01', '02', '001', 120000);
INSERT INTO R_Misu (ilja, grcd, code, kum) VALUES ('2003-01', '02', '002', 0);

-- The year-end closing of 2003.
INSERT INTO makam (ilja, grcd, code, misu) VALUES ('2003-13', '01', '000', 650000);
INSERT INTO makam (ilja, grcd, code, misu) VALUES ('2003-13', '01', '001', 410000);
INSERT INTO makam (ilja, grcd, code, misu) VALUES ('2003-13', '02', '001', 95000);
INSERT INTO makam (ilja, grcd, code, misu) VALUES ('2003-13', '02', '002', 40000);

-- Sales of 2003.
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2003-02-10', 1, '01', '001', 'G', '2003', '쌀 20kg', 10, 45000, 450000, '');
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2003-02-10', 2, '02', '001', 'H', '2003', '참기름', 30, 5000, 150000, '');
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2003-05-21', 1, '01', '002', 'G', '2003', '고추장', 40, 6000, 240000, '');
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2003-07-03', 1, '02', '002', 'H', '2003', '된장', 25, 4000, 100000, '');
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2003-09-15', 1, '01', '001', 'G', '2003', '쌀 20kg', 5, 46000, 230000, '추석');
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2003-11-28', 1, '02', '001', 'H', '2003', '식용유', 20, 3500, 70000, '');

-- Sales of 2004.
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2004-01-12', 1, '01', '001', 'G', '2004', '쌀 20kg', 8, 47000, 376000, '');
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2004-01-12', 2, '02', '002', 'H', '2004', '된장', 10, 4000, 40000, '');
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2004-03-05', 1, '01', '002', 'G', '2004', '고추장', 20, 6200, 124000, '');
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2004-04-19', 1, '02', '001', 'H', '2004', '참기름', 12, 5200, 62400, '');
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2004-05-10', 1, '01', '001', 'G', '2004', '쌀 20kg', 1, 50000, 50000, '');
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2004-05-20', 1, '01', '001', 'G', '2004', '쌀 20kg', 1, 60000, 60000, '');
INSERT INTO r_mast (ilja, seq, grcd, code, misu, yun, pummok, suryang, danga, hap, bigo) VALUES ('2004-05-20', 2, '03', '000', 'G', '2004', '밀가루', 15, 3000, 45000, '');

-- Receipts: cash (hyun), bills (au, due on last_date), other (gi), discount (hal), transfer (dea).
INSERT INTO r_ipkum (ilja, seq, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date, bigo) VALUES ('2003-03-31', 1, '01', '001', 'T', '2003', 200000, 0, 0, 0, 0, '', '');
INSERT INTO r_ipkum (ilja, seq, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date, bigo) VALUES ('2003-04-15', 1, '02', '001', 'H', '2003', 50000, 0, 0, 5000, 0, '', '');
INSERT INTO r_ipkum (ilja, seq, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date, bigo) VALUES ('2003-08-20', 1, '01', '000', 'T', '2003', 0, 150000, 0, 0, 0, '2003-10-20', '어음');
INSERT INTO r_ipkum (ilja, seq, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date, bigo) VALUES ('2003-12-10', 1, '02', '002', 'H', '2003', 0, 0, 0, 0, 60000, '', '계좌이체');
INSERT INTO r_ipkum (ilja, seq, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date, bigo) VALUES ('2004-02-27', 1, '01', '000', 'T', '2004', 100000, 200000, 0, 0, 0, '2004-06-30', '어음');
INSERT INTO r_ipkum (ilja, seq, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date, bigo) VALUES ('2004-03-15', 1, '02', '001', 'H', '2004', 30000, 0, 2000, 0, 0, '', '');
INSERT INTO r_ipkum (ilja, seq, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date, bigo) VALUES ('2004-04-30', 1, '01', '001', 'T', '2004', 0, 120000, 0, 0, 0, '2004-07-31', '어음');
INSERT INTO r_ipkum (ilja, seq, grcd, code, misu, yun, hyun, au, gi, hal, dea, last_date, bigo) VALUES ('2004-05-25', 1, '02', '002', 'H', '2004', 40000, 0, NULL, 0, 0, '', '기타 금액 없음');
