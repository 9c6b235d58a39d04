SELECT g.grp, g.host, m.member FROM groups g LEFT JOIN members m ON m.group_id = g.id ORDER BY g.grp COLLATE NOCASE, g.id, m.member COLLATE NOCASE, m.id;
