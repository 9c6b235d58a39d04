SELECT printf('%s              Kestrava Groups Database Contents                %s', strftime('%m/%d/%Y'), strftime('%H:%M:%S'));
SELECT '                                 By Host, Group' || char(10);
SELECT '                    Host                            Group';
SELECT '        ------------------------------  ------------------------------';
SELECT CASE WHEN host = prev
            THEN '        ' ||
                 CASE WHEN host = '' THEN '......                        '
                      ELSE substr('..............................', 1, length(host)) ||
                           substr('                              ', 1, 30 - length(host)) END ||
                 printf('  %-30s', grp)
            ELSE printf('        %-30s  %-30s', CASE WHEN host = '' THEN '{none}' ELSE host END, grp) END
  FROM (SELECT host, grp, lag(host, 1, char(8)) OVER w AS prev, row_number() OVER w AS n
          FROM groups WINDOW w AS (ORDER BY host COLLATE NOCASE, id));
SELECT char(10) || printf(' Total: %6d Groups on File', (SELECT count(*) FROM groups));
SELECT printf('        %6d Unique Hosts', (SELECT count(DISTINCT host) FROM groups));
