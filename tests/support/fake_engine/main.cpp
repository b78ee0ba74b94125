// A scriptable stand-in for the engine on the other end of the debug bridge.
//
// It takes the engine's command line (--entry, --params, --headless), connects
// to the "engineDebugWsUrl" of its params (else to KIVO_ENGINE_DEBUG_WS), says
// hello and answers requests. What it does is chosen by environment variables
// FAKE_ENGINE_<NAME>, or by arguments --fake-<name>=<value> (which win):
//
//   hello        "ready" (default): hello with ready true; "plain": hello only;
//                "later": hello, then engine:ready after READY_DELAY_MS; "none"
//   ready_delay_ms  see hello=later (default 200)
//   platform     the hello's platform (default "linux-amd64")
//   malformed    a text sent right after the hello
//   oversize     a message of this many bytes sent right after the hello
//   replies      a JSON object: request type -> members put into its reply
//                (a "type" ending in ":error" makes it an error reply; the
//                value "<absent>" removes that member)
//   before_reply a JSON array of messages sent before each reply; a member
//                whose value is "$requestId" gets the request's id
//   push_logs    a JSON array of entries sent as engine:log messages after a
//                logs request with subscribe true
//   raw_reply    a text sent as the reply to every request instead of the
//                default one; "$requestId" in it becomes the request's id
//   reply_zeros  the reply's "value" is an array of this many zeros
//   reply_frames comma-separated frame sizes: the reply, padded with spaces
//                to their sum, is sent as one message in frames of these sizes
//   hold         collect this many requests, then answer them in reverse order
//   delay_ms     wait this long before each reply
//   drop_after   answer nothing, and close the socket when this many requests arrived
//   exit_after_ms  exit this long after the hello
//   exit_code    the exit status (default 0)
//   stay         "1": after the connection ends, keep running until killed
//   stdout       lines written to standard output at the start (\n separated; CRLF kept)
//   record       a file that receives the command line, one argument per line
//   pid_file     a file that receives the process id
//   url          connect here instead
//   connected_file  a file written once the WebSocket handshake succeeded
//   requests_file   a file that receives each request as it arrives, one per line
//
// Default replies echo the request: "engine:eval" answers with "value" set to
// the request it received, so tests can see exactly what was sent.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

namespace {

std::map<std::string, std::string> g_options;

std::optional<std::string> option(const std::string& name) {
  if (auto it = g_options.find(name); it != g_options.end()) return it->second;
  std::string env = "FAKE_ENGINE_";
  for (char c : name) env += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const char* v = std::getenv(env.c_str())) return std::string(v);
  return std::nullopt;
}

long option_number(const std::string& name, long fallback) {
  auto v = option(name);
  return v ? std::stol(*v) : fallback;
}

[[noreturn]] void finish() {
  if (option("stay") == "1") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::fflush(stdout);
  std::_Exit(static_cast<int>(option_number("exit_code", 0)));
}

std::string base64(const std::string& bytes) {
  std::string out(beast::detail::base64::encoded_size(bytes.size()), '\0');
  out.resize(beast::detail::base64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

Json default_tree() {
  return Json::parse(R"({"id":1,"type":"stage","label":"","visible":true,"children":[
    {"id":2,"type":"text","label":"Title","visible":true,"content":"Hello","size":{"width":320.4,"height":48.5},"children":[]},
    {"id":3,"type":"sprite","label":"","visible":false,"children":[]}]})");
}

Json reply_for(const Json& request) {
  std::string type = request.value("type", "");
  Json reply = Json::object();
  reply["type"] = type;
  reply["requestId"] = request.contains("requestId") ? request["requestId"] : Json(nullptr);
  if (type == "engine:eval") {
    reply["value"] = request;
  } else if (type == "engine:state") {
    reply["scene"] = "title";
    reply["request"] = request;
  } else if (type == "engine:logs") {
    reply["entries"] = Json::parse(R"([
      {"seq":1,"level":"info","target":"app","message":"started","timestampMs":1500},
      {"seq":2,"level":"warn","target":"audio","message":"no device","timestampMs":86399999}])");
    reply["nextSeq"] = 3;
    reply["dropped"] = 0;
  } else if (type == "engine:tree") {
    reply["node"] = default_tree();
  } else if (type == "engine:props") {
    reply["node"] = Json{{"id", request.value("nodeId", 0)}, {"type", "text"}, {"request", request}};
  } else if (type == "engine:screenshot") {
    reply["data"] = base64(std::string("\x89PNG\r\n\x1a\n\x00\xff fake", 15));
    reply["width"] = 2;
    reply["height"] = 1;
  } else {
    reply["request"] = request;
  }
  if (auto scripted = option("replies")) {
    Json table = Json::parse(*scripted);
    if (table.contains(type)) {
      for (auto& [k, v] : table[type].items()) {
        if (v == "<absent>") {
          reply.erase(k);
        } else {
          reply[k] = v;
        }
      }
    }
  }
  return reply;
}

std::string endpoint_url(int argc, char** argv) {
  if (auto u = option("url")) return *u;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--params") {
      Json params = Json::parse(argv[i + 1]);
      if (params.contains("engineDebugWsUrl")) return params["engineDebugWsUrl"].get<std::string>();
    }
  }
  if (const char* v = std::getenv("KIVO_ENGINE_DEBUG_WS")) return v;
  std::cerr << "fake engine: no endpoint URL\n";
  std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string entry;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--fake-", 0) == 0) {
      auto eq = a.find('=');
      std::string name = a.substr(7, eq - 7);
      for (char& c : name) c = c == '-' ? '_' : c;
      g_options[name] = eq == std::string::npos ? "1" : a.substr(eq + 1);
    } else if (a == "--entry" && i + 1 < argc) {
      entry = argv[i + 1];
    }
  }
  if (auto record = option("record")) {
    std::ofstream out(*record);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  // Written beside and renamed into place, so that a test that sees the file also sees the number.
  if (auto pid_file = option("pid_file")) {
    const std::string partial = *pid_file + ".partial";
    std::ofstream(partial) << ::getpid() << "\n";
    std::rename(partial.c_str(), pid_file->c_str());
  }
  if (auto lines = option("stdout")) {
    std::fwrite(lines->data(), 1, lines->size(), stdout);
    std::fflush(stdout);
  }

  std::string url = endpoint_url(argc, argv);
  // ws://HOST:PORT/PATH
  auto rest = url.substr(url.find("://") + 3);
  auto slash = rest.find('/');
  auto hostport = rest.substr(0, slash);
  std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
  auto colon = hostport.rfind(':');
  std::string host = hostport.substr(0, colon);
  std::string port = hostport.substr(colon + 1);

  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  try {
    tcp::resolver resolver(io);
    asio::connect(ws.next_layer(), resolver.resolve(host, port));
    websocket::response_type res;
    beast::error_code ec;
    ws.handshake(res, hostport, target, ec);
    if (ec) {
      std::cout << "handshake refused: " << res.result_int() << std::endl;
      std::_Exit(3);
    }
  } catch (const std::exception& e) {
    std::cout << "connect failed: " << e.what() << std::endl;
    std::_Exit(4);
  }
  std::cout << "fake engine connected" << std::endl;
  if (auto marker = option("connected_file")) std::ofstream(*marker) << "connected\n";
  ws.read_message_max(0);

  auto send = [&](const std::string& text) {
    beast::error_code ec;
    ws.text(true);
    ws.write(asio::buffer(text), ec);
    if (ec) finish();
  };

  std::string hello = option("hello").value_or("ready");
  if (hello != "none") {
    Json h = {{"type", "engine:hello"}, {"platform", option("platform").value_or("linux-amd64")},
              {"engineVersion", "1.0.0"}, {"entry", entry}};
    if (hello == "ready") h["ready"] = true;
    send(h.dump());
  }
  if (auto text = option("malformed")) send(*text);
  if (auto size = option("oversize")) send(std::string(static_cast<std::size_t>(std::stol(*size)), ' '));
  if (hello == "later") {
    std::this_thread::sleep_for(std::chrono::milliseconds(option_number("ready_delay_ms", 200)));
    send(R"({"type":"engine:ready"})");
  }
  if (auto ms = option("exit_after_ms")) {
    std::thread([ms = std::stol(*ms)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::fflush(stdout);
      std::_Exit(static_cast<int>(option_number("exit_code", 0)));
    }).detach();
  }

  long hold = option_number("hold", 0);
  long drop_after = option_number("drop_after", 0);
  long delay_ms = option_number("delay_ms", 0);
  long received = 0;
  std::vector<Json> held;
  for (;;) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) finish();
    Json request = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (request.is_discarded()) continue;
    ++received;
    std::cout << "request " << request.dump() << std::endl;
    if (auto log = option("requests_file")) std::ofstream(*log, std::ios::app) << request.dump() << std::endl;
    if (drop_after > 0 && received >= drop_after) {
      beast::error_code ignored;
      ws.next_layer().close(ignored);
      finish();
    }
    if (drop_after > 0) continue;
    held.push_back(request);
    if (static_cast<long>(held.size()) < hold) continue;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      if (auto before = option("before_reply")) {
        for (auto message : Json::parse(*before)) {
          for (auto& [k, v] : message.items()) {
            if (v == "$requestId") v = (*it)["requestId"];
          }
          send(message.dump());
        }
      }
      std::string text;
      if (auto raw = option("raw_reply")) {
        text = *raw;
        std::string id = (*it)["requestId"].dump();
        for (std::size_t at; (at = text.find("$requestId")) != std::string::npos;) text.replace(at, 10, id);
      } else {
        Json reply = reply_for(*it);
        if (auto zeros = option("reply_zeros")) reply["value"] = Json(std::vector<int>(std::stoul(*zeros), 0));
        text = reply.dump();
      }
      if (auto frames = option("reply_frames")) {
        std::vector<std::size_t> sizes;
        for (std::size_t start = 0; start <= frames->size();) {
          auto comma = frames->find(',', start);
          if (comma == std::string::npos) comma = frames->size();
          sizes.push_back(std::stoul(frames->substr(start, comma - start)));
          start = comma + 1;
        }
        std::size_t total = 0;
        for (auto n : sizes) total += n;
        if (text.size() < total) text.append(total - text.size(), ' ');
        ws.auto_fragment(false);
        ws.text(true);
        beast::error_code ec;
        std::size_t at = 0;
        for (std::size_t i = 0; i < sizes.size() && !ec; ++i) {
          ws.write_some(i + 1 == sizes.size(), asio::buffer(text.data() + at, sizes[i]), ec);
          at += sizes[i];
        }
        if (ec) finish();
      } else {
        send(text);
      }
      if (it->value("type", "") == "engine:logs" && it->value("subscribe", false)) {
        if (auto push = option("push_logs")) {
          for (auto& e : Json::parse(*push)) send(Json{{"type", "engine:log"}, {"entry", e}}.dump());
        }
      }
    }
    held.clear();
  }
}
