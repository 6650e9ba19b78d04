// The event path from Out::send to the writer's sink. BM_Send: cost of one
// send on the producing thread while the writer drains in parallel (batches
// of 1000, then a flush outside the timed part). BM_Pipeline: send a batch
// and wait until all of it is written, i.e. writer throughput including
// Event::to_line. Threads() variants send from several producers at once.
#include <atomic>
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "report/out.h"

namespace {

constexpr int kBatch = 1000;

stt::Event transcript() {
  return stt::Event{stt::TranscriptEvent{7, "회의는 세 시에 시작합니다", false, "ko", 1200, 3400}};
}

rev::Out counting_writer(std::shared_ptr<std::atomic<uint64_t>> bytes) {
  return rev::Out::spawn([bytes](std::string_view line) { bytes->fetch_add(line.size()); });
}

void BM_Send(benchmark::State& state) {
  static rev::Out out;
  if (state.thread_index() == 0) out = counting_writer(std::make_shared<std::atomic<uint64_t>>());
  const stt::Event event = transcript();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) out.send(event);
    state.PauseTiming();
    if (state.thread_index() == 0) out.flush(std::chrono::seconds(10));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  if (state.thread_index() == 0) {
    out.flush(std::chrono::seconds(10));
    out = rev::Out();
  }
}
BENCHMARK(BM_Send)->Threads(1)->Threads(4)->UseRealTime();

void BM_Pipeline(benchmark::State& state) {
  auto bytes = std::make_shared<std::atomic<uint64_t>>();
  rev::Out out = counting_writer(bytes);
  const stt::Event event = transcript();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) out.send(event);
    out.flush(std::chrono::seconds(10));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(static_cast<int64_t>(bytes->load()));
}
BENCHMARK(BM_Pipeline);

void BM_PipelineLevels(benchmark::State& state) {
  // Level events at full rate: nearly all are dropped by the throttle.
  rev::Out out = counting_writer(std::make_shared<std::atomic<uint64_t>>());
  const stt::Event event{stt::LevelEvent{0.125f}};
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) out.send(event);
    out.flush(std::chrono::seconds(10));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PipelineLevels);

}  // namespace
