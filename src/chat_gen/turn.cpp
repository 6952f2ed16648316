/*
 * Stores a turn's nodes as a chain and then hands the stored answer to the generation. Between
 * begin() and commit() each node method inserts a row under `parent_`, makes that row the new
 * parent and sends its event; `answered` also remembers the id for generate(). `parent_` and
 * `answer_` outlive the transaction, so the next begin() continues the same chain.
 */
#include "chat_gen/turn.h"

#include <stdexcept>
#include <utility>

#include "image/store.h"
#include "models/chat.h"
#include "responses/llm_streams.h"
#include "responses/tree.h"

namespace corvala {

// The open transaction: given back in reverse order, so a rollback comes before the images' marks
// are released and the connection returns to the pool.
struct TurnWriter::Open {
  // `tx` is built from `*conn`, so `conn` has to be declared first; members are initialized in
  // declaration order, whatever the initializer list says.
  explicit Open(db::PooledConnection c) : conn(std::move(c)), tx(*conn) {}
  db::PooledConnection conn;
  ImageBatch images;
  db::Transaction tx;
};

TurnWriter::TurnWriter(std::shared_ptr<db::Pool> pool, std::int64_t session_id, std::optional<std::int64_t> parent,
                       Channel& channel, AnswerCreated on_answer)
    : pool_(std::move(pool)),
      session_id_(session_id),
      parent_(parent),
      channel_(channel),
      on_answer_(std::move(on_answer)) {}

// Defined here because `unique_ptr<Open>` needs the complete type to destroy it.
TurnWriter::~TurnWriter() = default;

void TurnWriter::begin() { open_ = std::make_unique<Open>(pool_->acquire()); }

TurnWriter::Open& TurnWriter::open() {
  if (!open_) throw std::logic_error("a turn writes its nodes inside begin() and commit()");
  return *open_;
}

db::Connection& TurnWriter::connection() { return *open().conn; }

std::int64_t TurnWriter::system_prompt(const SystemPromptNode& node) {
  Open& o = open();
  const auto chat = insert_chat(*o.conn,
                                {.session_id = session_id_,
                                 .role = ChatRole::System,
                                 .content = node.content,
                                 .parent_id = parent_,
                                 .agent_id = node.agent},
                                o.images);
  // With a starting parent of 7 and this row stored as 8, the next node goes under 8.
  parent_ = chat.id;
  const std::string content(node.content);
  channel_.send(StreamEvent::system_prompt(chat.id, node.name ? *node.name + ": " + content : content).dump());
  return chat.id;
}

std::int64_t TurnWriter::user_prompt(const UserPromptNode& node) {
  Open& o = open();
  std::optional<std::vector<std::string>> refs = node.image_paths;
  // An empty list counts as none given, the same as an absent one.
  if (node.reuse_sibling_images && (!node.image_paths || node.image_paths->empty())) {
    // Looked up before the insert: afterwards the new row would itself be the newest under
    // `parent_`.
    refs = newest_sibling_image_files(*o.conn, session_id_, parent_);
  }
  const auto chat = insert_chat(
      *o.conn, {.session_id = session_id_, .role = ChatRole::User, .content = node.text, .parent_id = parent_},
      o.images, refs);
  parent_ = chat.id;
  // The paths as the page sent them; images taken from a sibling are not listed.
  channel_.send(StreamEvent::user_prompt(chat.id, node.image_paths, chat.date_created).dump());
  return chat.id;
}

std::int64_t TurnWriter::answer(const AnswerNode& node) {
  Open& o = open();
  const auto chat = insert_chat(*o.conn,
                                {.session_id = session_id_,
                                 .role = ChatRole::Assistant,
                                 .parent_id = parent_,
                                 .completed = false,
                                 .agent_id = node.agent,
                                 .model = node.model},
                                o.images);
  return answered(chat.id);
}

std::int64_t TurnWriter::copied_answer(const CopiedAnswer& node) {
  const auto id = copy_chat_as_sibling(
      *open().conn, {.session_id = session_id_, .chat_id = node.chat_id, .completed = false, .model = node.model});
  return answered(id);
}

std::int64_t TurnWriter::answered(std::int64_t id) {
  parent_ = id;
  answer_ = id;
  // Runs before the send, so a cancel listener armed in the callback is in place when the page
  // learns the id.
  if (on_answer_) on_answer_(id);
  channel_.send(StreamEvent::response_info(id).dump());
  return id;
}

void TurnWriter::commit() {
  Open& o = open();
  // If this throws, the images are not told of a commit and `open_` stays set until the writer
  // goes.
  o.tx.commit();
  o.images.committed();
  open_.reset();
}

GenerationResult TurnWriter::generate(AnswerGeneration generation) {
  // The generation gets the pool, not the writer's connection, so the answer has to be committed
  // before it can be read there.
  if (open_ || !answer_) throw std::logic_error("a turn generates its answer once it is committed");
  return stream_generation({.speaking_agent = generation.speaking_agent,
                            .client = std::move(generation.client),
                            .model = std::move(generation.model),
                            .pool = pool_,
                            .answer_id = *answer_,
                            .cancel = std::move(generation.cancel),
                            .session_id = session_id_},
                           channel_, generation.wait_for_save);
}

}  // namespace corvala
