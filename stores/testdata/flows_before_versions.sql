-- flows.db as written before flows had versions, target URLs and step contexts.
CREATE TABLE flows (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    app_name TEXT NOT NULL,
    bundle_id TEXT,
    description TEXT,
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now')),
    run_count INTEGER DEFAULT 0
);
CREATE TABLE flow_steps (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    flow_id INTEGER NOT NULL REFERENCES flows(id) ON DELETE CASCADE,
    step_number INTEGER NOT NULL,
    tool_name TEXT NOT NULL,
    args_json TEXT,
    window_title TEXT,
    element_count INTEGER,
    wait_ms INTEGER DEFAULT 300,
    narration TEXT,
    created_at TEXT DEFAULT (datetime('now'))
);
INSERT INTO flows (name, app_name, bundle_id, description, updated_at, run_count)
VALUES ('checkout', 'Shop', 'org.example.Shop', 'Flow with 2 steps', '2024-05-01 10:00:00', 4);
INSERT INTO flow_steps (flow_id, step_number, tool_name, args_json, window_title, element_count, wait_ms, narration)
VALUES (1, 1, 'click_cart', NULL, 'Cart', 12, 500, 'Open the cart'),
       (1, 2, 'fill_address', '{"value":"1 Main St"}', 'Checkout', 30, 300, NULL);
