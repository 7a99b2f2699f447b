/*
 * Turns kernel dispatches into checked records and later runs them in batches on the worker pool.
 * The context resolves names and makes buffers; the four dispatch calls reduce grid and group to a
 * thread count and a group count and all end in encode, which validates the arguments and appends
 * a record. Nothing is computed until finish, which cuts the records at their barriers and hands
 * each stretch to runGroup as one range of items. A refused dispatch does not stop the pass, so
 * callers have to look at the returned error.
 */
#include "quarn-tts/compute/compute_context.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace qtts {
namespace {

// These argument letters mark buffers the kernel writes; encode refuses a read-only view in their
// place.
bool isWritten(char letter) { return letter == 'w' || letter == 'm' || letter == 'o'; }

// Rounds up, so 10 by 4 gives 3. A zero divisor gives 0 instead of a division trap.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

}  // namespace

ComputeContext::ComputeContext(unsigned workers, size_t chunkWork)
    : workers_(workers), chunkWork_(std::max<size_t>(chunkWork, 1)) {
  // The map stores pointers to the catalogue's entries, so the catalogue has to outlive the
  // context and keep its entries in place.
  for (const KernelEntry& entry : kernelCatalogue()) pipelines_[entry.name] = &entry;
}

ComputeResult<std::unique_ptr<ComputeContext>> ComputeContext::create(unsigned workers, size_t chunkWork) {
  return std::unique_ptr<ComputeContext>(new ComputeContext(workers, chunkWork));
}

ComputeResult<const KernelEntry*> ComputeContext::pipeline(std::string_view name) const {
  auto found = pipelines_.find(name);
  if (found == pipelines_.end()) return ComputeError::functionNotFound(std::string(name));
  return found->second;
}

ComputeResult<BufferRef> ComputeContext::newBuffer(size_t length) {
  if (auto buffer = ComputeBuffer::allocate(length)) return buffer;
  return ComputeError::buffer("failed to allocate Metal buffer");
}

ComputeResult<BufferRef> ComputeContext::bufferFromSlice(std::span<const float> values) {
  auto buffer = ComputeBuffer::allocate(values.size_bytes());
  if (!buffer) return ComputeError::buffer("failed to create Metal buffer from slice");
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy(buffer->mutableContents(), values.data(), values.size_bytes());
  return buffer;
}

ComputeResult<BufferRef> ComputeContext::bufferFromBytes(const void* bytes, size_t length,
                                                         std::shared_ptr<const void> owner) {
  // Null with length 0 is accepted and becomes an empty view.
  if (!bytes && length) return ComputeError::buffer("failed to create Metal buffer");
  return ComputeBuffer::view(bytes, length, std::move(owner));
}

ComputePass ComputeContext::beginPass() { return ComputePass(*this); }

std::optional<ComputeError> ComputePass::dispatchThreads(std::string_view name, std::span<const BufferRef> buffers,
                                                         std::span<const KernelConstant> constants, Size3 grid,
                                                         Size3 group) {
  std::vector<BufferBinding> bindings;
  for (const auto& buffer : buffers) bindings.push_back({buffer, 0});
  return dispatchThreadsAt(name, bindings, constants, grid, group);
}

std::optional<ComputeError> ComputePass::dispatchThreadgroups(std::string_view name, std::span<const BufferRef> buffers,
                                                              std::span<const KernelConstant> constants, Size3 grid,
                                                              Size3 group) {
  std::vector<BufferBinding> bindings;
  for (const auto& buffer : buffers) bindings.push_back({buffer, 0});
  return dispatchThreadgroupsAt(name, bindings, constants, grid, group);
}

std::optional<ComputeError> ComputePass::dispatchThreadsAt(std::string_view name,
                                                           std::span<const BufferBinding> buffers,
                                                           std::span<const KernelConstant> constants, Size3 grid,
                                                           Size3 group) {
  // The grid counts threads here, and a partly filled group still counts: width 10 with groups of
  // 4 gives 10 threads in 3 groups.
  const uint64_t groups =
      ceilDiv(grid.width, group.width) * ceilDiv(grid.height, group.height) * ceilDiv(grid.depth, group.depth);
  return encode(name, buffers, constants, grid.count(), groups);
}

std::optional<ComputeError> ComputePass::dispatchThreadgroupsAt(std::string_view name,
                                                                std::span<const BufferBinding> buffers,
                                                                std::span<const KernelConstant> constants, Size3 grid,
                                                                Size3 group) {
  // The grid counts groups here: 3 groups of 32 give 96 threads.
  return encode(name, buffers, constants, grid.count() * group.count(), grid.count());
}

std::optional<ComputeError> ComputePass::encode(std::string_view name, std::span<const BufferBinding> buffers,
                                                std::span<const KernelConstant> constants, uint64_t threads,
                                                uint64_t groups) {
  if (dispatchCount_ < 0) return ComputeError::commandBuffer("the pass has already finished");
  // Counting happens before the checks, so a refused dispatch still uses up a skip and can leave a
  // barrier pending. That barrier passes to the next dispatch that is recorded, even if that one
  // asked to skip its own: the order can become stricter than requested, not looser.
  if (dispatchCount_ != 0 && !skipBarrier_) barrierPending_ = true;
  skipBarrier_ = false;
  ++dispatchCount_;

  auto kernel = context_->pipeline(name);
  if (!kernel) return kernel.error();
  const KernelEntry& entry = **kernel;
  auto refuse = [&](const std::string& why) {
    return ComputeError::commandBuffer(std::string(entry.name) + ": " + why);
  };

  // Bind: buffers at the lowest indices in list order, then the constants.
  const std::string_view letters = entry.arguments;
  // The letters describe the buffers first and the constants after them. A kernel with two buffers
  // therefore takes its first constant at index 2.
  const size_t bufferCount = entry.bufferCount();
  if (buffers.size() != bufferCount)
    return refuse("takes " + std::to_string(bufferCount) + " buffers, got " + std::to_string(buffers.size()));
  Recorded record{&entry, {}, {}, {}, false};
  KernelArgs& args = record.args;
  args.threads = threads;
  args.groups = groups;
  for (size_t i = 0; i < bufferCount; ++i) {
    const BufferBinding& binding = buffers[i];
    if (!binding.buffer) return refuse("buffer " + std::to_string(i) + " is missing");
    // An offset equal to the length passes and leaves 0 bytes available. Checking here also keeps
    // the subtraction for `available` from wrapping.
    if (binding.offset > binding.buffer->length())
      return refuse("buffer " + std::to_string(i) + " is bound past its end");
    if (isWritten(letters[i]) && !binding.buffer->writable())
      return refuse("buffer " + std::to_string(i) + " is read-only");
    if (letters[i] != 'q' && binding.offset % 4)
      return refuse("buffer " + std::to_string(i) + " is not 4-byte aligned");
    // The cast drops const from read-only views too, so a kernel may write only through arguments
    // whose letter isWritten accepts.
    args.buffers[i] = const_cast<uint8_t*>(binding.buffer->contents()) + binding.offset;
    args.available[i] = binding.buffer->length() - binding.offset;
    // The arguments hold raw pointers; this reference keeps the memory alive until finish has run
    // the record.
    record.keep.push_back(binding.buffer);
  }
  std::vector<bool> set(letters.size(), false);
  for (const KernelConstant& constant : constants) {
    if (constant.index < bufferCount || constant.index >= letters.size())
      return refuse("no constant at index " + std::to_string(constant.index));
    if (constant.length != 4 || !constant.bytes) return refuse("constants are 4 bytes");
    // Copied now, so the caller's value may go away once the dispatch call returns. If an index is
    // given twice, the last value stays.
    std::memcpy(&args.words[constant.index], constant.bytes, 4);
    set[constant.index] = true;
  }
  for (size_t i = bufferCount; i < letters.size(); ++i)
    if (!set[i]) return refuse("constant " + std::to_string(i) + " is missing");

  // The plan is worked out from the arguments, so threads, groups and constants must be filled in
  // first. It states the bytes needed per buffer, which are compared with what is left after the
  // offset.
  auto plan = entry.plan(args);
  if (!plan) return refuse(plan.error());
  for (size_t i = 0; i < bufferCount; ++i)
    if (plan->bytes[i] > args.available[i])
      return refuse("buffer " + std::to_string(i) + " holds " + std::to_string(args.available[i]) + " bytes, needs " +
                    std::to_string(plan->bytes[i]));
  record.plan = *plan;
  // Reached only when all checks have passed, so an earlier refusal leaves the pending barrier for
  // a later dispatch.
  record.barrierBefore = barrierPending_;
  barrierPending_ = false;
  recorded_.push_back(std::move(record));
  return std::nullopt;
}

std::vector<bool> ComputePass::barriers() const {
  std::vector<bool> out;
  for (const auto& record : recorded_) out.push_back(record.barrierBefore);
  return out;
}

// Dispatches first … last − 1 have no barrier between them: their items form
// one range, so one parallel loop runs them all.
void ComputePass::runGroup(size_t first, size_t last) {
  // starts[i] is where the i-th dispatch of the group begins in the joined range.
  std::vector<size_t> starts;
  size_t total = 0, cost = 1;
  for (size_t d = first; d < last; ++d) {
    starts.push_back(total);
    total += recorded_[d].plan.items;
    cost = std::max(cost, recorded_[d].plan.itemCost);
  }
  // The costliest dispatch sets the piece size for the whole group: with chunkWork 32768 and an
  // item cost of 1000 a piece is 32 items, and it never falls below 1. Pieces may run at the same
  // time, so grouped dispatches must not depend on each other's writes.
  context_->workers().parallelFor(total, std::max<size_t>(1, context_->chunkWork() / cost), [&](size_t begin, size_t end) {
    for (size_t d = first; d < last; ++d) {
      const size_t from = starts[d - first], to = from + recorded_[d].plan.items;
      // Clips the piece to this dispatch. With 10 and 6 items, the piece 8 to 12 runs items 8 to
      // 10 of the first and 0 to 2 of the second.
      const size_t b = std::max(begin, from), e = std::min(end, to);
      if (b < e) recorded_[d].kernel->run(recorded_[d].args, b - from, e - from);
    }
  });
}

void ComputePass::finish() {
  if (dispatchCount_ < 0) return;
  // Set before the work starts; from here on encode refuses dispatches and a second finish returns
  // at once.
  dispatchCount_ = -1;
  size_t first = 0;
  // Going one past the last index flushes the final group. Barriers {false, true, false, true}
  // give the groups 0, then 1 and 2 together, then 3; an empty pass does not enter the loop.
  for (size_t d = 1; d <= recorded_.size(); ++d)
    if (d == recorded_.size() || recorded_[d].barrierBefore) {
      runGroup(first, d);
      first = d;
    }
  // Releases the buffers the records kept alive. barriers() is empty afterwards, so it has to be
  // read before finish.
  recorded_.clear();
}

}  // namespace qtts
