SELECT printf('%s               Kestrava Files Database Contents                %s', strftime('%m/%d/%Y'), strftime('%H:%M:%S'));
SELECT '                       By FileName, Uploader, Receivers' || char(10);
SELECT '       FileName    Expires       Uploader/Receiver(s)';
SELECT '     ------------  --------  ------------------------------';
SELECT line FROM (
  SELECT f.file AS k, f.id AS i, 0 AS r, printf('     %-13s%9d  %-30s (Uploader)', f.file, f.expires, f.uploader) AS line
    FROM files f
  UNION ALL
  SELECT f.file, f.id, r.id, printf('     ............  ........  %-30s (Receiver)', r.dnloader)
    FROM receivers r JOIN files f ON f.id = r.file_id)
 ORDER BY k COLLATE NOCASE, i, r;
SELECT char(10) || printf(' Total: %6d Files on File', (SELECT count(*) FROM files));
SELECT printf('        %6d Downloads Pending', (SELECT count(*) FROM receivers));
