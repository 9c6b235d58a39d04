SELECT f.file, f.expires, f.uploader, r.dnloader FROM files f LEFT JOIN receivers r ON r.file_id = f.id ORDER BY f.file COLLATE NOCASE, f.id, r.id;
