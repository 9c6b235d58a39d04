SELECT printf('%s              Kestrava Groups Database Contents                %s', strftime('%m/%d/%Y'), strftime('%H:%M:%S'));
SELECT '                             By Group, Host/Member' || char(10);
SELECT '                 Group                         Host/Member';
SELECT '     ------------------------------  ------------------------------';
SELECT line FROM (
  SELECT g.grp AS k, g.id AS i, 0 AS s, '' AS m,
         printf('     %-30s  %-30s (Host)', g.grp, CASE WHEN g.host = '' THEN '{none}' ELSE g.host END) AS line
    FROM groups g
  UNION ALL
  SELECT g.grp, g.id, 1, m.member, printf('     ..............................  %-30s (Member)', m.member)
    FROM members m JOIN groups g ON g.id = m.group_id)
 ORDER BY k COLLATE NOCASE, i, s, m COLLATE NOCASE;
SELECT char(10) || printf(' Total: %6d Groups on File', (SELECT count(*) FROM groups));
