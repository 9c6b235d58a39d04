SELECT printf('%s              Kestrava Members Database Contents               %s', strftime('%m/%d/%Y'), strftime('%H:%M:%S'));
SELECT '                                By Member, Group' || char(10);
SELECT '                   Member                           Group';
SELECT '        ------------------------------  ------------------------------';
SELECT CASE WHEN mb = prev
            THEN '        ' || substr('..............................', 1, length(mb)) ||
                 substr('                              ', 1, 30 - length(mb)) || printf('  %-30s', grp)
            ELSE printf('        %-30s  %-30s', mb, grp) END
  FROM (SELECT m.member AS mb, g.grp AS grp, lag(m.member, 1, '') OVER w AS prev, row_number() OVER w AS n
          FROM members m JOIN groups g ON g.id = m.group_id WINDOW w AS (ORDER BY m.member COLLATE NOCASE, m.id));
SELECT char(10) || printf(' Total: %6d Unique Members on File', (SELECT count(DISTINCT member) FROM members));
