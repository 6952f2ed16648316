CREATE TABLE session_modes (
    name TEXT NOT NULL PRIMARY KEY
);

INSERT INTO session_modes (name) VALUES ('normal'), ('h2h');

ALTER TABLE sessions ADD COLUMN mode TEXT REFERENCES session_modes (name);

UPDATE sessions SET mode = 'normal';

CREATE TABLE agent_templates (
    id INTEGER NOT NULL PRIMARY KEY,
    name TEXT,
    model TEXT NOT NULL,
    system_prompt TEXT,
    profile_id INTEGER NOT NULL REFERENCES profiles (id) ON DELETE CASCADE ON UPDATE CASCADE,
    date_created INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE TABLE agents (
    id INTEGER NOT NULL PRIMARY KEY,
    name TEXT,
    model TEXT NOT NULL,
    system_prompt TEXT,
    session_id INTEGER NOT NULL REFERENCES sessions (id) ON DELETE CASCADE ON UPDATE CASCADE,
    template_id INTEGER REFERENCES agent_templates (id) ON DELETE SET NULL ON UPDATE CASCADE,
    "order" INTEGER NOT NULL DEFAULT 0,
    date_created INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE TABLE session_system_prompts (
    session_id INTEGER NOT NULL PRIMARY KEY REFERENCES sessions (id) ON DELETE CASCADE ON UPDATE CASCADE,
    content TEXT NOT NULL
);

ALTER TABLE chats ADD COLUMN agent_id INTEGER REFERENCES agents (id) ON DELETE CASCADE ON UPDATE CASCADE;

DROP VIEW IF EXISTS v_complete_chats;

CREATE VIEW v_complete_chats AS
SELECT c.id, c.session_id, c.role, c.content, pi.image_count, c.completed, c.date_created, c.date_edited,
       c.parent_id, c.priority, cm.model, ct.content AS thoughts, ct.thought_for_milli AS thought_for,
       a.id AS agent_id
FROM chats c
LEFT OUTER JOIN chat_models cm ON cm.chat_id = c.id
LEFT OUTER JOIN cot_thoughts ct ON ct.chat_id = c.id
LEFT OUTER JOIN (SELECT chat_id, COUNT(*) AS image_count FROM prompt_images GROUP BY chat_id) pi
    ON pi.chat_id = c.id
LEFT OUTER JOIN agents a ON c.agent_id = a.id
INNER JOIN sessions s ON c.session_id = s.id;
