#include "capture/to_sixteen_k.h"

#include <soxr.h>

#include <utility>

namespace rev {

// soxr's high-quality recipe (20-bit precision, linear phase): flat to 91 %
// of the output Nyquist frequency with a small roll-off, stop band from
// 8 kHz on, about 130 dB down. DFTs of at most 1024 points keep what the
// converter holds back below one input block's worth of output.
struct ToSixteenK::Converter {
  explicit Converter(soxr_t handle) : soxr(handle) {}
  ~Converter() { soxr_delete(soxr); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  soxr_t soxr;
};

std::expected<ToSixteenK, std::string> ToSixteenK::create(uint32_t device_rate) {
  if (device_rate == kOutputRate) return ToSixteenK(device_rate, nullptr);
  if (device_rate == 0) return std::unexpected(std::string("device rate 0"));
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  runtime.log2_large_dft_size = 10;
  soxr_error_t error = nullptr;
  soxr_t handle = soxr_create(device_rate, kOutputRate, 1, &error, &io, &quality, &runtime);
  if (handle == nullptr || error != nullptr) {
    if (handle != nullptr) soxr_delete(handle);
    return std::unexpected(std::string(error != nullptr ? error : "cannot create converter"));
  }
  return ToSixteenK(device_rate, std::make_unique<Converter>(handle));
}

ToSixteenK::ToSixteenK(uint32_t device_rate, std::unique_ptr<Converter> converter)
    : device_rate_(device_rate), converter_(std::move(converter)) {
  if (converter_) pending_.reserve(4 * kBlock);
}

ToSixteenK::ToSixteenK(ToSixteenK&&) noexcept = default;
ToSixteenK& ToSixteenK::operator=(ToSixteenK&&) noexcept = default;
ToSixteenK::~ToSixteenK() = default;

void ToSixteenK::process(std::span<const float> input, std::vector<float>& out) {
  if (!converter_) {
    out.insert(out.end(), input.begin(), input.end());
    return;
  }
  pending_.insert(pending_.end(), input.begin(), input.end());
  // Room for one block's output plus what the converter may still hold.
  const size_t room = kBlock * kOutputRate / device_rate_ + 64;
  size_t used = 0;
  while (pending_.size() - used >= kBlock) {
    const float* in = pending_.data() + used;
    size_t left = kBlock;
    const size_t start = out.size();
    size_t produced = 0;
    bool failed = false;
    while (left > 0 && !failed) {
      out.resize(start + produced + room);
      size_t in_done = 0, out_done = 0;
      const soxr_error_t error = soxr_process(converter_->soxr, in, left, &in_done,
                                              out.data() + start + produced, room, &out_done);
      if (error != nullptr) {
        failed = true;
        break;
      }
      produced += out_done;
      in += in_done;
      left -= in_done;
      if (in_done == 0 && out_done == 0) failed = true;  // no progress: give the block up
    }
    out.resize(failed ? start : start + produced);
    used += kBlock;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void ToSixteenK::drain(std::vector<float>& out) {
  if (!converter_) return;
  const size_t room = kBlock * kOutputRate / device_rate_ + 64;
  const float* in = pending_.data();
  size_t left = pending_.size();
  for (;;) {
    const size_t start = out.size();
    out.resize(start + room);
    size_t in_done = 0, out_done = 0;
    // No input (a null pointer) tells the converter that the input ended.
    const soxr_error_t error = soxr_process(converter_->soxr, left > 0 ? in : nullptr, left,
                                            &in_done, out.data() + start, room, &out_done);
    out.resize(start + (error != nullptr ? 0 : out_done));
    if (error != nullptr) break;
    if (left > 0 && in_done == 0 && out_done == 0) break;  // no progress
    const bool ended = left == 0;
    in += in_done;
    left -= in_done;
    if (ended && out_done == 0) break;
  }
  pending_.clear();
}

}  // namespace rev
