#pragma once
// The two tables of app_intents.db, as sent to SQLite. The program and the
// seed that ships beside it are both made from these texts. Every opening
// then adds intent_scripts' embedding and language columns.

namespace vexa::IntentRunner {

inline constexpr const char* kCreateAppIntents =
    "CREATE TABLE IF NOT EXISTS app_intents (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    app_name TEXT NOT NULL,\n"
    "    bundle_path TEXT,\n"
    "    intent_id TEXT NOT NULL,\n"
    "    title TEXT,\n"
    "    opens_app INTEGER DEFAULT 0,\n"
    "    is_discoverable INTEGER DEFAULT 1,\n"
    "    has_parameters INTEGER DEFAULT 0,\n"
    "    parameter_names TEXT,\n"
    "    fully_qualified_type TEXT,\n"
    "    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
    ")";

inline constexpr const char* kCreateIntentScripts =
    "CREATE TABLE IF NOT EXISTS intent_scripts (\n"
    "    app_name TEXT NOT NULL,\n"
    "    intent_id TEXT NOT NULL,\n"
    "    script_template TEXT NOT NULL,\n"
    "    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
    "    PRIMARY KEY (app_name, intent_id)\n"
    ")";

}  // namespace vexa::IntentRunner
