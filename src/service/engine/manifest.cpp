/*
 * Reads the release manifest into a VersionsJson, and reads or rewrites the "engine" object of
 * kivo.json. The manifest goes through nested readers, from document to channel to version to
 * asset, where the first failure at any depth ends the whole read. Each reader skips keys it does
 * not know but requires the ones it lists. The kivo.json side has two tempers: read_engine_config
 * turns trouble into defaults, while save_engine_config stops at a file it cannot parse, since
 * going on would overwrite the user's other settings.
 */
#include "service/engine/manifest.hpp"

#include <nlohmann/json.hpp>

#include "service/http.hpp"
#include "service/util/fs.hpp"
#include "service/util/json.hpp"
#include "service/util/text.hpp"

namespace kivo {

namespace {

// The digest is kept in the letter case of the manifest, so code that compares it has to level the
// case first.
Status read_asset(json::Reader& r, AssetInfo& out) {
  json::Fields seen;
  auto st = r.read_object("struct AssetInfo", [&](std::string_view key) -> Status {
    if (key == "url" || key == "sha256") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      return read_string_into(r, key == "url" ? out.url : out.sha256);
    }
    if (key == "size") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      auto n = r.read_u64();
      if (!n) return fail(std::move(n.error()));
      out.size = *n;
      return {};
    }
    // An unknown key's value still has to be consumed, or the reader would not stand at the next
    // key.
    return r.skip_value();
  });
  // The reader's own failure goes first: after an aborted read, keys further on would be reported
  // as missing although they are in the text.
  if (!st) return st;
  return seen.require(r, {"url", "sha256", "size"});
}

Status read_version_entry(json::Reader& r, VersionEntry& out) {
  json::Fields seen;
  auto st = r.read_object("struct VersionEntry", [&](std::string_view key) -> Status {
    if (key == "published_at") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      return read_string_into(r, out.published_at);
    }
    if (key == "assets") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      return read_map(r, out.assets, read_asset);
    }
    return r.skip_value();
  });
  if (!st) return st;
  return seen.require(r, {"published_at", "assets"});
}

Status read_channel(json::Reader& r, ChannelInfo& out) {
  json::Fields seen;
  auto st = r.read_object("struct ChannelInfo", [&](std::string_view key) -> Status {
    if (key == "latest") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      return read_string_into(r, out.latest);
    }
    if (key == "versions") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      return read_map(r, out.versions, read_version_entry);
    }
    return r.skip_value();
  });
  if (!st) return st;
  return seen.require(r, {"latest", "versions"});
}

// The keys may come in any order, so "channels" can be read before the schema version is known.
// The version is therefore only stored here and judged by fetch_versions_manifest after the whole
// document has been read.
Status read_versions_json(json::Reader& r, VersionsJson& out) {
  json::Fields seen;
  auto st = r.read_object("struct VersionsJson", [&](std::string_view key) -> Status {
    if (key == "schema_version") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      auto n = r.read_u32();
      if (!n) return fail(std::move(n.error()));
      out.schema_version = *n;
      return {};
    }
    if (key == "channels") {
      auto m = seen.mark(r, key);
      if (!m) return m;
      return read_map(r, out.channels, read_channel);
    }
    return r.skip_value();
  });
  if (!st) return st;
  return seen.require(r, {"schema_version", "channels"});
}

}  // namespace

Result<VersionsJson> parse_versions_json(std::string_view text) {
  VersionsJson doc;
  auto st = json::read_document(text, [&](json::Reader& r) { return read_versions_json(r, doc); });
  if (!st) return fail(std::move(st.error()));
  return doc;
}

// The address is taken by value because the coroutine still needs it for the error text after it
// has been suspended. A manifest of another schema gets the unsupported-schema message only if it
// still fits the readers above; otherwise it fails earlier as a parse error.
boost::asio::awaitable<Result<VersionsJson>> fetch_versions_manifest(std::string url) {
  auto bytes = co_await fetch_url_bytes(url);
  if (!bytes) co_return fail(std::move(bytes.error()));
  auto doc = parse_versions_json(*bytes);
  if (!doc) co_return fail(std::move(doc.error()).context("Failed to parse versions.json from " + url));
  if (doc->schema_version != 2)
    co_return fail("Unsupported versions.json schema_version: " + std::to_string(doc->schema_version) +
                   " (expected 2). Please update kivo-devtool.");
  // The dereferenced result is an lvalue, so without the move the whole manifest would be copied.
  co_return std::move(*doc);
}

// Each member is judged separately, so one bad value does not spoil the others: {"channel": 5,
// "version": "1.2"} gives the channel "stable" and the version "1.2".
EngineConfig read_engine_config(const std::filesystem::path& root) {
  EngineConfig config;
  auto path = root / "kivo.json";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return config;
  auto text = read_file_utf8(path);
  if (!text) return config;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return config;
  auto engine = value->find("engine");
  if (engine == value->end()) return config;
  if (!engine->is_object()) return config;
  if (auto it = engine->find("cdnUrl"); it != engine->end() && it->is_string()) config.cdn_url = it->get<std::string>();
  if (auto it = engine->find("version"); it != engine->end() && it->is_string())
    config.version = it->get<std::string>();
  if (auto it = engine->find("channel"); it != engine->end() && it->is_string())
    config.channel = it->get<std::string>();
  return config;
}

Error kivo_json_parse_error(Error reader_error) { return std::move(reader_error).context("Failed to parse kivo.json"); }

Status save_engine_config(const std::filesystem::path& root, std::string_view channel, std::string_view cdn_url,
                          std::string_view version) {
  channel = trim_unicode(channel);
  cdn_url = trim_unicode(cdn_url);
  version = trim_unicode(version);
  // Refused before the file is opened, so kivo.json stays as it was. The other two texts may be
  // empty, which means removing their keys.
  if (channel.empty()) return fail("Engine channel cannot be empty.");

  auto path = root / "kivo.json";
  json::Value doc = json::Value::object();
  std::error_code ec;
  // Only an absent file starts from an empty object. An existing one that cannot be read or parsed
  // ends the save here, before anything is written.
  if (fs::exists(path, ec)) {
    auto text = read_file_utf8(path);
    if (!text) return fail(std::move(text.error()));
    auto parsed = json::parse(*text);
    if (!parsed) return fail(kivo_json_parse_error(std::move(parsed.error())));
    if (!parsed->is_object()) return fail("kivo.json root must be a JSON object.");
    doc = std::move(*parsed);
  }
  json::Value engine = json::Value::object();
  // Starting from a copy of the old section keeps engine keys that this function does not know. An
  // "engine" that is not an object is replaced.
  if (auto it = doc.find("engine"); it != doc.end() && it->is_object()) engine = *it;
  json::set_member(engine, "channel", std::string(channel));
  // With the key gone, read_engine_config falls back to the built-in address. Saving channel
  // "beta" with an empty address and version leaves only "channel" of the three keys, which reads
  // back as beta, the default address and no pinned version.
  if (cdn_url.empty())
    json::remove_member(engine, "cdnUrl");
  else
    json::set_member(engine, "cdnUrl", std::string(cdn_url));
  if (version.empty())
    json::remove_member(engine, "version");
  else
    json::set_member(engine, "version", std::string(version));
  // The section was edited as a copy, so it has to be put back before the document is written.
  json::set_member(doc, "engine", std::move(engine));
  return write_file_atomic(path, json::to_pretty(doc));
}

}  // namespace kivo
