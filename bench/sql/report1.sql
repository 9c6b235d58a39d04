SELECT printf('%s               Kestrava Users Database Contents                %s', strftime('%m/%d/%Y'), strftime('%H:%M:%S')) || char(10);
SELECT 'SecLvl Name                               SecLvl Name';
SELECT '------ ------------------------------     ------ ------------------------------';
WITH u AS (SELECT row_number() OVER (ORDER BY name COLLATE NOCASE, id) AS n, seclvl, name FROM users)
SELECT printf('%6d %-30s', a.seclvl, a.name) ||
       CASE WHEN b.n IS NULL THEN '' ELSE printf('     %6d %-30s', b.seclvl, b.name) END
  FROM u a LEFT JOIN u b ON b.n = a.n + 1 WHERE a.n % 2 = 1 ORDER BY a.n;
SELECT CASE WHEN count(*) % 2 = 0 THEN char(10) ELSE '' END || printf(' Total: %6d Users on File', count(*)) FROM users;
