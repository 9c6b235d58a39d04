SELECT r.dnloader, f.file, f.expires FROM receivers r JOIN files f ON f.id = r.file_id ORDER BY r.dnloader COLLATE NOCASE, r.id;
