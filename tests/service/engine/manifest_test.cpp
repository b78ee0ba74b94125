/*
 * Checks how the versions manifest is parsed and fetched, and how the engine settings in kivo.json
 * are read and saved. Parsing is tested on text directly and again through a loopback HTTP server,
 * where the exact error text, line and column included, is part of the expectation. The config
 * cases work on files in a temporary directory of their own. Reading forgives bad input by falling
 * back to defaults, whereas saving refuses a file it cannot parse and leaves it unchanged.
 */
#include "service/engine/manifest.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using test::TempDir;

// Keeps the map's own iteration order instead of sorting, so the comparisons below pin down that
// order too.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [k, _] : map) out.push_back(k);
  return out;
}

TEST(VersionsManifest, ReadsMapsInKeyOrderAndSkipsUnknownKeys) {
  // Unknown keys sit at the root and in a channel, a version and an asset. 0.9.0 is listed before
  // 0.10.0 and web-universal before linux-amd64, so a parser that kept document order would fail
  // the key checks.
  auto doc = parse_versions_json(R"( {
    "schema_version": 2, "generator": {"x": [1, 2]},
    "channels": {
      "stable": {"latest": "0.10.0", "note": null, "versions": {
        "0.9.0": {"published_at": "2024-01-01T00:00:00Z", "assets": {}},
        "0.10.0": {"published_at": "2024-03-01T00:00:00Z", "extra": true, "assets": {
          "web-universal": {"url": "u1", "sha256": "S1", "size": 10, "mirror": "m"},
          "linux-amd64": {"url": "u0", "sha256": "s0", "size": 18446744073709551615}
        }}
      }},
      "beta": {"latest": "1.0.0", "versions": {}},
      "beta": {"latest": "2.0.0", "versions": {}}
    }
  } )");
  ASSERT_TRUE(doc) << doc.error().full();
  EXPECT_EQ(doc->schema_version, 2u);
  EXPECT_EQ(keys_of(doc->channels), (std::vector<std::string>{"beta", "stable"}));
  EXPECT_EQ(doc->channels["beta"].latest, "2.0.0");  // a repeated map key: the later value wins
  const auto& stable = doc->channels["stable"];
  // The order is that of plain strings, not of version numbers: 0.10.0 comes first because '1'
  // sorts before '9' at the third character.
  EXPECT_EQ(keys_of(stable.versions), (std::vector<std::string>{"0.10.0", "0.9.0"}));
  const auto& assets = stable.versions.at("0.10.0").assets;
  EXPECT_EQ(keys_of(assets), (std::vector<std::string>{"linux-amd64", "web-universal"}));
  EXPECT_EQ(assets.at("web-universal"), (AssetInfo{"u1", "S1", 10}));
  // The top of the unsigned 64-bit range. Reading it through a double would round it and lose the
  // exact value.
  EXPECT_EQ(assets.at("linux-amd64").size, UINT64_MAX);
}

// Serves whatever body a test passes at one fixed path, so a later fetch replaces the earlier
// body. no_proxy is declared before server and is therefore set up first and undone last.
class FetchManifest : public ::testing::Test {
 protected:
  Result<VersionsJson> fetch(const std::string& body) {
    server.serve_bytes("/versions.json", body);
    // Starts as a failure, so a coroutine that never assigned a result cannot be taken for a
    // success.
    Result<VersionsJson> out = fail("not run");
    // The coroutine writes to `out` by reference and `out` is read right after, so this relies on
    // run_async returning only once the coroutine has finished.
    test::run_async([&]() -> boost::asio::awaitable<void> { out = co_await fetch_versions_manifest(url()); }());
    return out;
  }
  std::string url() const { return server.url("/versions.json"); }
  test::ScopedNoProxy no_proxy;
  test::LoopbackHttpServer server;
};

// Parsing comes before the version check: a schema 3 document in the known layout gets the update
// hint, while one without channels is reported as lacking a field.
TEST_F(FetchManifest, ReportsParseAndSchemaErrors) {
  const std::string asset = R"({"url":"u","sha256":"s","size":1})";
  // The schema is pasted in as raw text, which lets a case pass 2.0 or -1. With a one-digit schema
  // the asset begins at column 118, the base for the asset columns expected below.
  auto doc_with = [&](const std::string& schema, const std::string& asset_json) {
    return R"({"schema_version":)" + schema +
           R"(,"channels":{"stable":{"latest":"1","versions":{"1":{"published_at":"p","assets":{"web-universal":)" +
           asset_json + "}}}}}}";
  };
  const std::string parse = "Failed to parse versions.json from " + url() + ": ";
  // Columns count from 1, and for a bad number they point at its last character. The text up to
  // the schema value takes 18 characters, so 2.0 ends at 21 and -1 at 20. In the asset, 31
  // characters precede the size, so -5 ends at 117 + 33 = 150. A repeated key and bad UTF-8 are
  // reported at the closing quote of their string, a missing field at the closing brace of its
  // object.
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"schema 3", doc_with("3", asset),
       "Unsupported versions.json schema_version: 3 (expected 2). Please update kivo-devtool."},
      {"schema 2.0", doc_with("2.0", asset),
       parse + "invalid type: floating point `2.0`, expected u32 at line 1 column 21"},
      {"schema -1", doc_with("-1", asset), parse + "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {"negative size", doc_with("2", R"({"url":"u","sha256":"s","size":-5})"),
       parse + "invalid value: integer `-5`, expected u64 at line 1 column 150"},
      {"fractional size", doc_with("2", R"({"url":"u","sha256":"s","size":1.5})"),
       parse + "invalid type: floating point `1.5`, expected u64 at line 1 column 151"},
      {"first missing key reported", doc_with("2", R"({"size":1})"),
       parse + "missing field `url` at line 1 column 127"},
      {"record of wrong type", R"({"schema_version":2,"channels":{"stable":{"latest":"1","versions":{"1":[]}}}})",
       parse + "invalid type: sequence, expected struct VersionEntry at line 1 column 71"},
      {"duplicate record key", R"({"schema_version":2,"schema_version":2,"channels":{}})",
       parse + "duplicate field `schema_version` at line 1 column 36"},
      {"other layout lacking a key", R"({"schema_version":3})", parse + "missing field `channels` at line 1 column 20"},
      {"trailing characters", R"({"schema_version":2,"channels":{}} [])",
       parse + "trailing characters at line 1 column 36"},
      // Bytes that are not UTF-8 fail in a value that is skipped as they do in one that is read.
      {"not UTF-8 in an unknown key's value",
       "{\"schema_version\":2,\"channels\":{\"stable\":{\"latest\":\"1\",\"versions\":{},\"note\":\"\xa0\"}}}",
       parse + "invalid unicode code point at line 1 column 79"},
      {"not UTF-8 in a known key's value",
       "{\"schema_version\":2,\"channels\":{\"stable\":{\"latest\":\"\xa0\",\"versions\":{}}}}",
       parse + "invalid unicode code point at line 1 column 54"},
      {"not UTF-8 in an unknown key's name",
       "{\"schema_version\":2,\"x\":{\"\xff\":1},\"channels\":{}}",
       parse + "invalid unicode code point at line 1 column 28"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fetch(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), c.error);
  }
  // Whitespace around the document is accepted, unlike the stray [] in the trailing characters
  // case.
  auto ok = fetch(" \n" + doc_with("2", asset) + "\n ");
  ASSERT_TRUE(ok) << ok.error().full();
  EXPECT_EQ(ok->channels.at("stable").versions.at("1").assets.at("web-universal").url, "u");
}

// The 404 body is not JSON either, so the expected text shows that the status is judged before
// parsing is tried and that no parse prefix is added.
TEST_F(FetchManifest, HandsBackTheFetchError) {
  server.serve_bytes("/gone.json", "no", 404);
  Result<VersionsJson> out = fail("not run");
  auto gone = server.url("/gone.json");
  test::run_async([&]() -> boost::asio::awaitable<void> { out = co_await fetch_versions_manifest(gone); }());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().full(), "HTTP GET failed for " + gone + ": http status: 404");
}

TEST(EngineConfig, ReadsWhatItCanAndDefaultsTheRest) {
  const EngineConfig defaults;
  EXPECT_EQ(defaults.channel, "stable");
  EXPECT_TRUE(defaults.cdn_url.starts_with("https://"));
  EXPECT_TRUE(defaults.cdn_url.ends_with("/releases/versions.json"));
  // A missing, malformed or wrongly shaped file yields the defaults, not an error. Strings that
  // are present are taken verbatim: the leading space in cdnUrl and the empty channel both
  // survive.
  struct Case {
    const char* name;
    std::optional<std::string> text;
    EngineConfig expected;
  } cases[] = {
      {"no file", std::nullopt, defaults},
      {"not json", "{engine", defaults},
      {"array", "[1]", defaults},
      {"engine is a string", R"({"engine":"stable"})", defaults},
      {"channel of wrong type", R"({"engine":{"channel":5}})", defaults},
      {"all three", R"({"engine":{"cdnUrl":" http://x/v.json","channel":"","version":"1.2.3"}})",
       EngineConfig{" http://x/v.json", "", "1.2.3"}},
      {"version null", R"({"engine":{"channel":"beta","version":null}})",
       EngineConfig{defaults.cdn_url, "beta", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.text) dir.write("kivo.json", *c.text);
    EXPECT_EQ(read_engine_config(dir.path()), c.expected);
  }
}

TEST(EngineConfig, SavingMergesIntoTheFile) {
  // Arguments are trimmed, and an empty cdn or version means the key is left out or removed. In
  // the second case channel is changed in place and cdnUrl is appended, giving version, x,
  // channel, y, cdnUrl. Removing version then moves the last key into its slot, giving cdnUrl, x,
  // channel, y. Removing before appending would give another order.
  struct Case {
    const char* name;
    std::optional<std::string> before;
    const char* channel;
    const char* cdn;
    const char* version;
    std::string after;  // file text, or the error
    bool ok;
  } cases[] = {
      {"new file", std::nullopt, " beta ", "", "", "{\n  \"engine\": {\n    \"channel\": \"beta\"\n  }\n}\n", true},
      {"keeps order, removed key takes the last one's place",
       R"({"name":"g","engine":{"version":"1","x":true,"channel":"old","y":[]},"android":{}})", "stable",
       "http://c/v.json", "",
       "{\n  \"name\": \"g\",\n  \"engine\": {\n    \"cdnUrl\": \"http://c/v.json\",\n    \"x\": true,\n"
       "    \"channel\": \"stable\",\n    \"y\": []\n  },\n  \"android\": {}\n}\n",
       true},
      {"engine not an object", R"({"engine":3,"z":1})", "s", "", "2.0", 
       "{\n  \"engine\": {\n    \"channel\": \"s\",\n    \"version\": \"2.0\"\n  },\n  \"z\": 1\n}\n", true},
      {"empty channel", R"({})", "  ", "", "", "Engine channel cannot be empty.", false},
      {"not json", "{nope", "s", "", "", "Failed to parse kivo.json: ", false},
      {"not an object", "[]", "s", "", "", "kivo.json root must be a JSON object.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.before) dir.write("kivo.json", *c.before);
    auto st = save_engine_config(dir.path(), c.channel, c.cdn, c.version);
    if (c.ok) {
      ASSERT_TRUE(st) << st.error().full();
      EXPECT_EQ(dir.read("kivo.json"), c.after);
    } else {
      ASSERT_FALSE(st);
      // Compared as a prefix, because the parse failure goes on with the parser's own detail after
      // the colon.
      EXPECT_TRUE(st.error().full().starts_with(c.after)) << st.error().full();
      if (c.before) {
        // A refused save must leave the existing file byte for byte as it was.
        EXPECT_EQ(dir.read("kivo.json"), *c.before);
      }
    }
  }
}

}  // namespace
}  // namespace kivo
