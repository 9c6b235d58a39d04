SELECT printf('%s              Kestrava Groups Database Contents                %s', strftime('%m/%d/%Y'), strftime('%H:%M:%S'));
SELECT '                             By Group, Host/Member' || char(10);
SELECT '                 Group                         Host/Member';
SELECT '     ------------------------------  ------------------------------';
-- One row for each group and member (or for a group without any): the
-- group's line comes with its first row.
SELECT CASE WHEN m.id IS NULL OR m.id = (SELECT id FROM members WHERE group_id = g.id
                                          ORDER BY member COLLATE NOCASE, id LIMIT 1)
            THEN printf('     %-30s  %-30s (Host)', g.grp, CASE WHEN g.host = '' THEN '{none}' ELSE g.host END) ||
                 CASE WHEN m.id IS NULL THEN '' ELSE char(10) END
            ELSE '' END ||
       CASE WHEN m.id IS NULL THEN '' ELSE printf('     ..............................  %-30s (Member)', m.member) END
  FROM groups g LEFT JOIN members m ON m.group_id = g.id
 ORDER BY g.grp COLLATE NOCASE, g.id, m.member COLLATE NOCASE, m.id;
SELECT char(10) || printf(' Total: %6d Groups on File', (SELECT count(*) FROM groups));
