#pragma once
// The engine's compute layer on the CPU: kernels looked up by name in the
// catalogue, buffers in host memory, and passes that record dispatches and
// run them on the process's worker pool when finished. As on a GPU queue, a
// barrier stands between consecutive dispatches unless the caller skips
// it, and dispatches with no barrier between them may run at the same time.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "compute/worker_pool.h"
#include "quarn-tts/compute/compute_buffer.h"
#include "quarn-tts/compute/compute_error.h"
#include "quarn-tts/compute/kernel_catalogue.h"

namespace qtts {

template <class T>
using ComputeResult = vexa::Expected<T, ComputeError>;

// One small argument passed by value; the bytes are copied when the
// dispatch is encoded.
struct KernelConstant {
  uint32_t index;
  const void* bytes;
  uint32_t length;
};

struct BufferBinding {
  BufferRef buffer;
  size_t offset = 0;
};

struct Size3 {
  uint64_t width = 1, height = 1, depth = 1;
  uint64_t count() const { return width * height * depth; }
};

class ComputePass;

class ComputeContext {
 public:
  // workers: the most threads of the process's pool a dispatch takes (0: all). chunkWork is the
  // arithmetic below which a piece of work stays on one thread; tests lower
  // it to make every dispatch split.
  static ComputeResult<std::unique_ptr<ComputeContext>> create(unsigned workers = 0, size_t chunkWork = 1 << 15);

  ComputeResult<const KernelEntry*> pipeline(std::string_view name) const;

  ComputeResult<BufferRef> newBuffer(size_t length);
  ComputeResult<BufferRef> bufferFromSlice(std::span<const float> values);
  // A read-only view of bytes that `owner` keeps alive: weights in a mapped
  // model file are read where they lie.
  ComputeResult<BufferRef> bufferFromBytes(const void* bytes, size_t length, std::shared_ptr<const void> owner);

  ComputePass beginPass();

  const vexa::compute::Workers& workers() const { return workers_; }
  size_t chunkWork() const { return chunkWork_; }

 private:
  ComputeContext(unsigned workers, size_t chunkWork);

  std::unordered_map<std::string_view, const KernelEntry*> pipelines_;
  vexa::compute::Workers workers_;
  size_t chunkWork_;
};

// One unit of work, used by one thread: dispatches are checked and recorded
// as they are encoded; `finish` runs them and returns when all are done. A
// pass dropped without `finish` runs nothing.
class ComputePass {
 public:
  ComputePass(ComputePass&&) noexcept = default;
  ComputePass& operator=(ComputePass&&) noexcept = default;

  // A failed dispatch records nothing: a kernel name the catalogue lacks
  // gives FunctionNotFound, arguments the kernel cannot run (a buffer too
  // small or missing, a read-only buffer to write) a CommandBuffer error.
  [[nodiscard]] std::optional<ComputeError> dispatchThreads(std::string_view name, std::span<const BufferRef> buffers,
                                                            std::span<const KernelConstant> constants, Size3 grid,
                                                            Size3 group);
  [[nodiscard]] std::optional<ComputeError> dispatchThreadgroups(std::string_view name,
                                                                 std::span<const BufferRef> buffers,
                                                                 std::span<const KernelConstant> constants, Size3 grid,
                                                                 Size3 group);
  [[nodiscard]] std::optional<ComputeError> dispatchThreadsAt(std::string_view name,
                                                              std::span<const BufferBinding> buffers,
                                                              std::span<const KernelConstant> constants, Size3 grid,
                                                              Size3 group);
  [[nodiscard]] std::optional<ComputeError> dispatchThreadgroupsAt(std::string_view name,
                                                                   std::span<const BufferBinding> buffers,
                                                                   std::span<const KernelConstant> constants,
                                                                   Size3 grid, Size3 group);

  // The next dispatch may run alongside the one before it.
  void skipNextBarrier() { skipBarrier_ = true; }

  void finish();

  int dispatchCount() const { return dispatchCount_; }
  // Per recorded dispatch: whether a barrier stands before it.
  std::vector<bool> barriers() const;

 private:
  friend class ComputeContext;
  explicit ComputePass(ComputeContext& context) : context_(&context) {}

  struct Recorded {
    const KernelEntry* kernel;
    KernelArgs args;
    KernelPlan plan;
    std::vector<BufferRef> keep;  // alive until the pass is done
    bool barrierBefore;
  };

  std::optional<ComputeError> encode(std::string_view name, std::span<const BufferBinding> buffers,
                                     std::span<const KernelConstant> constants, uint64_t threads, uint64_t groups);
  void runGroup(size_t first, size_t last);

  ComputeContext* context_;
  int dispatchCount_ = 0;  // -1 once finished
  bool skipBarrier_ = false;
  bool barrierPending_ = false;
  std::vector<Recorded> recorded_;
};

}  // namespace qtts
