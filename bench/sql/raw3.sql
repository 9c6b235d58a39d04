SELECT uploader, file, expires FROM files ORDER BY uploader COLLATE NOCASE, id;
