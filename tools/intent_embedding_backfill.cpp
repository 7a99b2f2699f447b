/*
 * Stores embeddings for catalogue rows that have none, and then for templates that have no
 * catalogue row. Each pass first reads its pending rows into memory and then embeds and updates
 * them one by one. A row whose text cannot be embedded keeps its NULL and is selected again by the
 * next run.
 */
#include "base/log.h"
#include "embedding/embedding_engine.h"
#include "stores/stored_embedding.h"
#include "tools/intent_catalogue.h"

namespace vexa {
namespace {

struct PendingRow {
  int32_t id;
  std::string text;
};

struct PendingTemplate {
  std::string app, intentId, text;
};

}  // namespace

void IntentCatalogue::backfillEmbeddings(EmbeddingEngine& engine) {
  if (!engine.ready()) return;
  auto db = openDB();
  if (!db) return;
  // SQLite refuses to add a column that exists; the result is ignored, so a table that already has
  // it stays as it is.
  sqlite::exec(db.get(), "ALTER TABLE app_intents ADD COLUMN embedding BLOB");
  sqlite::exec(db.get(), "ALTER TABLE intent_scripts ADD COLUMN embedding BLOB");

  // Collected first, so the select is finished before the slow embedding and the updates of the
  // same table begin.
  std::vector<PendingRow> rows;
  if (auto select = sqlite::Statement::prepare(db.get(), "SELECT id, app_name, title FROM app_intents WHERE embedding IS NULL"))
    while (select->stepRow()) rows.push_back({select->int32(0), select->text(1) + ": " + select->text(2)});

  int updated = 0;
  for (const auto& row : rows) {
    auto vector = engine.embed(row.text);
    if (!vector) continue;
    auto update = sqlite::Statement::prepare(db.get(), "UPDATE app_intents SET embedding = ? WHERE id = ?");
    if (!update) continue;
    update->bindBlob(1, stored_embedding::encode(*vector)).bindInt32(2, row.id);
    update->step();
    ++updated;
  }

  std::vector<PendingTemplate> templates;
  // The left join leaves a.intent_id NULL exactly where no catalogue row has the same application
  // and command, so only such templates are taken.
  if (auto select = sqlite::Statement::prepare(
          db.get(),
          "SELECT s.app_name, s.intent_id\nFROM intent_scripts s\nLEFT JOIN app_intents a ON a.app_name = s.app_name "
          "AND a.intent_id = s.intent_id\nWHERE a.intent_id IS NULL AND s.app_name != '__vexa__' AND s.embedding IS "
          "NULL"))
    while (select->stepRow()) {
      std::string app = select->text(0), intentId = select->text(1);
      templates.push_back({app, intentId, app + ": " + IntentRunner::humanizeIntentId(intentId)});
    }

  for (const auto& pending : templates) {
    auto vector = engine.embed(pending.text);
    if (!vector) continue;
    auto update = sqlite::Statement::prepare(
        db.get(), "UPDATE intent_scripts SET embedding = ? WHERE app_name = ? AND intent_id = ?");
    if (!update) continue;
    update->bindBlob(1, stored_embedding::encode(*vector)).bind(2, pending.app).bind(3, pending.intentId);
    update->step();
    ++updated;
  }
  db.reset();
  Log::info("intent-embed", "Backfilled " + std::to_string(updated) + " embeddings (catalog=" +
                                std::to_string(rows.size()) + " orphan=" + std::to_string(templates.size()) + ")");
}

}  // namespace vexa
