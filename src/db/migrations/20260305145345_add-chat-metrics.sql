CREATE TABLE chat_metrics (
    chat_id INTEGER NOT NULL PRIMARY KEY REFERENCES chats (id) ON DELETE CASCADE ON UPDATE CASCADE,
    total_duration_nano INTEGER,
    load_duration_nano INTEGER,
    prompt_eval_count INTEGER,
    prompt_eval_duration_nano INTEGER,
    eval_count INTEGER,
    eval_duration_nano INTEGER
);

DROP VIEW IF EXISTS v_complete_chats;

CREATE VIEW v_complete_chats AS
SELECT c.id, c.session_id, c.role, c.content, pi.image_count, c.completed, c.date_created, c.date_edited,
       c.parent_id, c.priority, cm.model, ct.content AS thoughts, ct.thought_for_milli AS thought_for,
       mt.total_duration_nano AS total_duration, mt.load_duration_nano AS load_duration,
       mt.prompt_eval_count AS prompt_eval_count, mt.prompt_eval_duration_nano AS prompt_eval_duration,
       mt.eval_count AS eval_count, mt.eval_duration_nano AS eval_duration,
       a.id AS agent_id
FROM chats c
LEFT OUTER JOIN chat_models cm ON cm.chat_id = c.id
LEFT OUTER JOIN cot_thoughts ct ON ct.chat_id = c.id
LEFT OUTER JOIN (SELECT chat_id, COUNT(*) AS image_count FROM prompt_images GROUP BY chat_id) pi
    ON pi.chat_id = c.id
LEFT OUTER JOIN chat_metrics mt ON mt.chat_id = c.id
LEFT OUTER JOIN agents a ON c.agent_id = a.id
INNER JOIN sessions s ON c.session_id = s.id;
