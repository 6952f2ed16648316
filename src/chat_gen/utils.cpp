#include "chat_gen/utils.h"

#include <cstdio>

#include "chat_gen/ego.h"
#include "errors/error.h"
#include "image/store.h"
#include "responses/tree.h"
#include "runtime/task_pool.h"

namespace corvala {

std::int64_t insert_user_prompt(db::Connection& tx, std::int64_t session_id, std::optional<std::int64_t> parent,
                                const std::string& text, const std::optional<std::vector<std::string>>& image_paths,
                                bool reuse_sibling_images, Channel& channel, ImageBatch& images) {
  std::optional<std::vector<std::string>> refs = image_paths;
  if (reuse_sibling_images && (!image_paths || image_paths->empty())) {
    refs = newest_sibling_image_files(tx, session_id, parent);
  }
  const auto node =
      insert_chat(tx, session_id, ChatRole::User, text, parent, true, std::nullopt, std::nullopt, refs, images);
  channel.send(StreamEvent::user_prompt(node.id, image_paths, node.date_created).dump());
  return node.id;
}

std::int64_t insert_response(db::Connection& tx, std::int64_t session_id, std::optional<std::int64_t> parent,
                             std::optional<std::int64_t> agent, const std::string& model, Channel& channel,
                             const AnswerCreated& created) {
  ImageBatch none;
  const auto node =
      insert_chat(tx, session_id, ChatRole::Assistant, "", parent, false, agent, model, std::nullopt, none);
  if (created) created(node.id);
  channel.send(StreamEvent::response_info(node.id).dump());
  return node.id;
}

std::int64_t insert_system_prompt(db::Connection& tx, std::int64_t session_id, std::optional<std::int64_t> parent,
                                  std::optional<std::int64_t> agent, const std::string& content, bool completed,
                                  const std::optional<std::string>& name, Channel& channel) {
  ImageBatch none;
  const auto node = insert_chat(tx, session_id, ChatRole::System, content, parent, completed, agent, std::nullopt,
                                std::nullopt, none);
  channel.send(StreamEvent::system_prompt(node.id, name ? *name + ": " + content : content).dump());
  return node.id;
}

namespace {

void generation_task(const GenerationInputs& in, EventQueue& queue) {
  try {
    run_generation(in, queue, &to_ego_perspective);
  } catch (const Error& e) {
    std::fprintf(stderr, "\t[Stream] %s\n", e.message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "\t[Stream] %s\n", e.what());
  }
}

}  // namespace

GenerationResult stream_generation(GenerationInputs inputs, Channel& channel, bool wait_for_save) {
  auto queue = std::make_shared<EventQueue>(kGenerationQueueCapacity);
  auto task_ended = std::make_shared<CancelLatch>();
  spawn_detached([in = std::move(inputs), queue, task_ended] {
    generation_task(in, *queue);
    queue->finish();
    task_ended->trigger();
  });

  GenerationResult result;
  // What is queued goes on in one hand-over, each message as it is.
  for (auto batch = queue->recv_all(); !batch.empty(); batch = queue->recv_all()) {
    std::vector<std::string> texts;
    texts.reserve(batch.size());
    for (const auto& ev : batch) {
      switch (ev.kind) {
        case StreamEvent::Kind::Done:
          result.done = true;
          queue->close();
          break;
        case StreamEvent::Kind::Failure:
          result.failure = ev.json["message"].get<std::string>();
          queue->close();
          break;
        case StreamEvent::Kind::Canceled: queue->close(); break;
        default: break;
      }
      texts.push_back(ev.dump());
    }
    try {
      channel.send_all(texts);
    } catch (...) {
      queue->drop();
      throw;
    }
  }
  if (wait_for_save) task_ended->wait();
  return result;
}

}  // namespace corvala
