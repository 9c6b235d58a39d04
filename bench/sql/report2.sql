SELECT printf('%s               Kestrava Files Database Contents                %s', strftime('%m/%d/%Y'), strftime('%H:%M:%S'));
SELECT '                       By FileName, Uploader, Receivers' || char(10);
SELECT '       FileName    Expires       Uploader/Receiver(s)';
SELECT '     ------------  --------  ------------------------------';
-- One row for each file and receiver (or for a file without any): the
-- file's line comes with its first row.
SELECT CASE WHEN r.id IS NULL OR r.id = (SELECT min(id) FROM receivers WHERE file_id = f.id)
            THEN printf('     %-13s%9d  %-30s (Uploader)', f.file, f.expires, f.uploader) ||
                 CASE WHEN r.id IS NULL THEN '' ELSE char(10) END
            ELSE '' END ||
       CASE WHEN r.id IS NULL THEN '' ELSE printf('     ............  ........  %-30s (Receiver)', r.dnloader) END
  FROM files f LEFT JOIN receivers r ON r.file_id = f.id
 ORDER BY f.file COLLATE NOCASE, f.id, r.id;
SELECT char(10) || printf(' Total: %6d Files on File', (SELECT count(*) FROM files));
SELECT printf('        %6d Downloads Pending', (SELECT count(*) FROM receivers));
