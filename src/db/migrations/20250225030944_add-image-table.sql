CREATE TABLE prompt_images (
    id INTEGER NOT NULL PRIMARY KEY,
    chat_id INTEGER NOT NULL REFERENCES chats (id) ON DELETE CASCADE ON UPDATE CASCADE,
    origin TEXT,
    path TEXT NOT NULL
);

DROP VIEW IF EXISTS v_complete_chats;

CREATE VIEW v_complete_chats AS
SELECT c.id, c.session_id, c.role, c.content, pi.image_count, c.completed, c.date_created, c.date_edited,
       c.parent_id, c.priority, cm.model, ct.content AS thoughts, ct.thought_for_milli AS thought_for
FROM chats c
LEFT OUTER JOIN chat_models cm ON cm.chat_id = c.id
LEFT OUTER JOIN cot_thoughts ct ON ct.chat_id = c.id
LEFT OUTER JOIN (SELECT chat_id, COUNT(*) AS image_count FROM prompt_images GROUP BY chat_id) pi
    ON pi.chat_id = c.id;
