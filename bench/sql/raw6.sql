SELECT host, grp FROM groups ORDER BY host COLLATE NOCASE, id;
