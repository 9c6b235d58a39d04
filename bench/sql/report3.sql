SELECT printf('%s               Kestrava Files Database Contents                %s', strftime('%m/%d/%Y'), strftime('%H:%M:%S'));
SELECT '                            By Uploader, FileName' || char(10);
SELECT '                       Uploader                FileName    Expires';
SELECT '             ------------------------------  ------------  --------';
SELECT CASE WHEN uploader = prev
            THEN '             ' || substr('..............................', 1, length(uploader)) ||
                 substr('                              ', 1, 30 - length(uploader)) || printf('  %-13s%9d', file, expires)
            ELSE printf('             %-30s  %-13s%9d', uploader, file, expires) END
  FROM (SELECT uploader, file, expires, lag(uploader, 1, '') OVER w AS prev, row_number() OVER w AS n
          FROM files WINDOW w AS (ORDER BY uploader COLLATE NOCASE, id));
SELECT char(10) || printf(' Total: %6d Files on File', (SELECT count(*) FROM files));
SELECT printf('        %6d Unique Uploaders', (SELECT count(DISTINCT uploader) FROM files));
