#pragma once

// Task events, task context and cancellation: how every long operation reports
// and how it is stopped early. Services never write to the terminal or GUI.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace kivo {

enum class LogLevel : std::uint8_t { info = 0, success = 1, warn = 2, error = 3 };
// The word of `level` in plain-text output ("info", "success", "warn", "error").
std::string_view log_level_word(LogLevel level);

enum class TaskKind : std::uint8_t {
  engine_download = 0,
  pack = 4,
  android_pack = 5,
  node_install = 8,
  project_create = 9,
};

struct TaskOutcome {
  enum class State : std::uint8_t { running = 0, succeeded = 1, cancelled = 2, failed = 3 };
  State state = State::running;
  std::string message;  // only for `failed`

  static TaskOutcome succeeded() { return {State::succeeded, {}}; }
  static TaskOutcome cancelled() { return {State::cancelled, {}}; }
  static TaskOutcome failed(std::string message) { return {State::failed, std::move(message)}; }
  bool operator==(const TaskOutcome&) const = default;
};

namespace task_event {
struct Started {
  std::uint64_t task_id;
  TaskKind kind;
  std::string title;
};
struct Status {
  std::uint64_t task_id;
  std::string text;
};
struct Progress {
  std::uint64_t task_id;
  std::uint64_t done;
  std::optional<std::uint64_t> total;
};
struct Log {
  std::uint64_t task_id;
  LogLevel level;
  std::string text;
  // A line a child process wrote (a package manager, Gradle), passed on as it
  // is; every other text is the system's own, with values from peers inside.
  bool from_child = false;
};
struct Finished {
  std::uint64_t task_id;
  TaskOutcome outcome;
};
}  // namespace task_event

// One report of one task; the variant index is the event's number (0 to 4).
using TaskEvent = std::variant<task_event::Started, task_event::Status, task_event::Progress, task_event::Log,
                               task_event::Finished>;
// The task id every event carries.
std::uint64_t task_id_of(const TaskEvent& event);

// The process-wide task-id counter; the first id is 1.
extern std::atomic<std::uint64_t> NEXT_TASK_ID;
// Take the next task id.
std::uint64_t next_task_id();

struct EventChannelState;

// The sending side of the unbounded task-event channel. Copies share the channel;
// it closes when the last sender is gone.
class EventSender {
 public:
  EventSender(const EventSender& other);
  EventSender& operator=(const EventSender& other);
  EventSender(EventSender&& other) noexcept;
  EventSender& operator=(EventSender&& other) noexcept;
  ~EventSender();

  // Queue `event`; never waits. False when the receiver is gone.
  bool send(TaskEvent event) const;

 private:
  friend class EventReceiver;
  friend std::pair<EventSender, class EventReceiver> event_channel();
  explicit EventSender(std::shared_ptr<EventChannelState> state);
  void release();
  std::shared_ptr<EventChannelState> m_state;
};

// The one receiving side of the task-event channel.
class EventReceiver {
 public:
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  ~EventReceiver();

  // Wait for the next event; absent once the channel is closed and drained.
  boost::asio::awaitable<std::optional<TaskEvent>> recv();
  // Block the calling thread until the next event; absent at the end.
  std::optional<TaskEvent> recv_blocking();
  // Take an event if one is queued, without waiting.
  std::optional<TaskEvent> try_recv();
  // True once every sender is gone and nothing is queued.
  bool is_finished() const;

 private:
  friend std::pair<EventSender, EventReceiver> event_channel();
  explicit EventReceiver(std::shared_ptr<EventChannelState> state);
  // Leave the channel: later sends fail and queued events are dropped.
  void close();
  std::shared_ptr<EventChannelState> m_state;
};

// Create an unbounded multi-producer channel of task events.
std::pair<EventSender, EventReceiver> event_channel();

struct CancelState;

// A watched boolean shared by everyone working for one task; it only goes from
// false to true. A token holds one sending and one receiving side.
class CancelToken {
 public:
  CancelToken();
  CancelToken(const CancelToken& other);
  CancelToken& operator=(const CancelToken& other);
  CancelToken(CancelToken&&) noexcept;
  CancelToken& operator=(CancelToken&&) noexcept;
  ~CancelToken();

  bool is_cancelled() const;
  // Request cancellation; does nothing once no receiving side exists.
  void cancel() const;
  // Complete when cancelled, or when no sending side remains.
  boost::asio::awaitable<void> wait_until_cancelled() const;

  // Drop only the sending side (the token can then no longer cancel).
  void drop_sender();
  // Drop only the receiving side.
  void drop_receiver();

 private:
  void release();
  std::shared_ptr<CancelState> m_state;
  bool m_has_sender = false;
  bool m_has_receiver = false;
};

// What every long operation receives: cancellation, its task id and the
// optional event sender.
class TaskContext {
 public:
  // Create a context with a fresh id and a new token.
  explicit TaskContext(std::optional<EventSender> events = std::nullopt);
  TaskContext(TaskContext&&) noexcept = default;
  TaskContext& operator=(TaskContext&&) noexcept = default;
  ~TaskContext();

  // A context for a sub-task: a fresh id, the same channel and token.
  TaskContext subtask() const;
  // A copy with the same id, channel and token, for handing to a job.
  TaskContext clone() const;

  CancelToken cancel;
  std::uint64_t task_id = 0;
  std::optional<EventSender> events;

  bool is_cancelled() const { return cancel.is_cancelled(); }

  // Emit helpers bound to this context's id and sender.
  void started(TaskKind kind, std::string title) const;
  void status(std::string text) const;
  void log(LogLevel level, std::string text) const;
  // A line of a child process's output, to be shown as the child wrote it.
  void child_line(LogLevel level, std::string text) const;
  void progress(std::uint64_t done, std::optional<std::uint64_t> total) const;
  void finished(TaskOutcome outcome) const;

 private:
  struct Subtask {};
  struct Clone {};
  TaskContext(Subtask, const TaskContext& parent);
  TaskContext(Clone, const TaskContext& other);
};

// The emit operations: build one event and send it without waiting; dropped
// silently without a sender or receiver.
void emit_task_started(std::uint64_t task_id, const std::optional<EventSender>& tx, TaskKind kind, std::string title);
void emit_task_status(std::uint64_t task_id, const std::optional<EventSender>& tx, std::string text);
void emit_task_status_str(std::uint64_t task_id, const std::optional<EventSender>& tx, std::string_view text);
void emit_task_log(std::uint64_t task_id, const std::optional<EventSender>& tx, LogLevel level, std::string text);
void emit_task_log_str(std::uint64_t task_id, const std::optional<EventSender>& tx, LogLevel level,
                       std::string_view text);
void emit_task_finished(std::uint64_t task_id, const std::optional<EventSender>& tx, TaskOutcome outcome);

class Error;
// The outcome of a failed announced task: cancelled when the token says so,
// else failed with the error's whole chain.
TaskOutcome outcome_of_failure(const TaskContext& ctx, const Error& error);

}  // namespace kivo
