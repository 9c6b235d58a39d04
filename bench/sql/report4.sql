SELECT printf('%s             Kestrava Receivers Database Contents              %s', strftime('%m/%d/%Y'), strftime('%H:%M:%S'));
SELECT '                            By Receiver, FileName' || char(10);
SELECT '                       Receiver                FileName    Expires';
SELECT '             ------------------------------  ------------  --------';
SELECT CASE WHEN d = prev
            THEN '             ' || substr('..............................', 1, length(d)) ||
                 substr('                              ', 1, 30 - length(d)) || printf('  %-13s%9d', file, expires)
            ELSE printf('             %-30s  %-13s%9d', d, file, expires) END
  FROM (SELECT r.dnloader AS d, f.file AS file, f.expires AS expires,
               lag(r.dnloader, 1, '') OVER w AS prev, row_number() OVER w AS n
          FROM receivers r JOIN files f ON f.id = r.file_id WINDOW w AS (ORDER BY r.dnloader COLLATE NOCASE, r.id));
SELECT char(10) || printf(' Total: %6d Receivers on File', (SELECT count(DISTINCT dnloader) FROM receivers));
SELECT printf('        %6d Downloads pending', (SELECT count(*) FROM receivers));
