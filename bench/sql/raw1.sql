SELECT seclvl, name FROM users ORDER BY name COLLATE NOCASE, id;
