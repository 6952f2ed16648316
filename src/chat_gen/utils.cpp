/*
 * Connects a detached generation task to the calling thread through a bounded queue. The task
 * fills the queue; the caller drains it in batches, notes how the generation ended and passes the
 * texts to the channel.
 */
#include "chat_gen/utils.h"

#include <cstdio>

#include "chat_gen/ego.h"
#include "errors/error.h"
#include "runtime/task_pool.h"

namespace corvala {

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
  // The queue and latch are shared because the task can outlive this call when `wait_for_save` is
  // false.
  spawn_detached([in = std::move(inputs), queue, task_ended] {
    generation_task(in, *queue);
    // Without this a caller waiting in recv_all could hang if the generation ended with no closing
    // message.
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
          // Closing does not end the loop: the rest of this batch and whatever is still queued are
          // relayed too.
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
