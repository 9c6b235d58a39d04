SELECT m.member, g.grp FROM members m JOIN groups g ON g.id = m.group_id ORDER BY m.member COLLATE NOCASE, m.id;
