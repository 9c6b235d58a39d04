SELECT printf('%s               Kestrava Users Database Contents                %s', strftime('%m/%d/%Y'), strftime('%H:%M:%S')) || char(10);
SELECT 'SecLvl Name                               SecLvl Name';
SELECT '------ ------------------------------     ------ ------------------------------';
SELECT printf('%6d %-30s', seclvl, name) ||
       CASE WHEN next_name IS NULL THEN '' ELSE printf('     %6d %-30s', next_seclvl, next_name) END
  FROM (SELECT row_number() OVER w AS n, seclvl, name, lead(seclvl) OVER w AS next_seclvl, lead(name) OVER w AS next_name
          FROM users WINDOW w AS (ORDER BY name COLLATE NOCASE, id))
 WHERE n % 2 = 1;
SELECT CASE WHEN count(*) % 2 = 0 THEN char(10) ELSE '' END || printf(' Total: %6d Users on File', count(*)) FROM users;
