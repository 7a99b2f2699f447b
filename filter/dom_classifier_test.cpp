/*
 * Checks a text classifier end to end against ids and embeddings that a numpy pass computed. A
 * generator script writes a small model folder and a reference file once for the suite, and the
 * tests load that folder, or an edited copy of it, through the classifier's own loader. They then
 * compare ids, embeddings, labels, scores and error texts. The root folder, the reference cases
 * and the copy counter are static and shared by the tests, so no test may change the tiny folder
 * itself: edits go into copies.
 */
#include "filter/dom_classifier.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "base/file_util.h"
#include "base/json.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "compute/worker_pool.h"
#include "filter/npy_test_support.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// One entry of the generator's "cases" array. The ids are kept uncut so that a test can tell a
// short text from one past the input length.
struct ReferenceCase {
  std::string text;
  std::vector<int32_t> ids;  // every id of the text, before padding or cutting
  std::vector<float> embedding;
};

// One tiny classifier folder for the suite, made by the generator script with
// the ids and embeddings its numpy pass computes.
class DOMClassifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The root has to be set before generate runs, which builds its paths from it.
    root_ = new fs::path(*base::makeTempDir("vexa-dom-classifier-"));
    cases_ = new std::vector<ReferenceCase>(generate("tiny", {}));
  }
  // A generated folder under the suite's root and the reference cases the
  // generator computed for it.
  static std::vector<ReferenceCase> generate(const std::string& name, const std::vector<std::string>& options) {
    // The reference file goes beside the model folder and not into it, since a test below expects
    // exactly four files in that folder.
    std::vector<std::string> argv = {vexa::testing::sourceDir() + "/scripts/make-tiny-dom-classifier",
                                     (*root_ / name).string(), "--reference", (*root_ / (name + ".json")).string()};
    argv.insert(argv.end(), options.begin(), options.end());
    auto run = base::runProcess(argv);
    // A fatal ASSERT needs a function that returns void, and this one returns a vector. A failed
    // run is therefore recorded and the code goes on.
    EXPECT_TRUE(run && run->exitCode == 0) << (run ? run->err : run.error());
    std::vector<ReferenceCase> cases;
    auto text = base::readFile(*root_ / (name + ".json"));
    // Without a reference file the list comes back empty, so a caller that loops over it should
    // first check that it holds something, or the loop passes with nothing compared.
    if (!text) return cases;
    const json reference = json::parse(*text);
    for (const json& entry : reference["cases"])
      cases.push_back(
          {entry["text"], entry["ids"].get<std::vector<int32_t>>(), entry["embedding"].get<std::vector<float>>()});
    return cases;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    // The error code overload keeps a failed delete from throwing out of the teardown. The folder
    // has to go before root_ is deleted, because its path is read from there.
    fs::remove_all(*root_, ignored);
    delete root_;
    delete cases_;
  }

  static fs::path tiny() { return *root_ / "tiny"; }
  static const std::vector<ReferenceCase>& cases() { return *cases_; }
  // The first 16 cases are the seeds, one per label in label order.
  static std::vector<ReferenceCase> seeds() { return {cases_->begin(), cases_->begin() + 16}; }

  // The default length of 128 is also the largest the tiny model takes: 129 is refused in a case
  // further down.
  static Result<std::unique_ptr<DOMClassifier>> load(const fs::path& dir, int64_t seqLen = 128) {
    return DOMClassifier::load(dir / DOMClassifier::modelFileName, dir / DOMClassifier::vocabFileName,
                               dir / DOMClassifier::centroidsFileName, dir / DOMClassifier::labelsFileName, seqLen);
  }
  // Gives null when loading fails, after recording the error, so each caller asserts on the
  // pointer before using it.
  static std::unique_ptr<DOMClassifier> loadTiny() {
    auto classifier = load(tiny());
    EXPECT_TRUE(classifier) << classifier.error();
    return classifier ? std::move(*classifier) : nullptr;
  }

  // A copy of the tiny folder with some files replaced.
  fs::path editedCopy(const std::map<std::string, std::string>& files) {
    // Each call takes a new number, copy0, then copy1, so the edits of one case never show up in
    // the next.
    fs::path dir = *root_ / ("copy" + std::to_string(copies_++));
    fs::copy(tiny(), dir, fs::copy_options::recursive);
    // Truncating replaces the whole file. A name the folder doesn't hold yet would be added as a
    // new file.
    for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
    return dir;
  }

  static inline fs::path* root_ = nullptr;
  static inline std::vector<ReferenceCase>* cases_ = nullptr;
  // Static because GoogleTest builds a new fixture object for each test while the root folder
  // stays. A counter in the object would start at 0 again and lead to a folder that already
  // exists.
  static inline int copies_ = 0;
};

// The size check comes first so that the loop can't read past the shorter vector. A failed ASSERT
// leaves only this helper, and the calling test carries on. The tolerance is absolute and leaves
// room for rounding differences between the two passes.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], 1e-5) << what << " at " << i;
}

// A safetensors file of that header and no tensor data.
std::string safetensorsHeader(const json& header) {
  std::string text = header.dump();
  std::string out;
  // The format starts with the header's length as eight bytes, lowest first. A header of 300
  // bytes, 0x12C, gives 2C 01 and then six zero bytes.
  for (int i = 0; i < 8; ++i) out += static_cast<char>((text.size() >> (8 * i)) & 0xFF);
  return out + text;
}

TEST_F(DOMClassifierTest, TheGeneratorWritesAFolderInTheHostsFormat) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(tiny())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names,
            (std::set<std::string>{"dom-element-v8tv2.safetensors", "vocab.json", "centroids.npy", "labels.json"}));
  auto classifier = loadTiny();
  ASSERT_TRUE(classifier);
  // A set checks only that the labels are present. Their order matters to the seed test, which
  // looks them up by index.
  std::set<std::string> labels(classifier->labels().begin(), classifier->labels().end());
  for (const char* label :
       {"cart_action", "buy_action", "submit_action", "subscribe_action", "book_action", "save_action",
        "dismiss_action", "auth_action", "filter_control", "info_reveal", "expand_section", "heading", "main_landmark",
        "navigation_landmark", "banner_landmark", "footer_landmark"})
    EXPECT_TRUE(labels.count(label)) << label;
  EXPECT_EQ(classifier->seqLen(), 128);
  EXPECT_EQ(classifier->embedDim(), 32);
  EXPECT_EQ(classifier->padID(), 0);
}

TEST_F(DOMClassifierTest, IdsAndEmbeddingsMatchTheNumpyReference) {
  auto classifier = loadTiny();
  ASSERT_TRUE(classifier);
  // The tokenizer is loaded on its own because the classifier's tokenIds gives a row already
  // padded or cut to 128, while the reference holds the full list of ids.
  auto tokenizer = BPETokenizer::load(tiny() / "vocab.json");
  ASSERT_TRUE(tokenizer);
  std::set<std::string> shapes;
  for (const ReferenceCase& c : cases()) {
    EXPECT_EQ(tokenizer->encode(c.text), c.ids) << c.text;
    std::vector<int32_t> input = c.ids;
    // One resize covers both cases: 3 ids gain 125 zeros at the end, and 200 ids lose their last
    // 72. Zero is the pad id checked in the test above.
    input.resize(128, 0);
    EXPECT_EQ(classifier->tokenIds(c.text), input) << c.text;
    auto result = classifier->predict(c.text);
    ASSERT_TRUE(result) << result.error();
    expectNear(result->embedding, c.embedding, c.text);
    // The order of these checks matters: an empty list must be caught before ids[0] is read, and a
    // long text counts as "cut" even if it starts with padding.
    shapes.insert(c.ids.empty() ? "empty" : c.ids.size() > 128 ? "cut" : c.ids[0] == 0 ? "pad first" : "short");
  }
  // The reference holds a text of no tokens, one past the input length, and
  // one with padding in front of real tokens.
  EXPECT_EQ(shapes, (std::set<std::string>{"empty", "cut", "pad first", "short"}));
}

TEST_F(DOMClassifierTest, AModelWithoutEncoderLayersMatchesItsReferenceToo) {
  // The head count has to divide the hidden size, here 24 / 3 = 8 values per head, or the model
  // refuses its metadata even with no layers to use them.
  std::vector<ReferenceCase> reference = generate("no-layers", {"--layers", "0", "--hidden", "24", "--heads", "3"});
  // An empty list would let the loop below pass without comparing anything.
  ASSERT_FALSE(reference.empty());
  auto classifier = load(*root_ / "no-layers");
  ASSERT_TRUE(classifier) << classifier.error();
  EXPECT_EQ((*classifier)->embedDim(), 24);
  for (const ReferenceCase& c : reference) {
    auto result = (*classifier)->predict(c.text);
    ASSERT_TRUE(result) << result.error();
    expectNear(result->embedding, c.embedding, c.text);
  }
}

TEST_F(DOMClassifierTest, EachSeedPredictsItsOwnLabelAndTheThreeWaysAgree) {
  auto classifier = loadTiny();
  ASSERT_TRUE(classifier);
  std::vector<std::string> texts;
  for (const ReferenceCase& seed : seeds()) texts.push_back(seed.text);
  auto batch = classifier->predictBatch(texts);
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    auto one = classifier->predict(texts[i]);
    ASSERT_TRUE(one) << one.error();
    // Seeds come in label order, so index i names both the seed and the label it must get.
    EXPECT_EQ(one->label, classifier->labels()[i]) << texts[i];
    // Asking for a score of 1, and not just the highest one, also catches a seed that wins with a
    // centroid row that doesn't fit it.
    EXPECT_NEAR(one->confidence, 1.0f, 1e-5) << texts[i];
    EXPECT_EQ((*batch)[i].label, one->label) << texts[i];
    // Batch and single scores may differ by rounding, so they get a tolerance, while the top-k
    // score below must equal the single one exactly.
    EXPECT_NEAR((*batch)[i].confidence, one->confidence, 1e-6) << texts[i];
    auto top = classifier->predictTopK(texts[i], 3);
    ASSERT_TRUE(top) << top.error();
    ASSERT_EQ(top->size(), 3u);
    EXPECT_EQ((*top)[0].label, one->label);
    EXPECT_EQ((*top)[0].confidence, one->confidence);
    // The winner must lead strictly, but the places after it may tie.
    EXPECT_GT((*top)[0].confidence, (*top)[1].confidence);
    EXPECT_GE((*top)[1].confidence, (*top)[2].confidence);
    // Ranked results each carry the text's embedding, and the last one is looked at to show that
    // it isn't left to the winner alone.
    EXPECT_EQ((*top)[2].embedding, one->embedding);
  }
}

TEST_F(DOMClassifierTest, TopKKeepsAtLeastOneAndAtMostEveryClass) {
  auto classifier = loadTiny();
  ASSERT_TRUE(classifier);
  // Copied because seeds() returns a temporary vector: a reference into it would dangle after this
  // line.
  const std::string text = seeds()[3].text;
  // Pairs of the k asked for and the count expected. Values below 1 are raised to 1, and 100 is
  // lowered to the 16 classes there are.
  for (auto [k, count] : {std::pair<int64_t, size_t>{0, 1}, {-5, 1}, {1, 1}, {16, 16}, {100, 16}}) {
    auto top = classifier->predictTopK(text, k);
    ASSERT_TRUE(top) << top.error();
    EXPECT_EQ(top->size(), count) << "k = " << k;
    for (size_t i = 1; i < top->size(); ++i) EXPECT_GE((*top)[i - 1].confidence, (*top)[i].confidence);
  }
}

// Equal rows score alike: the one listed first wins, and the ranking keeps
// row order among them.
TEST_F(DOMClassifierTest, TiesGoToTheFirstRow) {
  auto classifier = loadTiny();
  ASSERT_TRUE(classifier);
  auto seed = classifier->predict(seeds()[0].text);
  ASSERT_TRUE(seed);
  // The zero row stands first so that the right answer is row 1. With the tied rows at 0 and 1,
  // code that simply fell back to row 0 would pass too.
  std::vector<float> rows(32, 0.0f);  // a row no text comes near, then the seed's own row twice
  rows.insert(rows.end(), seed->embedding.begin(), seed->embedding.end());
  rows.insert(rows.end(), seed->embedding.begin(), seed->embedding.end());
  // Three rows need three labels, since the loader refuses a folder where the two counts differ.
  fs::path dir = editedCopy(
      {{"centroids.npy", testing::npyMatrix(3, 32, rows)}, {"labels.json", R"(["zero", "first", "second"])"}});
  auto tied = load(dir);
  ASSERT_TRUE(tied) << tied.error();
  auto one = (*tied)->predict(seeds()[0].text);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->label, "first");
  auto top = (*tied)->predictTopK(seeds()[0].text, 5);
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 3u);
  EXPECT_EQ((*top)[0].label, "first");
  EXPECT_EQ((*top)[1].label, "second");
  // Both rows hold the same values, so the scores are compared without a tolerance.
  EXPECT_EQ((*top)[0].confidence, (*top)[1].confidence);
  EXPECT_EQ((*top)[2].label, "zero");
}

// Each case spoils one thing in an otherwise valid folder, so the message can be traced to that
// one change.
TEST_F(DOMClassifierTest, UnusableFilesAreRefusedWhole) {
  const std::string labels16 = base::readFile(tiny() / "labels.json").value();
  json labels15 = json::parse(labels16);
  labels15.erase(labels15.end() - 1);
  json noArchitecture = {{"__metadata__", {{"hidden_size", "32"}}}};
  // Complete enough to pass the metadata checks: 32 divides by 4 heads, and a missing
  // layer_norm_eps falls back to its default. Loading then gets as far as the tensors and stops
  // for want of them.
  json noTensors = {{"__metadata__",
                     {{"architecture", "dom-element-encoder"},
                      {"vocab_size", "340"},
                      {"hidden_size", "32"},
                      {"num_layers", "0"},
                      {"num_heads", "4"},
                      {"intermediate_size", "64"},
                      {"max_positions", "128"},
                      {"pad_token_id", "0"}}}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    // Matched anywhere in the message, because the model's metadata errors have the file's path in
    // front.
    std::string error;  // a part of the message
    // Only the last two cases set another length, and they leave the files as they are.
    int64_t seqLen = 128;
  };
  const Case cases[] = {
      {"labels and rows differ",
       {{"labels.json", labels15.dump()}},
       "shape mismatch: centroids count (16) != labels count (15)"},
      {"no rows", {{"centroids.npy", testing::npyMatrix(0, 32, {})}}, "invalid centroids: centroids file is empty"},
      {"one dimension",
       {{"centroids.npy",
         testing::npyBytes(1, "{'descr': '<f4', 'fortran_order': False, 'shape': (32,), }", std::vector<float>(32))}},
       "invalid centroids: expected 2D, got 1D"},
      {"a tokenizer without a model",
       {{"vocab.json", R"({"added_tokens": []})"}},
       "invalid tokenizer.json: missing .model"},
      {"labels that are not texts", {{"labels.json", "[1, 2]"}}, "labels.json is not a JSON array of strings"},
      {"labels that are not JSON", {{"labels.json", "cart_action"}}, "labels.json is not a JSON array of strings"},
      {"a model without its architecture",
       {{"dom-element-v8tv2.safetensors", safetensorsHeader(noArchitecture)}},
       "__metadata__ architecture is not dom-element-encoder"},
      {"a model without its tensors",
       {{"dom-element-v8tv2.safetensors", safetensorsHeader(noTensors)}},
       "tensor embeddings.token.weight is missing"},
      {"an input longer than the model's positions", {}, "sequence length 129 is outside the model's 1 to 128", 129},
      {"an empty input", {}, "sequence length 0 is outside", 0},
  };
  for (const Case& c : cases) {
    auto classifier = load(editedCopy(c.files), c.seqLen);
    ASSERT_FALSE(classifier) << c.name;
    EXPECT_NE(classifier.error().find(c.error), std::string::npos) << c.name << ": " << classifier.error();
  }
  // A missing file needs its own steps, since editedCopy can replace files but not remove them.
  fs::path missing = editedCopy({});
  fs::remove(missing / "vocab.json");
  auto classifier = load(missing);
  ASSERT_FALSE(classifier);
  EXPECT_NE(classifier.error().find("cannot read"), std::string::npos) << classifier.error();
}

// These folders load without an error, and the mismatch shows only when a text is run. The three
// ways to predict must then report the same message.
TEST_F(DOMClassifierTest, AnOutputItCannotUseFailsThePrediction) {
  auto vocab = json::parse(*base::readFile(tiny() / "vocab.json"));
  // Adds a token to the vocabulary file alone. The tokenizer can now produce an id for which the
  // model has no embedding row.
  vocab["model"]["vocab"]["zzzz"] = 99999;
  struct Case {
    const char* name;
    fs::path dir;
    std::string text;
    std::string error;
  };
  // In the first case 16 rows of 40 make 640 values. The row count still fits the 16 labels, so
  // loading succeeds and only the width is wrong.
  const Case cases[] = {
      {"an embedding shorter than the centroids",
       editedCopy({{"centroids.npy", testing::npyMatrix(16, 40, std::vector<float>(640))}}), "role=main",
       "prediction failed: the model gives 32 embedding values, the centroids have 40"},
      {"an id past the model's vocabulary", editedCopy({{"vocab.json", vocab.dump()}}), "zzzz",
       "prediction failed: token id 99999 outside the vocabulary of"},
  };
  for (const Case& c : cases) {
    auto classifier = load(c.dir);
    ASSERT_TRUE(classifier) << c.name << ": " << classifier.error();
    auto one = (*classifier)->predict(c.text);
    ASSERT_FALSE(one) << c.name;
    EXPECT_TRUE(one.error().starts_with(c.error)) << c.name << ": " << one.error();
    auto top = (*classifier)->predictTopK(c.text, 3);
    ASSERT_FALSE(top) << c.name;
    EXPECT_EQ(top.error(), one.error()) << c.name;
    // The text under test sits between two others, so one failing text has to fail the whole batch
    // and not just leave a gap.
    auto batch = (*classifier)->predictBatch({"role=banner", c.text, "role=main"});
    ASSERT_FALSE(batch) << c.name;
    EXPECT_EQ(batch.error(), one.error()) << c.name;
    // An empty batch runs no model, so it cannot fail.
    auto empty = (*classifier)->predictBatch({});
    ASSERT_TRUE(empty) << c.name;
    EXPECT_TRUE(empty->empty());
  }

  // Centroids narrower than the embedding read its first values only.
  auto narrow = load(editedCopy({{"centroids.npy", testing::npyMatrix(16, 8, std::vector<float>(128, 0.5f))}}));
  ASSERT_TRUE(narrow) << narrow.error();
  auto result = (*narrow)->predict("role=main");
  ASSERT_TRUE(result) << result.error();
  // Index 12 has to be the case whose text is "role=main". If the generator's label order changes,
  // this number must follow.
  const std::vector<float>& whole = (*cases_)[12].embedding;
  // The first 8 of the 32 values are expected as they stand, so the shortened embedding is not
  // scaled back to unit length.
  expectNear(result->embedding, std::vector<float>(whole.begin(), whole.begin() + 8), "role=main");
}

TEST_F(DOMClassifierTest, ThreadsPredictAtOnceWithTheSameResults) {
  auto classifier = loadTiny();
  ASSERT_TRUE(classifier);
  std::vector<std::string> texts;
  for (int round = 0; round < 8; ++round)
    for (const ReferenceCase& c : cases()) texts.push_back(c.text);
  // A pool of one worker gives the baseline that the threads' results are held against.
  compute::Workers serial(1);
  auto expected = classifier->predictBatch(texts, serial);
  ASSERT_TRUE(expected) << expected.error();

  // One slot per thread, sized before any thread starts. Each thread writes only to its own slot,
  // so no lock is needed.
  std::vector<std::vector<ClassificationResult>> seen(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      // Threads 0 and 2 send the whole batch while 1 and 3 go text by text, so both ways run at
      // the same time on one classifier.
      if (t % 2 == 0) {
        auto batch = classifier->predictBatch(texts);
        if (batch) seen[t] = std::move(*batch);
        return;
      }
      // A failed prediction adds nothing, which leaves the list short. The size check after the
      // join then reports it.
      for (const std::string& text : texts)
        if (auto one = classifier->predict(text)) seen[t].push_back(std::move(*one));
    });
  // The results may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < seen.size(); ++t) {
    ASSERT_EQ(seen[t].size(), texts.size()) << "thread " << t;
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(seen[t][i].label, (*expected)[i].label) << "thread " << t << ": " << texts[i];
      EXPECT_NEAR(seen[t][i].confidence, (*expected)[i].confidence, 1e-6) << "thread " << t << ": " << texts[i];
    }
  }
}

}  // namespace
}  // namespace vexa
